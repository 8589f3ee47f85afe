#pragma once
// The node database: the node and block B-trees (NBT, BBT) searched from their
// roots as needed, and blocks read, checked (trailer, size, CRC) and decoded.
// Pages and blocks go through small bounded caches.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "pst/io/bytes.h"
#include "pst/io/file_access.h"
#include "pst/ndb/header.h"
#include "pst/ndb/lru_cache.h"

namespace pst {

// [MS-PST] 2.2.2.7.7.3 BBTENTRY
struct BlockEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};

using BlockData = std::shared_ptr<const Bytes>;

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
    // Checks that both B-tree root pages read (done when a file is opened).
    void checkRoots();

private:
    struct Page;
    std::shared_ptr<const Page> readPage(const BlockRef& ref, uint8_t ptype, const char* tree);
    // Walks a tree from its root to the leaf entry with this key; returns the
    // leaf page and the entry index, or nothing.
    std::optional<std::pair<std::shared_ptr<const Page>, size_t>> search(const BlockRef& root, uint8_t ptype,
                                                                         uint64_t key, const char* tree);

    std::shared_ptr<RandomAccessFile> file_;
    Header header_;
    std::mutex mutex_;
    LruCache<uint64_t, Page> pages_{256};
    LruCache<uint64_t, Bytes> blocks_{128};
};

} // namespace pst
