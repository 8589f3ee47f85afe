#pragma once
// Predicts the size of a PST file the writer makes, from the blocks and nodes
// that go into it. It follows the writer's own layout: blocks of data plus a
// 16-byte trailer rounded up to 64 bytes, placed front to back in allocation
// intervals of 253952 bytes that each start with their map pages; the two
// B-trees in 512-byte pages at the end; the file ends with the last interval.
#include <cstdint>

namespace engine {

class FileLayoutModel {
public:
    // One block holding cb bytes (1..8176).
    void addBlock(uint64_t cb);
    // A node's data of `bytes` bytes as the writer streams it: full leaf
    // blocks, with XBLOCKs (and an XXBLOCK) above them when there are several.
    void addDataTree(uint64_t bytes);
    // A heap-on-node of about `bytes` bytes in its own blocks (and an XBLOCK
    // above them when it takes several).
    void addHeap(uint64_t bytes);
    // One entry of the node B-tree.
    void addNode(uint64_t count = 1) { nodes_ += count; }

    // The file size once the B-trees and maps are written.
    uint64_t fileSize() const;
    uint64_t blockCount() const { return blocks_; }

private:
    uint64_t allocate(uint64_t size, uint64_t align);
    uint64_t pos_ = 0;
    uint64_t blocks_ = 0;
    uint64_t nodes_ = 0;
    uint64_t nextPageCount_ = 0;
};

} // namespace engine
