#pragma once
// A small bounded least-recently-used map, for pages and blocks. Entries live
// in a fixed set of slots linked in use order, so a hit moves no memory and
// a miss past the capacity reuses the oldest slot.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pst {

template <typename Key, typename Value>
class LruCache {
public:
    explicit LruCache(size_t capacity) : capacity_(capacity > 0 ? capacity : 1)
    {
        slots_.reserve(capacity_);
        index_.reserve(capacity_ * 2);
    }

    // The cached value, or null; valid until the next put.
    const Value* get(const Key& key)
    {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        toFront(it->second);
        return &slots_[it->second].value;
    }

    void put(const Key& key, Value value)
    {
        if (auto it = index_.find(key); it != index_.end()) {
            slots_[it->second].value = std::move(value);
            toFront(it->second);
            return;
        }
        uint32_t i;
        if (slots_.size() < capacity_) {
            i = static_cast<uint32_t>(slots_.size());
            slots_.push_back({key, std::move(value), kNone, kNone});
        } else {
            i = tail_;
            unlink(i);
            index_.erase(slots_[i].key);
            slots_[i].key = key;
            slots_[i].value = std::move(value);
        }
        linkFront(i);
        index_.emplace(key, i);
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Slot {
        Key key;
        Value value;
        uint32_t newer;
        uint32_t older;
    };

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
    std::unordered_map<Key, uint32_t> index_;
    uint32_t head_ = kNone;  // most recently used
    uint32_t tail_ = kNone;  // least recently used
};

} // namespace pst
