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
    // sizesOnly: keeps no bytes, only what totalBytes() needs.
    explicit HeapBuilder(uint8_t clientSignature, bool sizesOnly = false)
        : clientSig_(clientSignature), sizesOnly_(sizesOnly) {}
    // Returns the heap id of a new allocation (1..3580 bytes).
    uint32_t allocate(ByteView data);
    // Replaces an allocation's bytes with new ones of the same size.
    void patch(uint32_t hid, ByteView data);
    void setUserRoot(uint32_t hid) { userRoot_ = hid; }
    // The serialised heap blocks, in order (not for a sizes-only heap).
    std::vector<Bytes> blocks() const;
    // The bytes those blocks take together.
    uint64_t totalBytes() const;

private:
    struct Block {
        Bytes body;  // header space, then the allocations
        std::vector<uint16_t> offsets;  // of each allocation in body
        size_t used = 0;  // allocation bytes
    };
    static size_t headerSize(size_t blockIndex);
    uint8_t clientSig_;
    bool sizesOnly_;
    uint32_t userRoot_ = 0;
    std::vector<Block> blocks_;
};

// Builds a BTH of records (key of cbKey bytes followed by cbEnt data bytes,
// packed one after the other), sorted by key, and writes its header into the
// allocation headerHid.
void buildBth(HeapBuilder& heap, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt, ByteView records);

} // namespace pst
