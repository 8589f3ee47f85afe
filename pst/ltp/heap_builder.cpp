#include "pst/ltp/heap_builder.h"

#include "pst/io/error.h"
#include "pst/ltp/bth_builder.h"
#include "pst/ltp/heap_layout.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {
using namespace heap_layout;

size_t HeapBuilder::headerSize(size_t blockIndex) { return heap_layout::headerSize(blockIndex); }

uint32_t HeapBuilder::allocate(ByteView data)
{
    if (data.empty() || data.size() > kMaxHeapAllocation)
        throw std::invalid_argument("heap allocation of " + std::to_string(data.size()) + " bytes");
    auto fits = [&](const Block& b, size_t index) {
        size_t n = b.allocations.size() + 1;
        size_t end = headerSize(index) + b.used + data.size();
        return n <= kMaxAllocationsPerBlock && end + (end & 1) + pageMapSize(n) <= kMaxBlockData;
    };
    if (blocks_.empty() || !fits(blocks_.back(), blocks_.size() - 1)) {
        if (blocks_.size() >= 0xFFFF) throw std::length_error("heap too large");
        blocks_.emplace_back();
    }
    Block& b = blocks_.back();
    b.allocations.emplace_back(data.begin(), data.end());
    b.used += data.size();
    return static_cast<uint32_t>(((blocks_.size() - 1) << 16) | (b.allocations.size() << 5));
}

void HeapBuilder::patch(uint32_t hid, ByteView data)
{
    size_t block = hid >> 16;
    size_t index = ((hid >> 5) & 0x7FF);
    if (block >= blocks_.size() || index == 0 || index > blocks_[block].allocations.size() ||
        blocks_[block].allocations[index - 1].size() != data.size())
        throw std::invalid_argument("heap patch of " + hex(hid));
    Bytes& a = blocks_[block].allocations[index - 1];
    a.assign(data.begin(), data.end());
}

std::vector<Bytes> HeapBuilder::blocks() const
{
    static const std::vector<Block> kOneEmptyBlock(1);
    const std::vector<Block>& source = blocks_.empty() ? kOneEmptyBlock : blocks_;
    std::vector<Bytes> out;
    for (size_t i = 0; i < source.size(); ++i) {
        const Block& blk = source[i];
        size_t hdr = headerSize(i);
        Bytes b(hdr);
        std::vector<uint16_t> offsets;
        for (const Bytes& a : blk.allocations) {
            offsets.push_back(static_cast<uint16_t>(b.size()));
            appendBytes(b, a);
        }
        offsets.push_back(static_cast<uint16_t>(b.size()));
        if (b.size() & 1) b.push_back(0);
        uint16_t ibHnpm = static_cast<uint16_t>(b.size());
        appendU16(b, static_cast<uint16_t>(blk.allocations.size()));
        appendU16(b, 0);
        for (uint16_t o : offsets) appendU16(b, o);
        putU16(b, 0, ibHnpm);
        out.push_back(std::move(b));
    }
    // Fill levels: free bytes of each block as a hint for later writers.
    auto level = [&](size_t i) { return fillLevel(kMaxBlockData - out[i].size()); };
    Bytes& first = out[0];
    first[2] = 0xEC;
    first[3] = clientSig_;
    putU32(first, 4, userRoot_);
    if (out.size() > 1)
        for (size_t i = 0; i < 8 && i < out.size(); ++i)
            first[8 + i / 2] |= static_cast<uint8_t>(level(i) << (4 * (i % 2)));
    for (size_t i = 8; i < out.size(); i += 128)
        for (size_t j = i; j < i + 128 && j < out.size(); ++j)
            out[i][2 + (j - i) / 2] |= static_cast<uint8_t>(level(j) << (4 * ((j - i) % 2)));
    return out;
}

void buildBth(HeapBuilder& heap, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt, const std::vector<Bytes>& records)
{
    writeBth(heap, headerHid, cbKey, cbEnt, records.size(), [&](Bytes& out, size_t i) { appendBytes(out, records[i]); });
}

} // namespace pst
