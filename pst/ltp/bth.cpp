#include "pst/ltp/bth.h"

#include <string>

namespace pst {

namespace {
constexpr int kMaxLevels = 8;
constexpr size_t kMaxRecords = 1u << 20;
} // namespace

BTreeOnHeap::BTreeOnHeap(const Heap& heap, uint32_t hidHeader) : heap_(heap)
{
    Bytes h = heap.alloc(hidHeader);
    if (h.size() < 8 || h[0] != HeapSig::BTree) fail(ErrorCode::BadType, heap.describe() + ": bad B-tree header at heap id " + hex(hidHeader), heap.place());
    keySize_ = h[1];
    dataSize_ = h[2];
    levels_ = h[3];
    root_ = readU32(h, 4);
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

bool BTreeOnHeap::walk(uint32_t hid, int level, size_t& visited, const std::function<bool(ByteView, ByteView)>& fn) const
{
    Bytes node = heap_.alloc(hid);
    const size_t rec = level == 0 ? size_t{keySize_} + dataSize_ : size_t{keySize_} + 4;
    if (node.size() % rec != 0)
        fail(ErrorCode::BadValue, heap_.describe() + ": B-tree node " + hex(hid) + " of " + std::to_string(node.size()) + " bytes is not a whole number of records",
             heap_.place());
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
