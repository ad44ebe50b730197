// BufferRetentionLimit: how much memory a reused buffer may keep between uses, from the sizes of
// its recent uses. One per buffer and thread (it is not locked); it cannot fail.
#pragma once

#include <algorithm>
#include <cstddef>

namespace QuorvelOmniverseConnector {

class BufferRetentionLimit {
  public:
    // Notes a use of `usedBytes` and gives the bytes a buffer may keep after it: four times the
    // largest recent use, fading by a tenth per use, and at least 1 MiB. What one outsized use
    // made a buffer grow to goes within a few dozen uses, while the usual size stays through
    // the short uses between. Four: a list of records takes more bytes than the text it was
    // read from, and growing by doubling leaves up to twice that again.
    size_t afterUse(size_t usedBytes) {
        _recent = std::max(static_cast<double>(usedBytes), _recent * 0.9);
        return std::max(static_cast<size_t>(4 * _recent), kLeastBytes);
    }

  private:
    static constexpr size_t kLeastBytes = size_t{1} << 20;
    double _recent = 0;  // the largest recent use, fading
};

}  // namespace QuorvelOmniverseConnector
