// DelayedUpdates: the writes held back per element until its prim is shown, by element path.
// Application thread only; never fails (memory is bounded by the elements a frame names).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <quorvel/connector/DelayedUpdate.h>

namespace QuorvelOmniverseConnector {

class DelayedUpdates {
  public:
    // Hashed: a turnover holds back thousands of elements' writes, each looked up per item, and
    // element paths share long prefixes that an ordered map compares again and again.
    using Map = std::unordered_map<std::string, std::shared_ptr<DelayedUpdateList>>;

    // Holds the update back when the element was just created or has updates waiting already;
    // false when it is to be applied now.
    bool defer(const std::string& primPath, bool created, DelayedUpdate update);
    // Holds a value of the element's own prim back, replacing a held value of that attribute.
    void hold(const std::string& primPath, std::string_view attribute, std::string_view value);

    // Takes out the list of every element `ready` accepts, and hands it to `write`, until
    // `until` has passed (read every so many lists); the rest wait for the next call. A list is
    // taken out before it is written: a value that does not convert must not be replayed at
    // every following frame. Lists `ready` turns down stay.
    template <typename Ready, typename Write>
    void drain(Ready&& ready, Write&& write, std::chrono::steady_clock::time_point until) {
        constexpr size_t kListsPerClockRead = 16;
        size_t written = 0;
        for (auto it = _pending.begin(); it != _pending.end();) {
            if (!ready(it->first)) {
                ++it;
                continue;
            }
            const std::string primPath = it->first;
            const std::shared_ptr<DelayedUpdateList> list = std::move(it->second);
            it = _pending.erase(it);
            if (list) {
                write(primPath, *list);
            }
            if (++written % kListsPerClockRead == 0 && std::chrono::steady_clock::now() >= until) {
                return;
            }
        }
    }

    bool empty() const { return _pending.empty(); }
    bool contains(const std::string& primPath) const {
        return _pending.find(primPath) != _pending.end();
    }
    void erase(const std::string& primPath) { _pending.erase(primPath); }
    void clear() { _pending.clear(); }
    const Map& pending() const { return _pending; }

  private:
    Map _pending;
};

}  // namespace QuorvelOmniverseConnector
