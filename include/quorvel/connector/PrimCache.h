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
    // made in one go: on a stage every change block costs a walk of the parent's children, the
    // whole pool, so growing a prim at a time would cost the square of the pool's size.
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
            // Prims the configured size still owes come first; past it the pool grows. The last
            // one made is handed out, as in single growth.
            const int count =
                _owed > 0 ? std::min(_owed, kMaxBatch)
                          : std::min(std::max(growBy(_capacity), _capacity / 2) + 1, kMaxBatch);
            if (addBatch(count) > 0) {
                PrimT prim = std::move(_queue.top());
                _queue.pop();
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
        return _batchAllocator && count > 0 ? addBatch(std::min(count, _owed)) : 0;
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
    // Makes `count` prims in one go and pushes them, the last made on top: the freshest go out
    // first, and showing a freshly composed prim costs the library least. Owed prims are paid
    // first, the rest counted as growth. Under _mutex; the number made.
    int addBatch(int count) {
        if (count <= 0) {
            return 0;
        }
        std::vector<PrimT> made = _batchAllocator(count, _refs, _instanceable);
        const int madeCount = static_cast<int>(made.size());
        const int owedMade = std::min(madeCount, _owed);
        _owed -= owedMade;
        _capacity += madeCount - owedMade;
        for (PrimT& prim : made) {
            _queue.push(std::move(prim));
        }
        return madeCount;
    }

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
