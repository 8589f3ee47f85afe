#pragma once
// Writes a BTH ([MS-PST] 2.3.2) on a heap being built: leaves of whole records,
// then index levels of (first key, heap id) until one allocation remains, and
// last the BTHHEADER into the allocation reserved for it. Works on any heap
// with allocate(ByteView) and patch(hid, ByteView).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/ndb/format.h"

namespace pst {

// `count` records of cbKey + cbEnt bytes in key order; appendRecord(out, i)
// appends record i.
template <class Heap, class AppendRecord>
void writeBth(Heap& heap, uint32_t headerHid, uint8_t cbKey, uint8_t cbEnt, size_t count, AppendRecord appendRecord)
{
    uint8_t levels = 0;
    uint32_t root = 0;
    if (count > 0) {
        std::vector<std::pair<Bytes, uint32_t>> level;  // first key, hid
        const size_t perLeaf = kMaxHeapAllocation / (cbKey + cbEnt);
        for (size_t i = 0; i < count; i += perLeaf) {
            Bytes leaf;
            for (size_t j = i; j < count && j < i + perLeaf; ++j) appendRecord(leaf, j);
            level.emplace_back(Bytes(leaf.begin(), leaf.begin() + cbKey), heap.allocate(leaf));
        }
        const size_t perIndex = kMaxHeapAllocation / (cbKey + 4u);
        while (level.size() > 1) {
            std::vector<std::pair<Bytes, uint32_t>> up;
            for (size_t i = 0; i < level.size(); i += perIndex) {
                Bytes node;
                for (size_t j = i; j < level.size() && j < i + perIndex; ++j) {
                    appendBytes(node, level[j].first);
                    appendU32(node, level[j].second);
                }
                up.emplace_back(level[i].first, heap.allocate(node));
            }
            level = std::move(up);
            ++levels;
        }
        root = level.front().second;
    }
    Bytes header;
    appendU8(header, 0xB5);
    appendU8(header, cbKey);
    appendU8(header, cbEnt);
    appendU8(header, levels);
    appendU32(header, root);
    heap.patch(headerHid, header);
}

} // namespace pst
