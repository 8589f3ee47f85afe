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
        size_t n = b.offsets.size() + 1;
        size_t end = headerSize(index) + b.used + data.size();
        return n <= kMaxAllocationsPerBlock && end + (end & 1) + pageMapSize(n) <= kMaxBlockData;
    };
    if (blocks_.empty() || !fits(blocks_.back(), blocks_.size() - 1)) {
        if (blocks_.size() >= 0xFFFF) throw std::length_error("heap too large");
        blocks_.emplace_back();
        if (!sizesOnly_) {
            blocks_.back().body.reserve(kMaxBlockData);
            blocks_.back().body.assign(headerSize(blocks_.size() - 1), 0);
        }
    }
    Block& b = blocks_.back();
    b.offsets.push_back(static_cast<uint16_t>(headerSize(blocks_.size() - 1) + b.used));
    if (!sizesOnly_) appendBytes(b.body, data);
    b.used += data.size();
    return static_cast<uint32_t>(((blocks_.size() - 1) << 16) | (b.offsets.size() << 5));
}

void HeapBuilder::patch(uint32_t hid, ByteView data)
{
    size_t block = hid >> 16;
    size_t index = ((hid >> 5) & 0x7FF);
    if (block >= blocks_.size() || index == 0 || index > blocks_[block].offsets.size())
        throw std::invalid_argument("heap patch of " + hex(hid));
    const Block& b = blocks_[block];
    size_t from = b.offsets[index - 1];
    size_t to = index < b.offsets.size() ? b.offsets[index] : headerSize(block) + b.used;
    if (to - from != data.size()) throw std::invalid_argument("heap patch of " + hex(hid));
    if (sizesOnly_) return;
    std::copy(data.begin(), data.end(), blocks_[block].body.begin() + static_cast<std::ptrdiff_t>(from));
}

uint64_t HeapBuilder::totalBytes() const
{
    if (blocks_.empty()) return headerSize(0) + pageMapSize(0);
    uint64_t total = 0;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        size_t end = headerSize(i) + blocks_[i].used;
        total += end + (end & 1) + pageMapSize(blocks_[i].offsets.size());
    }
    return total;
}

std::vector<Bytes> HeapBuilder::blocks() const
{
    if (sizesOnly_) throw std::logic_error("the blocks of a heap built for its size");
    std::vector<Bytes> out;
    if (blocks_.empty()) out.emplace_back(headerSize(0), 0);
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const Block& blk = blocks_[i];
        Bytes b;
        b.reserve(blk.body.size() + 1 + pageMapSize(blk.offsets.size()));
        b = blk.body;
        if (b.size() & 1) b.push_back(0);
        uint16_t ibHnpm = static_cast<uint16_t>(b.size());
        appendU16(b, static_cast<uint16_t>(blk.offsets.size()));
        appendU16(b, 0);
        for (uint16_t o : blk.offsets) appendU16(b, o);
        appendU16(b, static_cast<uint16_t>(blk.body.size()));
        putU16(b, 0, ibHnpm);
        out.push_back(std::move(b));
    }
    if (blocks_.empty()) {
        Bytes& b = out[0];
        appendU16(b, 0);
        appendU16(b, 0);
        appendU16(b, static_cast<uint16_t>(headerSize(0)));
        putU16(b, 0, static_cast<uint16_t>(headerSize(0)));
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

void buildBth(HeapBuilder& heap, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt, ByteView records)
{
    const size_t size = size_t{cbKey} + cbEnt;
    writeBth(heap, headerHid, cbKey, cbEnt, records.size() / size,
             [&](Bytes& out, size_t i) { appendBytes(out, records.subspan(i * size, size)); });
}

} // namespace pst
