// PrimCache: a pool of pre-made, inactive prims of one population, handed out last in first out.
// fill() before sharing; pop()/push() from any thread (own mutex). Never fails: it grows instead.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stack>
#include <utility>
#include <vector>

namespace QuorvelOmniverseConnector {

template <typename PrimT, typename RefT>
class PrimCache {
  public:
    using Ptr = std::shared_ptr<PrimCache>;
    // Makes one prim for the pool from the references (it picks one) and the instanceable flag.
    using PrimAllocator = std::function<PrimT(std::vector<RefT>&, bool)>;
    // Makes that many prims in one go, in the order the single allocator would.
    using BatchAllocator = std::function<std::vector<PrimT>(int, std::vector<RefT>&, bool)>;

    static Ptr makePtr(int capacity, const PrimAllocator& primAllocator,
                       const std::vector<RefT>& refs, bool instanceable) {
        return std::make_shared<PrimCache>(capacity, primAllocator, refs, instanceable);
    }

    PrimCache(int capacity, const PrimAllocator& primAllocator, const std::vector<RefT>& refs,
              bool instanceable)
        : _capacity(capacity),
          _refs(refs),
          _instanceable(instanceable),
          _primAllocator(primAllocator) {}

    PrimCache(const PrimCache&) = delete;
    PrimCache& operator=(const PrimCache&) = delete;

    // Makes the configured number of prims; runs before the pool is shared, so it takes no lock.
    void fill() {
        for (int i = 0; i < _capacity; ++i) {
            _queue.push(_primAllocator(_refs, _instanceable));
        }
    }

    // With a batch allocator, an empty pool grows by half its size at once (at most kMaxBatch),
    // made in one go: on a stage, every edit recomposes the pool's parent, whose children are
    // the whole pool, so growing a prim at a time would cost the square of the pool's size.
    void setBatchAllocator(BatchAllocator batchAllocator) {
        std::lock_guard<std::mutex> lock(_mutex);
        _batchAllocator = std::move(batchAllocator);
    }

    // The most recently pushed prim, or a new one: an empty pool grows in steps (see growBy).
    PrimT pop() {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_queue.empty()) {
            PrimT prim = std::move(_queue.top());
            _queue.pop();
            return prim;
        }
        if (_batchAllocator) {
            // Prims the configured size still owes come first; past it the pool grows.
            const int owedNow = std::min(_owed, kMaxBatch);
            const int extra =
                owedNow > 0 ? owedNow - 1
                            : std::min(std::max(growBy(_capacity), _capacity / 2), kMaxBatch - 1);
            std::vector<PrimT> made = _batchAllocator(extra + 1, _refs, _instanceable);
            if (!made.empty()) {
                // As single growth: the extra ones wait, the last one made is handed out.
                const int count = static_cast<int>(made.size());
                const int owedMade = std::min(count, _owed);
                _owed -= owedMade;
                _capacity += count - owedMade;
                PrimT prim = std::move(made.back());
                made.pop_back();
                for (PrimT& waiting : made) {
                    _queue.push(std::move(waiting));
                }
                return prim;
            }
        }
        const int extra = growBy(_capacity);
        for (int i = 0; i < extra; ++i) {
            ++_capacity;
            _queue.push(_primAllocator(_refs, _instanceable));
        }
        ++_capacity;
        return _primAllocator(_refs, _instanceable);
    }

    // Counts `count` of the configured prims as owed rather than made: they are made ahead
    // (makeOwed) or when the pool runs dry. Before the pool is shared, as fill.
    void owe(int count) {
        std::lock_guard<std::mutex> lock(_mutex);
        _owed = std::clamp(count, 0, std::max(_capacity, 0));
    }
    // Prims of the configured size not made yet.
    int owed() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _owed;
    }
    // Makes up to `count` owed prims in one go with the batch allocator; the number made.
    int makeOwed(int count) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_batchAllocator || _owed <= 0 || count <= 0) {
            return 0;
        }
        std::vector<PrimT> made = _batchAllocator(std::min(count, _owed), _refs, _instanceable);
        const int madeCount = std::min(static_cast<int>(made.size()), _owed);
        _owed -= madeCount;
        // Beneath the waiting ones is not needed: any prim of the pool serves.
        for (PrimT& prim : made) {
            _queue.push(std::move(prim));
        }
        return madeCount;
    }

    // Puts a prim back for reuse; it is the next one handed out.
    void push(PrimT prim) {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push(std::move(prim));
    }

    // A new prim in place of one of this pool's that is gone (deleted by someone): handed out,
    // not pushed. The gone prim is not counted twice: the number of prims made stays the same.
    PrimT replaceLost() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _primAllocator(_refs, _instanceable);
    }

    bool isCacheEnabled() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _capacity > 0;
    }
    bool isInstanceable() const { return _instanceable; }
    std::vector<RefT> getRefs() const { return _refs; }
    bool hasRefs() const { return !_refs.empty(); }

    // Prims counted so far: the configured size, owed ones included, plus growth.
    int getCapacity() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _capacity;
    }
    // Prims made and waiting in the pool.
    size_t available() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _queue.size();
    }

    // Extra prims an empty pool makes before handing out one more: small pools grow by ten,
    // round hundreds by a hundred, anything else by one.
    static int growBy(int capacity) {
        if (capacity <= 100 && capacity % 10 == 0) {
            return 10;
        }
        if (capacity % 100 == 0) {
            return 100;
        }
        return 1;
    }

    // The most prims one growth step makes: a step is authored at once, by whichever drawing
    // pass pops, and costs the library about 8 ms at this size.
    static constexpr int kMaxBatch = 256;

  private:
    mutable std::mutex _mutex;
    std::stack<PrimT, std::vector<PrimT>> _queue;
    int _capacity;
    int _owed = 0;  // counted in _capacity, not made yet
    std::vector<RefT> _refs;
    bool _instanceable;
    PrimAllocator _primAllocator;
    BatchAllocator _batchAllocator;
};

}  // namespace QuorvelOmniverseConnector
