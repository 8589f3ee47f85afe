#pragma once
// A heap-on-node written to the file while it grows, for tables too large to
// build in memory. Allocations are packed exactly as HeapBuilder packs them;
// each heap block goes to the file as soon as the next one starts, except the
// blocks that carry fill levels (the first, the 9th and every 128th after
// it), which stay in memory until finish() knows every block's fill level.
// Only allocations in those kept blocks can be patched.
#include <cstdint>
#include <map>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {

class StreamedHeap {
public:
    StreamedHeap(NdbWriter& ndb, uint8_t clientSignature) : ndb_(ndb), clientSig_(clientSignature) {}
    // Returns the heap id of a new allocation (1..3580 bytes).
    uint32_t allocate(ByteView data);
    // Replaces an allocation's bytes with new ones of the same size.
    void patch(uint32_t hid, ByteView data);
    void setUserRoot(uint32_t hid) { userRoot_ = hid; }
    // Writes the remaining blocks and the data tree above all of them.
    WrittenNode finish();

private:
    struct Block {
        Bytes body;  // header space, then the allocations
        std::vector<uint16_t> offsets;
    };
    void startCurrent();
    void closeCurrent();
    void putFillLevels(size_t blockIndex, Bytes& serialised) const;

    NdbWriter& ndb_;
    uint8_t clientSig_;
    uint32_t userRoot_ = 0;
    Block current_;
    size_t currentIndex_ = 0;
    bool started_ = false;
    Block first_;                   // block 0, once closed
    std::map<size_t, Block> kept_;  // the other blocks with fill levels, once closed
    struct Closed {
        uint64_t bid;   // 0 for kept blocks until finish()
        uint16_t size;  // serialised
    };
    std::vector<Closed> closed_;
};

// Builds a BTH of 4-byte keys and 4-byte values on the heap, from records
// (key << 32 | value) sorted by key, and writes its header into headerHid.
void buildBth44(StreamedHeap& heap, uint32_t headerHid, const std::vector<uint64_t>& records);

} // namespace pst
