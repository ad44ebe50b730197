// The scene updater's one-shot commands on "/World": run state and speed.
#include <quorvel/connector/OmniverseSceneUpdater.h>

#include <quorvel/connector/UsdHelper.h>

namespace QuorvelOmniverseConnector {

// Reads the integer qv:state on the World prim through UsdHelper; with no connector, a null stage
// is passed and the helper decides the result.
int OmniverseSceneUpdater::getSceneState() {
    return UsdHelper::getWorldPrimAttrValueInt(_connector ? _connector->getStage() : nullptr,
                                               "qv:state");
}

float OmniverseSceneUpdater::getSceneSpeed() {
    return UsdHelper::getWorldPrimAttrValueFloat(_connector ? _connector->getStage() : nullptr,
                                                 "qv:speed");
}

// The peek pair uses UsdHelper's peek readers for the same two attributes that the get pair reads
// with its get readers.
int OmniverseSceneUpdater::peekSceneState() {
    return UsdHelper::peekWorldPrimAttrValueInt(_connector ? _connector->getStage() : nullptr,
                                                "qv:state");
}

float OmniverseSceneUpdater::peekSceneSpeed() {
    return UsdHelper::peekWorldPrimAttrValueFloat(_connector ? _connector->getStage() : nullptr,
                                                  "qv:speed");
}

void OmniverseSceneUpdater::resetSceneState() {
    UsdHelper::resetWorldPrimAttrValueInt(_connector ? _connector->getStage() : nullptr,
                                          "qv:state");
}

// The speed reset passes the caller's value on to the helper, while the state reset passes none.
void OmniverseSceneUpdater::resetSceneSpeed(float sent) {
    UsdHelper::resetWorldPrimAttrValueFloat(_connector ? _connector->getStage() : nullptr,
                                            "qv:speed", sent);
}

}  // namespace QuorvelOmniverseConnector
