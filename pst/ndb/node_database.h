#pragma once
// The node database: the node and block B-trees (NBT, BBT) searched from their
// roots as needed, and blocks read, checked (trailer, size, CRC) and decoded.
// Pages and blocks go through small bounded caches.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/io/file_access.h"
#include "pst/ndb/header.h"
#include "pst/ndb/read_windows.h"
#include "pst/io/lru_cache.h"

namespace pst {

// [MS-PST] 2.2.2.7.7.3 BBTENTRY
struct BlockEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};

// A block's decoded bytes, shared by the block cache and whoever reads them:
// a copy is cheap and keeps the bytes alive.
class BlockData {
public:
    BlockData() = default;
    BlockData(std::shared_ptr<const uint8_t[]> bytes, size_t size) : bytes_(std::move(bytes)), size_(size) {}
    ByteView view() const { return {bytes_.get(), size_}; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return bytes_.get(); }

private:
    friend class NodeDatabase;  // reuses the bytes once no one else holds them
    std::shared_ptr<const uint8_t[]> bytes_;
    size_t size_ = 0;
};

class NodeDatabase {
public:
    NodeDatabase(std::shared_ptr<RandomAccessFile> file, const Header& header);

    const Header& header() const { return header_; }
    uint64_t fileSize() const { return file_->size(); }

    std::optional<NodeEntry> findNode(uint32_t nid);
    std::optional<BlockEntry> findBlock(uint64_t bid);
    // A block's data bytes (trailer removed), decoded when it is a data block.
    // Throws FormatError naming the block when it is missing or damaged.
    BlockData readBlock(uint64_t bid);
    // The same for a block whose entry findBlock gave (saves a second search).
    BlockData readBlock(uint64_t bid, const BlockEntry& entry);
    // Reads data blocks in order straight into out, each checked and decoded
    // as readBlock does: block i lands at i * stride and must hold exactly
    // min(stride, out.size() - i * stride) bytes. Stops before the first block
    // of another size; returns how many blocks it read. Blocks that lie one
    // after another in the file are read together; they bypass the block
    // cache (streamed data is read once). A fault throws the same FormatError
    // readBlock would.
    size_t readBlocksInto(std::span<const uint64_t> bids, std::span<uint8_t> out, size_t stride);
    // Checks that both B-tree root pages read (done when a file is opened).
    void checkRoots();

private:
    struct Page;
    std::shared_ptr<const Page> readPage(const BlockRef& ref, uint8_t ptype, const char* tree);
    std::optional<BlockEntry> findBlockLocked(uint64_t bid);
    BlockData readEntry(const BlockEntry& entry, uint64_t bid);
    // The block lies where the file can hold it (before it is read).
    void checkPlace(const BlockEntry& entry, uint64_t bid) const;
    // Checks a read block's trailer and the CRC of its data (entry.cb bytes),
    // then decodes the data in place.
    void checkAndDecode(const BlockEntry& entry, uint64_t bid, std::span<uint8_t> data, ByteView trailer) const;
    // Walks a tree from its root to the leaf entry with this key; returns the
    // leaf page and the entry index, or nothing.
    // The page stays valid while the lock is held.
    std::optional<std::pair<const Page*, size_t>> search(const BlockRef& root, uint8_t ptype, uint64_t key, const char* tree);

    std::shared_ptr<RandomAccessFile> file_;
    ReadWindows windows_;  // pages and single blocks are read through it
    Header header_;
    std::mutex mutex_;
    LruCache<uint64_t, std::shared_ptr<const Page>> pages_{256};
    // The pages of the last search in each tree, by depth: lookups of nearby
    // keys share most of their path, which then costs no cache lookup.
    static constexpr int kMaxTreeDepth = 16;
    std::array<std::array<std::shared_ptr<const Page>, kMaxTreeDepth>, 2> lastPath_;
    LruCache<uint64_t, BlockData> blocks_{128};
    // Buffers of blocks the cache let go while no one else held them: block
    // reads reuse them instead of allocating. Each holds the largest block.
    static constexpr size_t kSpareBuffers = 8;
    std::vector<std::shared_ptr<uint8_t[]>> spare_;
    // A run read together: at most this many bytes of the file, and blocks.
    static constexpr size_t kRunBytes = 256 * 1024;
    static constexpr size_t kRunBlocks = 64;
};

} // namespace pst
