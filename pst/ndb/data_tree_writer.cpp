#include "pst/ndb/data_tree_writer.h"

#include <algorithm>
#include <memory>

#include "pst/io/error.h"

namespace pst {
namespace {

Bytes treeBlock(uint8_t cLevel, const std::vector<uint64_t>& bids, uint32_t total)
{
    Bytes b;
    appendU8(b, 0x01);
    appendU8(b, cLevel);
    appendU16(b, static_cast<uint16_t>(bids.size()));
    appendU32(b, total);
    for (uint64_t bid : bids) appendU64(b, bid);
    return b;
}

} // namespace

void BlockTreeBuilder::addLeaf(uint64_t bid, size_t cb)
{
    if (total_ + cb > kMaxNodeBytes) throw std::length_error("a single value or node cannot hold 4 GiB or more");
    if (leaves_.size() == kXBlockFanout) flushXBlock();
    leaves_.push_back(bid);
    leafBytes_ += static_cast<uint32_t>(cb);
    total_ += cb;
}

void BlockTreeBuilder::flushXBlock()
{
    if (leaves_.empty()) return;
    uint64_t bid = ndb_.writeInternalBlock(treeBlock(1, leaves_, leafBytes_));
    xblocks_.emplace_back(bid, leafBytes_);
    leaves_.clear();
    leafBytes_ = 0;
}

uint64_t BlockTreeBuilder::finish()
{
    if (xblocks_.empty()) {
        if (leaves_.empty()) return 0;
        if (leaves_.size() == 1) return leaves_.front();
        flushXBlock();
        return xblocks_.front().first;
    }
    flushXBlock();
    if (xblocks_.size() > kXBlockFanout) throw std::length_error("data tree too large");
    std::vector<uint64_t> bids;
    for (auto& x : xblocks_) bids.push_back(x.first);
    return ndb_.writeInternalBlock(treeBlock(2, bids, static_cast<uint32_t>(total_)));
}

void DataTreeWriter::emit()
{
    uint64_t bid = ndb_.writeDataBlock(pending_);
    tree_.addLeaf(bid, pending_.size());
    pending_.clear();
}

void DataTreeWriter::append(ByteView data)
{
    size_ += data.size();
    while (!data.empty()) {
        if (pending_.empty() && data.size() >= kMaxBlockData) {
            // A whole block in hand: no need to gather it first.
            tree_.addLeaf(ndb_.writeDataBlock(data.first(kMaxBlockData)), kMaxBlockData);
            data = data.subspan(kMaxBlockData);
            continue;
        }
        size_t n = std::min(data.size(), kMaxBlockData - pending_.size());
        if (pending_.empty() && pending_.capacity() < kMaxBlockData) pending_ = ndb_.takeBlockBuffer();
        pending_.insert(pending_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        data = data.subspan(n);
        if (pending_.size() == kMaxBlockData) emit();
    }
}

void DataTreeWriter::appendZeros(size_t count)
{
    static const uint8_t zeros[512] = {};
    while (count > 0) {
        size_t n = std::min(count, sizeof zeros);
        append(ByteView(zeros, n));
        count -= n;
    }
}

void DataTreeWriter::appendSource(ByteSource& source)
{
    // Large reads let the source take several blocks at once; the buffer is
    // filled by the source, so it is not zeroed first.
    constexpr size_t kChunk = 64 * 1024;
    const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
    uint64_t total = source.size();
    uint64_t offset = 0;
    while (offset < total) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, total - offset));
        size_t got = source.read(offset, std::span<uint8_t>(chunk.get(), want));
        if (got == 0) fail(ErrorCode::Inconsistent, "value ended after " + std::to_string(offset) + " of " + std::to_string(total) + " bytes");
        append(ByteView(chunk.get(), got));
        offset += got;
    }
}

uint64_t DataTreeWriter::finish()
{
    if (!pending_.empty()) emit();
    ndb_.returnBlockBuffer(std::move(pending_));
    return tree_.finish();
}

WrittenNode writeBlocks(NdbWriter& ndb, const std::vector<Bytes>& blocks)
{
    BlockTreeBuilder tree(ndb);
    for (const Bytes& b : blocks) tree.addLeaf(ndb.writeDataBlock(b), b.size());
    WrittenNode w;
    w.externalBytes = tree.totalBytes();
    w.bidData = tree.finish();
    return w;
}

} // namespace pst
