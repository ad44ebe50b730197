// Frame documents as the fetch thread parses them: one element map kept across inputs, as the
// fetch thread keeps it for a session, and dropped every so many inputs, as a new session does.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <quorvel/connector/FrameParser.h>

#include "FuzzCheck.h"

using namespace QuorvelOmniverseConnector;

namespace {

using SessionElements = std::map<std::string, std::set<std::string>>;

constexpr int kInputsPerSession = 1000;

bool startsWith(std::string_view text, std::string_view head) {
    return text.compare(0, head.size(), head) == 0;
}

// What any accepted frame must satisfy, whatever the document said.
void checkFrame(const FrameQueueItem& frame, const SessionElements& sessionElements) {
    QV_FUZZ_CHECK(frame.id != -1, "a frame with id -1 was returned");
    for (const Item::Ptr& item : frame.attrItems) {
        QV_FUZZ_CHECK(item != nullptr, "empty attribute item");
        if (item->attribute.empty() && !item->populationPathGlobal.empty() &&
            item->pathInsidePrim.empty() && item->value.empty()) {
            // A removal item names an element of its own population.
            QV_FUZZ_CHECK(startsWith(item->primPath, item->populationPathGlobal),
                          "removal item outside its population");
        }
    }
    for (const Item::Ptr& item : frame.variantItems) {
        QV_FUZZ_CHECK(item != nullptr, "empty variant item");
    }
    for (const auto& [population, ids] : sessionElements) {
        for (const std::string& id : ids) {
            QV_FUZZ_CHECK(!id.empty() && id.front() != '/', "stored id is empty or static");
            QV_FUZZ_CHECK(id.find('\0') == std::string::npos, "stored id holds a NUL");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SessionElements sessionElements;
    static int inputs = 0;
    if (++inputs % kInputsPerSession == 0) {
        sessionElements.clear();
    }
    const std::string document(reinterpret_cast<const char*>(data), size);
    FrameQueueItem::Ptr frame;
    try {
        frame = FrameParser::parseFrame(document, sessionElements);
    } catch (const std::exception&) {
        return 0;  // a bad document is refused; the fetch thread logs it and goes on
    }
    if (frame) {
        checkFrame(*frame, sessionElements);
    }
    return 0;
}
