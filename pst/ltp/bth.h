#pragma once
// BTree-on-heap: sorted (key, data) records stored in heap allocations; the
// index of property contexts and the row index of table contexts.
#include <cstdint>
#include <functional>
#include <optional>

#include "pst/ltp/heap.h"

namespace pst {

class BTreeOnHeap {
public:
    BTreeOnHeap(const Heap& heap, uint32_t hidHeader);
    uint8_t keySize() const { return keySize_; }
    uint8_t dataSize() const { return dataSize_; }
    // Every record in key order. The callback returns false to stop.
    void forEach(const std::function<bool(ByteView key, ByteView data)>& fn) const;
    // The data of the record whose key is `key`, found by descending the
    // index levels (keys of 2, 4 or 8 bytes compare as little-endian numbers).
    std::optional<HeapBytes> find(uint64_t key) const;

private:
    uint64_t keyAt(ByteView record) const;
    HeapBytes levelNode(uint32_t hid, int level, size_t recordSize) const;
    bool walk(uint32_t hid, int level, size_t& visited, const std::function<bool(ByteView, ByteView)>& fn) const;
    const Heap& heap_;
    uint8_t keySize_ = 0;
    uint8_t dataSize_ = 0;
    uint8_t levels_ = 0;
    uint32_t root_ = 0;
};

} // namespace pst
