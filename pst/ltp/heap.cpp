#include "pst/ltp/heap.h"

#include <algorithm>
#include <string>

namespace pst {

// A block of the heap; a fault in it also names this heap's node.
const BlockData& Heap::block(size_t index) const
{
    try {
        if (index < heldCount_) {
            BlockData& b = held_[index];
            if (!b.data()) b = data_->block(index);
            return b;
        }
        other_ = data_->block(index);
        return other_;
    } catch (const FormatError& e) {
        throw e.retold(e.what(), place());
    }
}

Heap::Heap(Node node) : node_(std::move(node)), data_(node_.data())
{
    if (data_->blockCount() == 0) fail(ErrorCode::Missing, describe() + ": empty node where a heap was expected", place());
    heldCount_ = std::min(data_->blockCount(), kHeldBlocks);
    ByteView b = block(0).view();
    if (b.size() < heap_layout::kHnHeaderSize) fail(ErrorCode::OutOfRange, describe() + ": heap header is truncated", place());
    const uint8_t sig = b[heap_layout::kHnSigAt];
    if (sig != heap_layout::kHnSignature) fail(ErrorCode::BadType, describe() + ": not a heap (signature " + hex(sig) + ")", place());
    clientSig_ = b[heap_layout::kHnClientSigAt];
    userRoot_ = readU32(b, heap_layout::kHnUserRootAt);
}

HeapBytes Heap::alloc(uint32_t hid) const
{
    if (hid == 0) return {};
    if ((hid & 0x1F) != 0) fail(ErrorCode::BadValue, describe() + ": " + hex(hid) + " is not a heap id", place());
    const size_t blockIndex = hid >> 16;
    const size_t index = (hid >> 5) & 0x7FF;
    auto where = [&] { return describe() + ": heap id " + hex(hid); };
    if (index == 0) fail(ErrorCode::BadValue, where() + " has allocation index 0", place());
    if (blockIndex >= data_->blockCount())
        fail(ErrorCode::OutOfRange, where() + " names heap block " + std::to_string(blockIndex) + " of " + std::to_string(data_->blockCount()), place());
    const BlockData& data = block(blockIndex);
    ByteView b = data.view();
    if (b.size() < 2) fail(ErrorCode::OutOfRange, where() + ": heap block is too short", place());
    size_t ibHnpm = readU16(b, heap_layout::kHnIbHnpmAt);
    if (ibHnpm + heap_layout::kHnPageMapFixedSize > b.size()) fail(ErrorCode::OutOfRange, where() + ": page map offset " + hex(ibHnpm) + " is outside the block", place());
    size_t cAlloc = readU16(b, ibHnpm);
    if (index > cAlloc) fail(ErrorCode::OutOfRange, where() + " is beyond the " + std::to_string(cAlloc) + " allocations of its block", place());
    const size_t offsets = ibHnpm + heap_layout::kHnPageMapFixedSize;
    requireRange(b, offsets, (cAlloc + 1) * 2, "heap page map");
    size_t start = readU16(b, offsets + (index - 1) * 2);
    size_t end = readU16(b, offsets + index * 2);
    if (start > end || end > ibHnpm) fail(ErrorCode::OutOfRange, where() + ": allocation [" + hex(start) + ", " + hex(end) + ") is invalid", place());
    return HeapBytes(data, b.subspan(start, end - start));
}

} // namespace pst
