#include "pst/ltp/bth.h"

#include <stdexcept>
#include <string>

namespace pst {

namespace {
constexpr int kMaxLevels = 8;
constexpr size_t kMaxRecords = 1u << 20;
} // namespace

BTreeOnHeap::BTreeOnHeap(const Heap& heap, uint32_t hidHeader) : heap_(heap)
{
    const HeapBytes h = heap.alloc(hidHeader);
    if (h.size() < bth_layout::kHeaderSize || h[bth_layout::kTypeAt] != HeapSig::BTree)
        fail(ErrorCode::BadType, heap.describe() + ": bad B-tree header at heap id " + hex(hidHeader), heap.place());
    keySize_ = h[bth_layout::kKeySizeAt];
    dataSize_ = h[bth_layout::kEntrySizeAt];
    levels_ = h[bth_layout::kLevelsAt];
    root_ = readU32(h, bth_layout::kRootAt);
    if (keySize_ != 2 && keySize_ != 4 && keySize_ != 8 && keySize_ != 16)
        fail(ErrorCode::BadValue, heap.describe() + ": B-tree key size " + std::to_string(keySize_) + " is invalid", heap.place());
    if (dataSize_ == 0 || dataSize_ > 32)
        fail(ErrorCode::BadValue, heap.describe() + ": B-tree record size " + std::to_string(dataSize_) + " is invalid", heap.place());
    if (levels_ > kMaxLevels) fail(ErrorCode::BadValue, heap.describe() + ": B-tree has " + std::to_string(levels_) + " levels", heap.place());
}

void BTreeOnHeap::forEach(const std::function<bool(ByteView, ByteView)>& fn) const
{
    if (root_ == 0) return;
    size_t visited = 0;
    walk(root_, levels_, visited, fn);
}

HeapBytes BTreeOnHeap::levelNode(uint32_t hid, int level, size_t recordSize) const
{
    HeapBytes node = heap_.alloc(hid);
    if (node.size() % recordSize != 0)
        fail(ErrorCode::BadValue,
             heap_.describe() + ": B-tree node " + hex(hid) + " of " + std::to_string(node.size()) + " bytes at level " + std::to_string(level) +
                 " is not a whole number of records",
             heap_.place());
    return node;
}

uint64_t BTreeOnHeap::keyAt(ByteView record) const
{
    switch (keySize_) {
    case 2: return readU16(record, 0);
    case 4: return readU32(record, 0);
    default: return readU64(record, 0);
    }
}

std::optional<HeapBytes> BTreeOnHeap::find(uint64_t key) const
{
    if (keySize_ > 8) throw std::logic_error("B-tree keys of 16 bytes have no numeric lookup");
    if (root_ == 0) return std::nullopt;
    uint32_t hid = root_;
    // Each level is one node; the depth is bounded by the header's level count,
    // so a damaged tree that points back at itself cannot loop.
    for (int level = levels_;; --level) {
        const size_t rec = level == 0 ? size_t{keySize_} + dataSize_ : size_t{keySize_} + 4;
        const HeapBytes node = levelNode(hid, level, rec);
        const size_t count = node.size() / rec;
        // The last record whose key is not above `key` (records are in key order).
        size_t lo = 0, hi = count;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (keyAt(ByteView(node.data() + mid * rec, rec)) <= key) lo = mid + 1;
            else hi = mid;
        }
        if (lo == 0) return std::nullopt;
        ByteView r(node.data() + (lo - 1) * rec, rec);
        if (level == 0) {
            if (keyAt(r) != key) return std::nullopt;
            return node.part(r.subspan(keySize_));
        }
        hid = readU32(r, keySize_);
    }
}

bool BTreeOnHeap::walk(uint32_t hid, int level, size_t& visited, const std::function<bool(ByteView, ByteView)>& fn) const
{
    const size_t rec = level == 0 ? size_t{keySize_} + dataSize_ : size_t{keySize_} + 4;
    const HeapBytes node = levelNode(hid, level, rec);
    for (size_t off = 0; off < node.size(); off += rec) {
        if (++visited > kMaxRecords) fail(ErrorCode::TooLarge, heap_.describe() + ": B-tree has too many records", heap_.place());
        ByteView r(node.data() + off, rec);
        if (level == 0) {
            if (!fn(r.subspan(0, keySize_), r.subspan(keySize_))) return false;
        } else if (!walk(readU32(r, keySize_), level - 1, visited, fn)) {
            return false;
        }
    }
    return true;
}

} // namespace pst
