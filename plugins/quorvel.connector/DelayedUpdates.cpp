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
    list->push_back(DelayedUpdate::makePtr(std::move(update)));
    return true;
}

}  // namespace QuorvelOmniverseConnector
