#pragma once
// The node database of a new Unicode PST, written front to back: blocks go to
// the file as they are made (skipping the map pages at the start of each
// allocation interval), gathered in large writes that a background thread
// does (see OrderedOutput). The index entries are held in memory up to a limit
// and beyond it in scratch files next to the output (see RecordSpill), so
// memory stays flat however many nodes and blocks the file has. finish()
// writes the two B-trees, the allocation maps and, last, the header.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pst/io/block_cipher.h"
#include "pst/io/bytes.h"
#include "pst/io/held_folder.h"
#include "pst/ndb/format.h"
#include "pst/ndb/ordered_output.h"
#include "pst/ndb/allocation_maps.h"
#include "pst/ndb/record_spill.h"

namespace pst {

// The writer makes Unicode files only.
constexpr size_t kMaxBlockData = kUnicodeLayout.maxBlockData;   // data bytes in one block
constexpr size_t kXBlockFanout = kUnicodeLayout.xblockCapacity(); // children of an XBLOCK / XXBLOCK

// What one node or subnode ended up as in the file.
struct WrittenNode {
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint64_t externalBytes = 0;  // data bytes of every external block below it
};

// How much a writer holds in memory before it moves data to scratch files.
struct SpillLimits {
    size_t indexEntriesInMemory = 32768;  // per B-tree (about 1 MiB)
    size_t tableRowBytesInMemory = 8u << 20;  // rows of every table not yet written
    size_t allocationMapsInMemory = 2048;  // newest intervals' maps (about 1 MiB, 500 MB of file)
};

class NdbWriter {
public:
    // fd: a new, empty file opened for reading and writing; path names it in
    // errors. Scratch files go to scratchFolder (unset: the folder of path).
    // backgroundWrites: encode, CRC and write blocks on a thread of the
    // writer's own (the file's bytes are the same).
    NdbWriter(int fd, std::string path, CryptMethod crypt, SpillLimits limits = {}, bool backgroundWrites = true,
              std::shared_ptr<const HeldFolder> scratchFolder = {});
    NdbWriter(const NdbWriter&) = delete;
    NdbWriter& operator=(const NdbWriter&) = delete;

    // The data blocks' encoding; only before the first block is written.
    void setCrypt(CryptMethod crypt);
    // A data block (encoded with the file's method); returns its block id.
    uint64_t writeDataBlock(ByteView data);
    // An XBLOCK/XXBLOCK/SLBLOCK/SIBLOCK (never encoded).
    uint64_t writeInternalBlock(ByteView data);

    // An empty buffer with room for a block's data, for building a block in
    // memory; returnBlockBuffer() hands it back once the block is written, so
    // that objects written one after another reuse the same few buffers.
    Bytes takeBlockBuffer();
    void returnBlockBuffer(Bytes&& buffer);

    void addNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t nidParent);

    // Blocks written so far; dropBlocksFrom() forgets the later ones (an object
    // whose writing failed) and frees their space, so no unreferenced block
    // stays in the index.
    size_t blockCount() const { return static_cast<size_t>(bbt_.count()); }
    void dropBlocksFrom(size_t count);
    uint32_t allocateNid(uint8_t type);
    // Raises the counter of a type so fixed node ids below it stay unused.
    void reserveNidIndex(uint8_t type, uint32_t index);

    // Writes B-trees, maps, DList and header; returns when all of it is in
    // the file. Does not close the descriptor.
    void finish();
    // Throws the first error that a write to the file or to its scratch
    // files met, if any: the file cannot be finished then (calls that write
    // throw it too; this is for calls that write nothing).
    void checkWrites() const
    {
        out_.check();
        amaps_.checkScratch();
        bbt_.checkScratch();
        nbt_.checkScratch();
    }
    // Stops the background writes without finishing (a file given up);
    // call before the descriptor is closed.
    void abandon() { out_.abandon(); }

    uint64_t fileSize() const;
    // The offset past the last block placed so far, and the node entries
    // added so far: with blockCount(), what a size prediction starts from.
    uint64_t endOffset() const { return pos_; }
    size_t nodeCount() const { return static_cast<size_t>(nbt_.count()); }

private:
    struct PageRef {
        uint64_t key;
        uint64_t bid;
        uint64_t ib;
    };

    uint64_t allocate(uint64_t size, uint64_t align);
    void openInterval(size_t k);
    uint64_t writeBlock(uint64_t bid, ByteView data, bool encode);
    void writeAt(uint64_t ib, ByteView data);
    PageRef writeTree(uint8_t ptype, size_t cbEnt, RecordSpill& entries, bool uniqueKeys);
    std::vector<PageRef> writeLevel(uint8_t ptype, uint8_t cLevel, size_t cbEnt, size_t maxEntries,
                                    const Bytes& entries);
    PageRef writePage(uint8_t ptype, uint8_t cLevel, size_t cbEnt, size_t maxEntries, ByteView entries);
    void freeBlockSpace(uint64_t ib, uint16_t cb);
    // Returns each AMap's free 64-byte slots.
    std::vector<uint16_t> writeMapPages();
    void writeDList(const std::vector<uint16_t>& freeSlots);
    void writeHeader(const PageRef& nbtRoot, const PageRef& bbtRoot, uint64_t freeSlots);

    int fd_;
    std::string path_;
    CryptMethod crypt_;
    uint64_t nextBlockId_ = 4;
    uint64_t nextPageId_ = 0x100;
    std::array<uint32_t, 32> nidIndex_{};
    uint64_t pos_ = 0;  // next free offset
    std::shared_ptr<const HeldFolder> scratchFolder_;
    AllocationMaps amaps_;
    RecordSpill bbt_;  // leaf entries in block id order, as blocks are written
    RecordSpill nbt_;  // leaf entries, sorted by node id when read back
    OrderedOutput out_;
    std::vector<Bytes> spareBuffers_;
};

} // namespace pst
