// OversizedBuffer: lets go of a reused list or string that one outsized use made grow beyond what
// it may keep. Any thread, on its own buffers; never fails.
#pragma once

#include <cstddef>

namespace QuorvelOmniverseConnector {

class OversizedBuffer {
  public:
    // Empties the list and gives back its memory when its capacity takes more than `keepBytes`;
    // true when it did.
    template <typename List>
    static bool release(List& list, size_t keepBytes) {
        if (list.capacity() * sizeof(typename List::value_type) <= keepBytes) {
            return false;
        }
        List().swap(list);
        return true;
    }
};

}  // namespace QuorvelOmniverseConnector
