#include "pst/ndb/data_tree.h"

#include <algorithm>
#include <string>

namespace pst {

DataTree::DataTree(std::shared_ptr<NodeDatabase> db, uint64_t bid) : db_(std::move(db)), rootBid_(bid)
{
    if (bid == 0) return;
    if (!isInternalBid(bid)) {
        auto e = db_->findBlock(bid);
        if (!e) fail(ErrorCode::Missing, "block " + hex(bid) + " is missing from the block B-tree", ErrorPlace::block(bid));
        singleBid_ = bid;
        size_ = e->cb;
        single_ = *e;
        return;
    }
    const size_t idSize = db_->header().idSize();
    auto readId = [&](ByteView b, size_t off) -> uint64_t { return idSize == 8 ? readU64(b, off) : readU32(b, off); };
    const BlockData root = db_->readBlock(bid);
    ByteView r = root.view();
    if (readU8(r, 0, "data tree header") != 0x01)
        fail(ErrorCode::BadType, "block " + hex(bid) + " is not a data tree (type " + hex(r[0]) + ")", ErrorPlace::block(bid));
    uint8_t level = readU8(r, 1);
    if (level != 1 && level != 2) fail(ErrorCode::BadValue, "data tree block " + hex(bid) + ": bad level " + std::to_string(level), ErrorPlace::block(bid));
    uint16_t count = readU16(r, 2);
    size_ = readU32(r, 4);
    requireRange(r, 8, size_t{count} * idSize, "data tree entries", ErrorPlace::block(bid));
    const uint64_t maxLeaf = db_->header().maxBlockData();
    // Data is stored as is (not compressed), so a node cannot hold more than
    // the file, nor more blocks than fit in it.
    if (size_ > db_->fileSize())
        fail(ErrorCode::TooLarge, "data tree block " + hex(bid) + " claims " + std::to_string(size_) + " bytes, more than the file holds",
             ErrorPlace::block(bid));
    const uint64_t maxLeaves = std::max<uint64_t>(1, db_->fileSize() / 64);
    if (level == 1) {
        leaves_.reserve(count);
        for (size_t i = 0; i < count; ++i) leaves_.push_back(readId(r, 8 + i * idSize));
    } else {
        uint64_t sum = 0;
        for (size_t i = 0; i < count; ++i) {
            uint64_t childBid = readId(r, 8 + i * idSize);
            if (!isInternalBid(childBid))
                fail(ErrorCode::BadType, "data tree block " + hex(bid) + ": child " + hex(childBid) + " is not an XBLOCK", ErrorPlace::block(bid));
            const BlockData child = db_->readBlock(childBid);
            ByteView c = child.view();
            if (readU8(c, 0) != 0x01 || readU8(c, 1) != 1)
                fail(ErrorCode::BadType, "data tree block " + hex(childBid) + ": expected an XBLOCK under " + hex(bid), ErrorPlace::block(childBid));
            uint16_t n = readU16(c, 2);
            sum += readU32(c, 4);
            requireRange(c, 8, size_t{n} * idSize, "data tree entries", ErrorPlace::block(childBid));
            if (leaves_.size() + n > maxLeaves)
                fail(ErrorCode::TooLarge, "data tree block " + hex(bid) + ": more blocks than the file can hold", ErrorPlace::block(bid));
            for (size_t j = 0; j < n; ++j) leaves_.push_back(readId(c, 8 + j * idSize));
        }
        if (sum != size_)
            fail(ErrorCode::Inconsistent, "data tree block " + hex(bid) + ": children hold " + std::to_string(sum) + " bytes, header says " + std::to_string(size_),
                 ErrorPlace::block(bid));
    }
    for (uint64_t leaf : leaves_)
        if (isInternalBid(leaf)) fail(ErrorCode::BadType, "data tree block " + hex(bid) + ": leaf " + hex(leaf) + " is not a data block", ErrorPlace::block(bid));
    if (leaves_.empty() ? size_ != 0 : size_ > leaves_.size() * maxLeaf)
        fail(ErrorCode::Inconsistent, "data tree block " + hex(bid) + ": " + std::to_string(leaves_.size()) + " blocks cannot hold " + std::to_string(size_) + " bytes",
             ErrorPlace::block(bid));
}

BlockData DataTree::block(size_t i) const
{
    if (i >= leaves().size()) throw std::out_of_range("data tree " + hex(rootBid_) + ": no block " + std::to_string(i));
    if (single_) return db_->readBlock(leaves()[0], *single_);
    return db_->readBlock(leaves()[i]);
}

uint16_t DataTree::blockSize(size_t i) const
{
    if (i >= leaves().size()) throw std::out_of_range("data tree " + hex(rootBid_) + ": no block " + std::to_string(i));
    if (single_) return single_->cb;
    auto e = db_->findBlock(leaves()[i]);
    if (!e) fail(ErrorCode::Missing, "block " + hex(leaves()[i]) + " is missing from the block B-tree", ErrorPlace::block(leaves()[i]));
    return e->cb;
}

void DataTree::locate(uint64_t offset, size_t& leaf, uint64_t& leafStart)
{
    const uint64_t full = db_->header().maxBlockData();
    if (uniform_) {
        leaf = static_cast<size_t>(offset / full);
        leafStart = leaf * full;
        return;
    }
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    leaf = static_cast<size_t>(it - starts_.begin()) - 1;
    leafStart = starts_[leaf];
}

size_t DataTree::readWholeLeaves(size_t leaf, std::span<uint8_t> out)
{
    // Only for full leaves of a uniform tree: leaf i holds [i * full, ...).
    const uint64_t full = db_->header().maxBlockData();
    size_t count = 0;
    uint64_t end = 0;
    while (leaf + count < leaves().size()) {
        const uint64_t start = (leaf + count) * full;
        if (start >= size_) break;
        const uint64_t next = end + std::min<uint64_t>(full, size_ - start);
        // Only the tree's last leaf may be short; another one is left to
        // read(), which finds the tree is not uniform.
        if (next - end < full && leaf + count + 1 != leaves().size()) break;
        if (next > out.size()) break;
        end = next;
        ++count;
    }
    if (count < 2) return 0;
    const size_t blocks = db_->readBlocksInto(leaves().subspan(leaf, count), out.first(static_cast<size_t>(end)), static_cast<size_t>(full));
    return static_cast<size_t>(std::min<uint64_t>(blocks * full, end));
}

size_t DataTree::read(uint64_t offset, std::span<uint8_t> out)
{
    size_t done = 0;
    while (done < out.size() && offset < size_) {
        size_t leaf;
        uint64_t start;
        locate(offset, leaf, start);
        if (uniform_ && offset == start) {
            // Leaves the request covers whole are streamed past the cache.
            const size_t n = readWholeLeaves(leaf, out.subspan(done));
            done += n;
            offset += n;
            if (n > 0) continue;
        }
        const BlockData data = block(leaf);
        const uint64_t full = db_->header().maxBlockData();
        bool last = leaf + 1 == leaves().size();
        uint64_t expected = last ? size_ - start : full;
        if (uniform_ && data.size() != expected) {
            // A writer that did not fill its blocks: index every leaf once.
            uniform_ = false;
            starts_.clear();
            uint64_t pos = 0;
            for (size_t i = 0; i < leaves().size(); ++i) {
                starts_.push_back(pos);
                pos += blockSize(i);
            }
            if (pos != size_)
                fail(ErrorCode::Inconsistent, "data tree " + hex(rootBid_) + ": blocks hold " + std::to_string(pos) + " bytes, header says " + std::to_string(size_),
                     ErrorPlace::block(rootBid_));
            continue;
        }
        uint64_t inLeaf = offset - start;
        if (inLeaf >= data.size())
            fail(ErrorCode::Inconsistent, "data tree " + hex(rootBid_) + ": block " + hex(leaves()[leaf]) + " is shorter than expected", ErrorPlace::block(leaves()[leaf]));
        size_t n = static_cast<size_t>(std::min<uint64_t>(data.size() - inLeaf, out.size() - done));
        n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
        std::copy_n(data.data() + inLeaf, n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
        offset += n;
    }
    return done;
}

Bytes DataTree::readAll(uint64_t limit)
{
    if (size_ > limit)
        fail(ErrorCode::TooLarge, "data tree " + hex(rootBid_) + ": " + std::to_string(size_) + " bytes is more than this reader holds in memory", ErrorPlace::block(rootBid_));
    Bytes out;
    out.reserve(static_cast<size_t>(size_));
    for (size_t i = 0; i < leaves().size() && out.size() < size_; ++i) {
        const BlockData data = block(i);
        size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), size_ - out.size()));
        out.insert(out.end(), data.data(), data.data() + n);
    }
    if (out.size() != size_)
        fail(ErrorCode::Inconsistent, "data tree " + hex(rootBid_) + ": blocks hold " + std::to_string(out.size()) + " bytes, header says " + std::to_string(size_),
             ErrorPlace::block(rootBid_));
    return out;
}

} // namespace pst
