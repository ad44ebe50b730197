#include <quorvel/connector/DelayedUpdates.h>

namespace QuorvelOmniverseConnector {

bool DelayedUpdates::defer(const std::string& primPath, bool created, DelayedUpdate update) {
    const auto pending = _pending.find(primPath);
    if (pending == _pending.end() && !created) {
        return false;
    }
    std::shared_ptr<DelayedUpdateList>& list =
        pending != _pending.end() ? pending->second : _pending[primPath];
    if (!list) {
        list = std::make_shared<DelayedUpdateList>();
    }
    // A later value of the same target replaces the earlier one, which would be overwritten
    // anyway: an element waiting many frames to be shown keeps one entry per target.
    for (const DelayedUpdate::Ptr& held : *list) {
        if (held && held->variant == update.variant && held->name == update.name &&
            held->pathInsidePrim == update.pathInsidePrim) {
            held->value.assign(update.value);
            return true;
        }
    }
    list->push_back(DelayedUpdate::makePtr(std::move(update)));
    return true;
}

void DelayedUpdates::hold(const std::string& primPath, std::string_view attribute,
                          std::string_view value) {
    std::shared_ptr<DelayedUpdateList>& list = _pending[primPath];
    if (!list) {
        list = std::make_shared<DelayedUpdateList>();
    }
    for (const DelayedUpdate::Ptr& held : *list) {
        if (held && !held->variant && held->pathInsidePrim.empty() && held->name == attribute) {
            held->value.assign(value);
            return;
        }
    }
    list->push_back(
        DelayedUpdate::makePtr(DelayedUpdate(std::string(attribute), std::string(value))));
}

}  // namespace QuorvelOmniverseConnector
