#include <quorvel/connector/RequestTargets.h>

#include <charconv>

namespace QuorvelOmniverseConnector {

std::string RequestTargets::connect(const std::string& password) {
    return "/connect?version=2&password=" + password;
}

std::string RequestTargets::sceneParams(const std::string& key) {
    return "/omni_params?authKey=" + key;
}

std::string RequestTargets::frame(const std::string& key, bool fullFrame) {
    return "/omni_frame?authKey=" + key + "&fullframe=" + (fullFrame ? "true" : "false");
}

std::string RequestTargets::startStop(const std::string& key) {
    return "/omni_start_stop?authKey=" + key;
}

std::string RequestTargets::setSpeed(const std::string& key, float speed) {
    // Same text as printf("%f") in the C locale, whatever locale the host application set:
    // the simulator always expects a decimal point. -FLT_MAX needs 47 characters.
    char text[64];
    const std::to_chars_result written = std::to_chars(
        text, text + sizeof text, static_cast<double>(speed), std::chars_format::fixed, 6);
    const std::string speedText(text, written.ptr);
    return "/omni_set_speed?authKey=" + key + "&speed=" + speedText;
}

}  // namespace QuorvelOmniverseConnector
