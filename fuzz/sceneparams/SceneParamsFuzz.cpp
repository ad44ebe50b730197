// Scene-parameters documents as prepare and the periodic refresh parse them: one population
// table kept across inputs, as the session core keeps it, and dropped every so many inputs.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include <quorvel/connector/FrameParser.h>

#include "FuzzCheck.h"

using namespace QuorvelOmniverseConnector;

namespace {

constexpr int kInputsPerSession = 1000;

void checkPopulations(const std::map<std::string, PopulationInfo>& populations) {
    for (const auto& [name, info] : populations) {
        QV_FUZZ_CHECK(name.find('\0') == std::string::npos, "population name holds a NUL");
        for (const std::string& asset : info.assets) {
            QV_FUZZ_CHECK(!asset.empty(), "empty asset kept");
            QV_FUZZ_CHECK(asset.find('\0') == std::string::npos, "asset holds a NUL");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::map<std::string, PopulationInfo> populations;
    static int inputs = 0;
    if (++inputs % kInputsPerSession == 0) {
        populations.clear();
    }
    const std::string document(reinterpret_cast<const char*>(data), size);
    try {
        FrameParser::parseSceneParams(document, populations);
    } catch (const std::exception&) {
        // Refused; the populations before the bad one are kept, and must be sound too.
    }
    checkPopulations(populations);
    return 0;
}
