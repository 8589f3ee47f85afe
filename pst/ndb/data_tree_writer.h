#pragma once
// Streams one node's (or subnode's) data into the file: full 8176-byte leaf
// blocks, gathered under XBLOCKs (and an XXBLOCK above them when needed).
// Only the ids of the current XBLOCK's children are held in memory.
#include <cstdint>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/io/byte_source.h"
#include "pst/ndb/format.h"
#include "pst/ndb/ndb_writer.h"
#include "pst/ndb/subnode_tree_writer.h"  // the node writers use both

namespace pst {

// Collects leaf blocks of any size and builds the tree above them.
class BlockTreeBuilder {
public:
    explicit BlockTreeBuilder(NdbWriter& ndb) : ndb_(ndb) {}
    void addLeaf(uint64_t bid, size_t cb);
    // The id of the single leaf or of the top XBLOCK/XXBLOCK; 0 when empty.
    uint64_t finish();
    uint64_t totalBytes() const { return total_; }

private:
    void flushXBlock();
    NdbWriter& ndb_;
    std::vector<uint64_t> leaves_;
    uint32_t leafBytes_ = 0;
    std::vector<std::pair<uint64_t, uint32_t>> xblocks_;
    uint64_t total_ = 0;
};

class DataTreeWriter {
public:
    explicit DataTreeWriter(NdbWriter& ndb) : ndb_(ndb), tree_(ndb) {}
    void append(ByteView data);
    void appendZeros(size_t count);
    // Copies a whole byte source in chunks.
    void appendSource(ByteSource& source);
    uint64_t size() const { return size_; }
    // Returns the data tree's block id (0 when nothing was written).
    uint64_t finish();

private:
    void emit();
    NdbWriter& ndb_;
    BlockTreeBuilder tree_;
    Bytes pending_;
    uint64_t size_ = 0;
};

// Writes the blocks of a heap (each its own block) and the tree above them.
WrittenNode writeBlocks(NdbWriter& ndb, const std::vector<Bytes>& blocks);

} // namespace pst
