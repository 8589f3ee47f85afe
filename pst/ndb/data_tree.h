#pragma once
// A node's data: one data block, or an XBLOCK / XXBLOCK tree of them. Leaf
// blocks are read one at a time, as they are asked for.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pst/io/byte_source.h"
#include "pst/ndb/node_database.h"

namespace pst {

class DataTree {
public:
    // bid 0 is an empty node. The tree's index blocks are read here; leaves later.
    DataTree(std::shared_ptr<NodeDatabase> db, uint64_t bid);

    uint64_t size() const { return size_; }
    size_t blockCount() const { return leaves().size(); }
    uint64_t leafBid(size_t i) const
    {
        if (i >= blockCount()) throw std::out_of_range("data tree has no block " + std::to_string(i));
        return leaves()[i];
    }
    // The i-th leaf's data (decoded).
    BlockData block(size_t i) const;
    // Data size of the i-th leaf, from the block B-tree (the block is not read).
    uint16_t blockSize(size_t i) const;
    const std::shared_ptr<NodeDatabase>& db() const { return db_; }

    // Copies up to out.size() bytes from offset; returns how many.
    size_t read(uint64_t offset, std::span<uint8_t> out);
    // Every byte; refuses data larger than limit.
    Bytes readAll(uint64_t limit = 64ull << 20);

private:
    void locate(uint64_t offset, size_t& leaf, uint64_t& leafStart);
    // Reads leaf and the leaves after it that fit whole in out, together;
    // returns the bytes read (0 when fewer than two fit).
    size_t readWholeLeaves(size_t leaf, std::span<uint8_t> out);
    // The leaf block ids: most data is a single block, which needs no list.
    std::span<const uint64_t> leaves() const
    {
        return single_ ? std::span<const uint64_t>(&singleBid_, 1) : std::span<const uint64_t>(leaves_);
    }
    std::shared_ptr<NodeDatabase> db_;
    uint64_t rootBid_ = 0;
    std::vector<uint64_t> leaves_;      // when the data is a tree of blocks
    std::optional<BlockEntry> single_;  // the one leaf's entry, when the data is a single block
    uint64_t singleBid_ = 0;
    uint64_t size_ = 0;
    // Start offsets of every leaf, built only if the leaves are not all full.
    std::vector<uint64_t> starts_;
    bool uniform_ = true;
};

// A ByteSource over a data tree, for large values and attachment data.
class DataTreeSource : public ByteSource {
public:
    explicit DataTreeSource(std::shared_ptr<DataTree> tree) : tree_(std::move(tree)) {}
    uint64_t size() const override { return tree_->size(); }
    size_t read(uint64_t offset, std::span<uint8_t> out) override { return tree_->read(offset, out); }

private:
    std::shared_ptr<DataTree> tree_;
};

} // namespace pst
