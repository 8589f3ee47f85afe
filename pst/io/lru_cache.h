#pragma once
// A small bounded least-recently-used map, for pages and blocks. Entries live
// in a fixed set of slots linked in use order, so a hit moves no memory and
// a miss past the capacity reuses the oldest slot. The slots are found through
// a fixed open-addressed index (at most half full), so no lookup, insertion
// or eviction allocates.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace pst {

template <typename Key, typename Value>
class LruCache {
    static_assert(std::is_unsigned_v<Key>, "keys are offsets or block ids");

public:
    explicit LruCache(size_t capacity) : capacity_(capacity > 0 ? capacity : 1)
    {
        slots_.reserve(capacity_);
        size_t cells = 4;
        while (cells < capacity_ * 2) cells <<= 1;
        index_.assign(cells, kNone);
        mask_ = cells - 1;
    }

    // The cached value, or null; valid until the next put.
    Value* get(const Key& key)
    {
        const uint32_t i = index_[find(key)];
        if (i == kNone) return nullptr;
        toFront(i);
        return &slots_[i].value;
    }

    // Returns the value this one replaced or evicted (a default one when
    // none), so that its owner can reuse what it holds.
    Value put(const Key& key, Value value)
    {
        if (const uint32_t i = index_[find(key)]; i != kNone) {
            Value old = std::exchange(slots_[i].value, std::move(value));
            toFront(i);
            return old;
        }
        uint32_t i;
        Value old{};
        if (slots_.size() < capacity_) {
            i = static_cast<uint32_t>(slots_.size());
            slots_.push_back({key, std::move(value), kNone, kNone});
        } else {
            i = tail_;
            unlink(i);
            erase(find(slots_[i].key));
            slots_[i].key = key;
            old = std::exchange(slots_[i].value, std::move(value));
        }
        linkFront(i);
        index_[find(key)] = i;
        return old;
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Slot {
        Key key;
        Value value;
        uint32_t newer;
        uint32_t older;
    };

    size_t home(const Key& key) const
    {
        return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }
    // The index cell holding key's slot, or the empty cell where it would go.
    size_t find(const Key& key) const
    {
        size_t at = home(key);
        while (index_[at] != kNone && slots_[index_[at]].key != key) at = (at + 1) & mask_;
        return at;
    }
    // Empties a cell and moves later entries of its probe run back, so that
    // every entry stays reachable from its home cell without tombstones.
    void erase(size_t hole)
    {
        for (size_t at = (hole + 1) & mask_; index_[at] != kNone; at = (at + 1) & mask_) {
            const size_t from = home(slots_[index_[at]].key);
            if (((at - from) & mask_) >= ((at - hole) & mask_)) {
                index_[hole] = index_[at];
                hole = at;
            }
        }
        index_[hole] = kNone;
    }

    void unlink(uint32_t i)
    {
        Slot& s = slots_[i];
        if (s.newer != kNone) slots_[s.newer].older = s.older;
        else head_ = s.older;
        if (s.older != kNone) slots_[s.older].newer = s.newer;
        else tail_ = s.newer;
        s.newer = s.older = kNone;
    }
    void linkFront(uint32_t i)
    {
        Slot& s = slots_[i];
        s.newer = kNone;
        s.older = head_;
        if (head_ != kNone) slots_[head_].newer = i;
        head_ = i;
        if (tail_ == kNone) tail_ = i;
    }
    void toFront(uint32_t i)
    {
        if (head_ == i) return;
        unlink(i);
        linkFront(i);
    }

    size_t capacity_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> index_;  // slot numbers by hashed key; kNone is empty
    size_t mask_ = 0;
    uint32_t head_ = kNone;  // most recently used
    uint32_t tail_ = kNone;  // least recently used
};

} // namespace pst
