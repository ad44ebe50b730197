// SessionElementIds: keeps, per population, the relative ids the last frame listed, and turns the
// ids that went into removal items. Any thread, on the caller's map; a non-string id throws as
// reading a JSON tree would, before the population's set changes.
#pragma once

#include <map>
#include <set>
#include <string>

#include <quorvel/connector/FrameBuilder.h>
#include <quorvel/connector/FrameContent.h>

namespace QuorvelOmniverseConnector {

class SessionElementIds {
  public:
    using Map = std::map<std::string, std::set<std::string>>;

    // Compares the population's listed relative ids with those the last frame listed, appends
    // one removal item per id that disappeared (ascending byte order) and stores the listed ids.
    static void update(const std::string& populationPath, FrameBuilder::Span population,
                       const FrameContent::Field& ids, const FrameContent& content,
                       Map& allSessionElements, FrameBuilder& builder);
};

}  // namespace QuorvelOmniverseConnector
