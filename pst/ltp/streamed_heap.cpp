#include "pst/ltp/streamed_heap.h"

#include <stdexcept>

#include "pst/io/error.h"
#include "pst/ltp/bth_builder.h"
#include "pst/ltp/format.h"
#include "pst/ndb/data_tree_writer.h"

namespace pst {
using namespace heap_layout;

uint32_t StreamedHeap::allocate(ByteView data)
{
    if (data.empty() || data.size() > kMaxHeapAllocation)
        throw std::invalid_argument("heap allocation of " + std::to_string(data.size()) + " bytes");
    size_t n = current_.offsets.size() + 1;
    bool fits = started_ && n <= kMaxAllocationsPerBlock && blockBytes(current_.body.size() + data.size(), n) <= kMaxBlockData;
    if (!fits) {
        if (started_) closeCurrent();
        if (closed_.size() >= 0xFFFF) throw std::length_error("heap too large");
        started_ = true;
        currentIndex_ = closed_.size();
        startCurrent();
    }
    current_.offsets.push_back(static_cast<uint16_t>(current_.body.size()));
    appendBytes(current_.body, data);
    return static_cast<uint32_t>((currentIndex_ << 16) | (current_.offsets.size() << 5));
}

void StreamedHeap::patch(uint32_t hid, ByteView data)
{
    size_t block = hid >> 16;
    size_t index = (hid >> 5) & 0x7FF;
    Block* b = started_ && block == currentIndex_ ? &current_ : nullptr;
    if (!b && block == 0 && !closed_.empty()) {
        b = &first_;
    } else if (!b) {
        auto it = kept_.find(block);
        if (it != kept_.end()) b = &it->second;
    }
    if (!b || index == 0 || index > b->offsets.size()) throw std::invalid_argument("heap patch of " + hex(hid));
    size_t from = b->offsets[index - 1];
    size_t to = index < b->offsets.size() ? b->offsets[index] : b->body.size();
    if (to - from != data.size()) throw std::invalid_argument("heap patch of " + hex(hid));
    std::copy(data.begin(), data.end(), b->body.begin() + static_cast<std::ptrdiff_t>(from));
}

void StreamedHeap::startCurrent()
{
    // Room for the page map too, so the block is finished in place; a block
    // written out leaves its buffers to the next one.
    if (current_.body.capacity() < kMaxBlockData) current_.body = ndb_.takeBlockBuffer();
    current_.body.assign(headerSize(currentIndex_), 0);
    current_.offsets.clear();
    current_.offsets.reserve(kTypicalAllocations);
}

void StreamedHeap::closeCurrent()
{
    const auto size = static_cast<uint16_t>(blockBytes(current_.body.size(), current_.offsets.size()));
    if (currentIndex_ == 0 || carriesFillLevels(currentIndex_)) {
        closed_.push_back({0, size});
        (currentIndex_ == 0 ? first_ : kept_[currentIndex_]) = std::move(current_);
        current_ = Block{};
    } else {
        appendPageMap(current_.body, current_.offsets);
        closed_.push_back({ndb_.writeDataBlock(current_.body), size});
    }
}

// Free bytes of each block, as a hint for later writers.
void StreamedHeap::putFillLevels(size_t i, Bytes& out) const
{
    auto level = [&](size_t j) { return fillLevel(kMaxBlockData - closed_[j].size); };
    if (i == 0) putHeapHeader(out, clientSig_, userRoot_);
    heap_layout::putFillLevels(out, i, closed_.size(), level);
}

WrittenNode StreamedHeap::finish()
{
    if (!started_) {
        started_ = true;
        currentIndex_ = 0;
        startCurrent();
    }
    closeCurrent();
    started_ = false;
    auto writeKept = [&](size_t index, Block& block) {
        appendPageMap(block.body, block.offsets);
        putFillLevels(index, block.body);
        closed_[index].bid = ndb_.writeDataBlock(block.body);
    };
    writeKept(0, first_);
    for (auto& [index, block] : kept_) writeKept(index, block);
    ndb_.returnBlockBuffer(std::move(first_.body));
    ndb_.returnBlockBuffer(std::move(current_.body));
    for (auto& [index, block] : kept_) ndb_.returnBlockBuffer(std::move(block.body));
    first_ = Block{};
    current_ = Block{};
    kept_.clear();
    BlockTreeBuilder tree(ndb_);
    for (const Closed& c : closed_) tree.addLeaf(c.bid, c.size);
    WrittenNode w;
    w.externalBytes = tree.totalBytes();
    w.bidData = tree.finish();
    return w;
}

void buildBth44(StreamedHeap& heap, uint32_t headerHid, const std::vector<uint64_t>& records)
{
    writeBth(heap, headerHid, 4, 4, records.size(), [&](Bytes& out, size_t i) {
        appendU32(out, static_cast<uint32_t>(records[i] >> 32));
        appendU32(out, static_cast<uint32_t>(records[i]));
    });
}

} // namespace pst
