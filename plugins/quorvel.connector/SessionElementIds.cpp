/*
 * Keeps the per-population set of ids seen in the session in step with a frame's id list. It emits
 * an item for each stored id the frame no longer lists and adds the ids the frame brings in.
 */
#include <quorvel/connector/SessionElementIds.h>

#include <string_view>
#include <vector>

#include <quorvel/connector/ListedIds.h>

namespace QuorvelOmniverseConnector {

void SessionElementIds::update(const std::string& populationPath, FrameBuilder::Span population,
                               const FrameContent::Field& ids, const FrameContent& content,
                               Map& allSessionElements, FrameBuilder& builder) {
    const FrameContent::Field* begin = FrameContent::list(ids, "ids", content.ids);
    ListedIds& listed = ListedIds::forThread();
    listed.assign(begin, begin + ids.span.size, content.idTexts);  // checked before any change

    std::set<std::string>& stored = allSessionElements[populationPath];
    std::vector<std::set<std::string>::iterator> gone;
    for (auto id = stored.begin(); id != stored.end(); ++id) {
        if (!listed.see(*id)) {
            builder.attrItem(builder.addJoined(population, *id), {}, population, {}, {});
            // Iterators are collected and erased after the loop, since erasing the current one
            // would break the ++id step.
            gone.push_back(id);
        }
    }
    // Usually nothing changes; otherwise only the ids that left or joined are touched.
    for (auto id : gone) {
        stored.erase(id);
    }
    if (stored.size() < listed.size()) {
        listed.forEachUnseen([&stored](std::string_view id) { stored.emplace(id); });
    }
}

}  // namespace QuorvelOmniverseConnector
