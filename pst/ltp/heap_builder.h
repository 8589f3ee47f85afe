#pragma once
// Builds a heap-on-node in memory: allocations packed into heap blocks of at
// most 8176 bytes, each ending with its page map. Also builds the B-trees
// that property and table contexts keep on their heap.
#include <cstdint>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/ndb/format.h"

namespace pst {

class HeapBuilder {
public:
    explicit HeapBuilder(uint8_t clientSignature) : clientSig_(clientSignature) {}
    // Returns the heap id of a new allocation (1..3580 bytes).
    uint32_t allocate(ByteView data);
    // Replaces an allocation's bytes with new ones of the same size.
    void patch(uint32_t hid, ByteView data);
    void setUserRoot(uint32_t hid) { userRoot_ = hid; }
    // The serialised heap blocks, in order.
    std::vector<Bytes> blocks() const;

private:
    struct Block {
        std::vector<Bytes> allocations;
        size_t used = 0;
    };
    static size_t headerSize(size_t blockIndex);
    uint8_t clientSig_;
    uint32_t userRoot_ = 0;
    std::vector<Block> blocks_;
};

// Builds a BTH of records (key of cbKey bytes followed by cbEnt data bytes),
// sorted by key, and writes its header into the allocation headerHid.
void buildBth(HeapBuilder& heap, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt, const std::vector<Bytes>& records);

} // namespace pst
