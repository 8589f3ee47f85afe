#pragma once
// Writes a BTH ([MS-PST] 2.3.2) on a heap being built: leaves of whole records,
// then index levels of (first key, heap id) until one allocation remains, and
// last the BTHHEADER into the allocation reserved for it. Works on any heap
// with allocate(ByteView) and patch(hid, ByteView).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/ltp/format.h"
#include "pst/ndb/format.h"

namespace pst {

// Records in one leaf: leaf k holds records k * this up to the next leaf's.
constexpr size_t bthRecordsPerLeaf(size_t cbKey, size_t cbEnt) { return kMaxHeapAllocation / (cbKey + cbEnt); }

// `count` records of cbKey + cbEnt bytes in key order; appendRecord(out, i)
// appends record i. leafHids, when given, receives the heap id of each leaf.
template <class Heap, class AppendRecord>
void writeBth(Heap& heap, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt, size_t count, AppendRecord appendRecord,
              std::vector<uint32_t>* leafHids = nullptr)
{
    struct Entry {
        std::array<uint8_t, 16> key;  // the first key below the entry
        uint32_t hid;
    };
    if (cbKey > 16) throw std::invalid_argument("B-tree keys of more than 16 bytes");
    uint8_t levels = 0;
    uint32_t root = 0;
    if (leafHids) leafHids->clear();
    if (count > 0) {
        const size_t recordSize = size_t{cbKey} + cbEnt;
        const size_t perLeaf = bthRecordsPerLeaf(cbKey, cbEnt);
        std::vector<Entry> level;
        level.reserve((count + perLeaf - 1) / perLeaf);
        Bytes node;
        node.reserve(std::min(count, perLeaf) * recordSize);
        for (size_t i = 0; i < count; i += perLeaf) {
            node.clear();
            for (size_t j = i; j < count && j < i + perLeaf; ++j) appendRecord(node, j);
            Entry e{};
            std::copy(node.begin(), node.begin() + cbKey, e.key.begin());
            e.hid = heap.allocate(node);
            if (leafHids) leafHids->push_back(e.hid);
            level.push_back(e);
        }
        const size_t perIndex = kMaxHeapAllocation / (cbKey + 4u);
        while (level.size() > 1) {
            std::vector<Entry> up;
            up.reserve((level.size() + perIndex - 1) / perIndex);
            for (size_t i = 0; i < level.size(); i += perIndex) {
                node.clear();
                for (size_t j = i; j < level.size() && j < i + perIndex; ++j) {
                    appendBytes(node, ByteView(level[j].key.data(), cbKey));
                    appendU32(node, level[j].hid);
                }
                up.push_back({level[i].key, heap.allocate(node)});
            }
            level = std::move(up);
            ++levels;
        }
        root = level.front().hid;
    }
    heap.patch(headerHid, bth_layout::header(cbKey, cbEnt, levels, root));
}

} // namespace pst
