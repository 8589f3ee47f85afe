#pragma once
// Predicts the size of a PST file the writer makes, from the blocks and nodes
// that go into it. It follows the writer's own layout: blocks of data plus a
// 16-byte trailer rounded up to 64 bytes, placed front to back in allocation
// intervals of 253952 bytes that each start with their map pages; the two
// B-trees in 512-byte pages at the end; the file ends with the last interval.
#include <cstdint>

namespace pst {

class FileLayoutModel {
public:
    // One block holding cb bytes (1..8176).
    void addBlock(uint64_t cb);
    // A node's data of `bytes` bytes as the writer streams it: full leaf
    // blocks, with XBLOCKs (and an XXBLOCK) above them when there are several.
    void addDataTree(uint64_t bytes);
    // A heap-on-node of about `bytes` bytes in its own blocks (and an XBLOCK
    // above them when it takes several).
    void addHeap(uint64_t bytes);
    // One entry of the node B-tree.
    void addNode(uint64_t count = 1) { nodes_ += count; }
    // The nodes the writer writes for every store when it finishes (root,
    // IPM subtree, Deleted Items, search folders, templates, store object,
    // name map, ...), with their heaps.
    void addEmptyStore();
    // What the writer writes for one folder when it finishes: its object and
    // its hierarchy, associated contents and contents tables, the last with
    // `rows` rows whose variable cells hold cellBytes bytes in cellCount cells.
    void addFolderTables(uint64_t rows, uint64_t cellBytes, uint64_t cellCount);
    // Node entries a folder takes (its object and three tables).
    static constexpr uint64_t kFolderNodes = 4;

    // The same layout continued from a file the writer has written so far:
    // the offset past its last block, its blocks and node entries.
    static FileLayoutModel resumedAt(uint64_t end, uint64_t blocks, uint64_t nodes);

    // The file size once the B-trees and maps are written.
    uint64_t fileSize() const;
    uint64_t blockCount() const { return blocks_; }

private:
    uint64_t allocate(uint64_t size, uint64_t align);
    uint64_t pos_ = 0;
    uint64_t blocks_ = 0;
    uint64_t nodes_ = 0;
    uint64_t nextPageCount_ = 0;
};

} // namespace pst

namespace pst {

// The heap bytes of one object's property context, with the subnodes of its
// large values, as the writer lays them out.
struct ObjectTally {
    uint64_t heap = 40;  // heap header, BTH header and page map
    uint64_t subnodes = 0;
    void record() { heap += 8; }
    void value(uint64_t n) { heap += n + 2; }
};
// Values larger than this get a subnode of their own.
inline constexpr uint64_t kMaxHeapValue = 3580;
// One property of `size` bytes of the given type.
void tallyProperty(FileLayoutModel& model, ObjectTally& tally, uint16_t type, uint64_t size);
// A table context: TCINFO, row index, row matrix (in the heap while small),
// and the variable-size cells; a subnode of its owner.
void addTable(FileLayoutModel& model, ObjectTally& owner, uint64_t columns, uint64_t rows, uint64_t cellBytes,
              uint64_t cellCount);
// The object's heap and its subnode tree.
void finishObject(FileLayoutModel& model, const ObjectTally& tally);
// Whether a message property is a cell of its row in the folder's contents table.
bool isContentsColumn(uint32_t tag);

} // namespace pst
