#pragma once
// Builds a heap-on-node in memory: allocations packed into heap blocks of at
// most 8176 bytes, each ending with its page map (B-trees go on it through
// writeBth).
#include <cstdint>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/ndb/format.h"

namespace pst {

class NdbWriter;

class HeapBuilder {
public:
    // buffers: where block buffers come from (see NdbWriter::takeBlockBuffer);
    // null: each block allocates its own.
    explicit HeapBuilder(uint8_t clientSignature, NdbWriter* buffers = nullptr)
        : clientSig_(clientSignature), buffers_(buffers) {}
    // Returns the heap id of a new allocation (1..3580 bytes).
    uint32_t allocate(ByteView data);
    // Replaces an allocation's bytes with new ones of the same size.
    void patch(uint32_t hid, ByteView data);
    // Replaces part of an allocation's bytes, from offset `at` on.
    void patchPart(uint32_t hid, size_t at, ByteView data);
    void setUserRoot(uint32_t hid) { userRoot_ = hid; }
    // The serialised heap blocks, in order. Their bytes are moved out: the
    // builder is left empty.
    std::vector<Bytes> takeBlocks();
    // The bytes those blocks take together.
    uint64_t totalBytes() const;

private:
    struct Block {
        Bytes body;  // header space, then the allocations
        std::vector<uint16_t> offsets;  // of each allocation in body
    };
    static size_t headerSize(size_t blockIndex);
    std::span<uint8_t> allocation(uint32_t hid);
    uint8_t clientSig_;
    NdbWriter* buffers_;
    uint32_t userRoot_ = 0;
    std::vector<Block> blocks_;
};

} // namespace pst
