/*
 * Turns a node's subnode entries into blocks and hands them to the NdbWriter, leaves before the
 * index, because the index records the id each leaf was given. A single leaf is its own root; two
 * or more get one index block above them, and no level goes higher. The id of the root is
 * returned, or 0 when there are no entries.
 */
#include "pst/ndb/subnode_tree_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "pst/io/bytes.h"
#include "pst/io/error.h"

namespace pst {
namespace {

// The writer makes Unicode files only.
constexpr Layout kLayout = kUnicodeLayout;
constexpr size_t kLeafMax = (kMaxBlockData - kLayout.slHeaderSize) / kLayout.slEntrySize;   // 340
constexpr size_t kIndexMax = (kMaxBlockData - kLayout.slHeaderSize) / kLayout.siEntrySize;  // 510

// SLBLOCK / SIBLOCK header: btype, cLevel, cEnt, dwPadding; room for the entries after it.
Bytes subnodeBlockHeader(uint8_t level, size_t count)
{
    Bytes b;
    b.reserve(kLayout.slHeaderSize + count * (level == 0 ? kLayout.slEntrySize : kLayout.siEntrySize));
    appendU8(b, kBlockTypeSubnode);
    appendU8(b, level);
    appendU16(b, static_cast<uint16_t>(count));
    appendU32(b, 0);
    return b;
}

} // namespace

uint64_t writeSubnodeTree(NdbWriter& ndb, std::vector<SubnodeEntry> entries)
{
    if (entries.empty()) return 0;
    // Sorting puts equal nids side by side, so comparing neighbours finds every duplicate before
    // any block is written.
    std::sort(entries.begin(), entries.end(), [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].nid == entries[i - 1].nid) throw std::invalid_argument("subnode " + hex(entries[i].nid) + " written twice");
    std::vector<std::pair<uint32_t, uint64_t>> leaves;
    // Rounded up: 341 entries make two leaves, of 340 and 1.
    leaves.reserve((entries.size() + kLeafMax - 1) / kLeafMax);
    for (size_t i = 0; i < entries.size(); i += kLeafMax) {
        size_t n = std::min(kLeafMax, entries.size() - i);
        Bytes b = subnodeBlockHeader(0, n);
        for (size_t j = i; j < i + n; ++j) {
            appendU64(b, entries[j].nid);
            appendU64(b, entries[j].bidData);
            appendU64(b, entries[j].bidSub);
        }
        // The index key is the leaf's first nid, its lowest after the sort.
        leaves.emplace_back(entries[i].nid, ndb.writeInternalBlock(b));
    }
    if (leaves.size() == 1) return leaves.front().second;
    // One index block reaches 510 leaves, 173,400 entries.
    if (leaves.size() > kIndexMax) throw std::length_error("too many subnodes in one node (" + std::to_string(entries.size()) + ")");
    Bytes b = subnodeBlockHeader(1, leaves.size());
    for (auto& [nid, bid] : leaves) {
        appendU64(b, nid);
        appendU64(b, bid);
    }
    return ndb.writeInternalBlock(b);
}

} // namespace pst
