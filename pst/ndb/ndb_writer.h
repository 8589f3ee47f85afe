#pragma once
// The node database of a new Unicode PST, written front to back: blocks go to
// the file as they are made (skipping the map pages at the start of each
// allocation interval), and only the index entries stay in memory. finish()
// writes the two B-trees, the allocation maps and, last, the header.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pst/io/block_cipher.h"
#include "pst/io/bytes.h"
#include "pst/ndb/format.h"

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

class NdbWriter {
public:
    // fd: a new, empty file opened for reading and writing.
    NdbWriter(int fd, std::string pathForMessages, CryptMethod crypt);
    NdbWriter(const NdbWriter&) = delete;
    NdbWriter& operator=(const NdbWriter&) = delete;

    // A data block (encoded with the file's method); returns its block id.
    uint64_t writeDataBlock(ByteView data);
    // An XBLOCK/XXBLOCK/SLBLOCK/SIBLOCK (never encoded).
    uint64_t writeInternalBlock(ByteView data);

    void addNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t nidParent);

    // Blocks written so far; dropBlocksFrom() forgets the later ones (an object
    // whose writing failed) and frees their space, so no unreferenced block
    // stays in the index.
    size_t blockCount() const { return bbt_.size(); }
    void dropBlocksFrom(size_t count);
    uint32_t allocateNid(uint8_t type);
    // Raises the counter of a type so fixed node ids below it stay unused.
    void reserveNidIndex(uint8_t type, uint32_t index);

    // Writes B-trees, maps, DList and header. Does not close the descriptor.
    void finish();

    uint64_t fileSize() const;

private:
    struct BbtEntry {
        uint64_t bid;
        uint64_t ib;
        uint16_t cb;
    };
    struct NbtEntry {
        uint32_t nid;
        uint32_t parent;
        uint64_t bidData;
        uint64_t bidSub;
    };
    struct PageRef {
        uint64_t key;
        uint64_t bid;
        uint64_t ib;
    };

    uint64_t allocate(uint64_t size, uint64_t align);
    void openInterval(size_t k);
    uint64_t writeBlock(uint64_t bid, std::vector<uint8_t>& buffer, size_t cb);
    void writeAt(uint64_t ib, ByteView data);
    void flush();
    std::vector<PageRef> writeLevel(uint8_t ptype, uint8_t cLevel, size_t cbEnt, size_t maxEntries,
                                    const Bytes& entries);
    void writeMapPages();
    void writeHeader(const PageRef& nbtRoot, const PageRef& bbtRoot);

    int fd_;
    std::string path_;
    CryptMethod crypt_;
    uint64_t nextBlockId_ = 4;
    uint64_t nextPageId_ = 0x100;
    std::array<uint32_t, 32> nidIndex_{};
    uint64_t pos_ = 0;  // next free offset
    std::vector<std::array<uint8_t, 496>> amaps_;
    std::vector<BbtEntry> bbt_;
    std::vector<NbtEntry> nbt_;
    // Write-behind buffer for contiguous output.
    Bytes out_;
    uint64_t outStart_ = 0;
    Bytes scratch_;
};

} // namespace pst
