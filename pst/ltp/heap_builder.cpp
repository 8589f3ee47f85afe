#include "pst/ltp/heap_builder.h"

#include <algorithm>

#include "pst/io/error.h"
#include "pst/ltp/format.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {
using namespace heap_layout;

size_t HeapBuilder::headerSize(size_t blockIndex) { return heap_layout::headerSize(blockIndex); }

uint32_t HeapBuilder::allocate(ByteView data)
{
    if (data.empty() || data.size() > kMaxHeapAllocation)
        throw std::invalid_argument("heap allocation of " + std::to_string(data.size()) + " bytes");
    auto fits = [&](const Block& b) {
        size_t n = b.offsets.size() + 1;
        return n <= kMaxAllocationsPerBlock && blockBytes(b.body.size() + data.size(), n) <= kMaxBlockData;
    };
    if (blocks_.empty() || !fits(blocks_.back())) {
        if (blocks_.size() >= 0xFFFF) throw std::length_error("heap too large");
        Block& b = blocks_.emplace_back();
        // Room for the page map too, so that takeBlocks() finishes the block in place.
        if (buffers_) b.body = buffers_->takeBlockBuffer();
        else b.body.reserve(kMaxBlockData);
        b.body.assign(headerSize(blocks_.size() - 1), 0);
        b.offsets.reserve(kTypicalAllocations);
    }
    Block& b = blocks_.back();
    b.offsets.push_back(static_cast<uint16_t>(b.body.size()));
    appendBytes(b.body, data);
    return static_cast<uint32_t>(((blocks_.size() - 1) << 16) | (b.offsets.size() << 5));
}

std::span<uint8_t> HeapBuilder::allocation(uint32_t hid)
{
    size_t block = hid >> 16;
    size_t index = ((hid >> 5) & 0x7FF);
    if (block >= blocks_.size() || index == 0 || index > blocks_[block].offsets.size())
        throw std::invalid_argument("heap patch of " + hex(hid));
    Block& b = blocks_[block];
    size_t from = b.offsets[index - 1];
    size_t to = index < b.offsets.size() ? b.offsets[index] : b.body.size();
    return std::span<uint8_t>(b.body).subspan(from, to - from);
}

void HeapBuilder::patch(uint32_t hid, ByteView data)
{
    std::span<uint8_t> a = allocation(hid);
    if (a.size() != data.size()) throw std::invalid_argument("heap patch of " + hex(hid));
    std::copy(data.begin(), data.end(), a.begin());
}

void HeapBuilder::patchPart(uint32_t hid, size_t at, ByteView data)
{
    std::span<uint8_t> a = allocation(hid);
    if (at > a.size() || data.size() > a.size() - at) throw std::invalid_argument("heap patch of " + hex(hid));
    std::copy(data.begin(), data.end(), a.begin() + static_cast<std::ptrdiff_t>(at));
}

uint64_t HeapBuilder::totalBytes() const
{
    if (blocks_.empty()) return headerSize(0) + pageMapSize(0);
    uint64_t total = 0;
    for (const Block& b : blocks_) total += blockBytes(b.body.size(), b.offsets.size());
    return total;
}

std::vector<Bytes> HeapBuilder::takeBlocks()
{
    std::vector<Bytes> out;
    out.reserve(std::max<size_t>(blocks_.size(), 1));
    if (blocks_.empty()) appendPageMap(out.emplace_back(headerSize(0), 0), {});
    for (Block& blk : blocks_) {
        appendPageMap(blk.body, blk.offsets);
        out.push_back(std::move(blk.body));
    }
    blocks_.clear();
    // Fill levels: free bytes of each block as a hint for later writers.
    auto level = [&](size_t i) { return fillLevel(kMaxBlockData - out[i].size()); };
    putHeapHeader(out[0], clientSig_, userRoot_);
    putFillLevels(out[0], 0, out.size(), level);
    for (size_t i = 8; i < out.size(); i += kHnBitmapFillLevels) putFillLevels(out[i], i, out.size(), level);
    return out;
}

} // namespace pst
