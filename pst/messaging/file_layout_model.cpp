/*
 * Predicts file size by replaying the writer's space allocation without any data. The add
 * functions move a position through the file and count blocks, while the free functions first
 * gather an object's heap bytes and subnodes in an ObjectTally, which finishObject then charges to
 * the model. fileSize places the B-tree pages on a copy, so it can be asked at any time and adding
 * can go on afterwards. Node entries of folders and messages are not counted by these functions;
 * the caller adds them with addNode.
 */
#include "pst/messaging/file_layout_model.h"

#include <algorithm>

#include "pst/ndb/format.h"
#include "pst/ndb/ndb_writer.h"
#include "pst/ltp/property.h"
#include "pst/ltp/table_context_writer.h"

namespace pst {
namespace {

constexpr uint64_t kFirstInterval = kFirstAMapOffset;
constexpr uint64_t kTrailerSize = 16;

constexpr uint64_t kHeapBlockData = 8000;  // heap blocks end with a page map and are rarely full

bool hasPMap(uint64_t k) { return k % 8 == 0; }
bool hasFMap(uint64_t k) { return k >= 128 && (k - 128) % 496 == 0; }
bool hasFPMap(uint64_t k) { return k >= 8192 && (k - 8192) % 31744 == 0; }
// Interval 0 starts with 2 map pages, interval 1 with 1 and interval 128 with 3. The last two
// kinds never fall in the same interval, so they share one term.
uint64_t mapPageCount(uint64_t k) { return 1 + (hasPMap(k) ? 1 : 0) + ((hasFMap(k) || hasFPMap(k)) ? 1 : 0); }
uint64_t alignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Pages of a B-tree with `entries` leaf entries.
uint64_t treePages(uint64_t entries, uint64_t leafFanout)
{
    // An empty tree still has one page. 1000 entries at 20 a leaf give 50 leaves, then 3 pages and
    // 1 root: 54.
    uint64_t level = std::max<uint64_t>(1, ceilDiv(entries, leafFanout));
    uint64_t pages = level;
    while (level > 1) {
        level = ceilDiv(level, 20);
        pages += level;
    }
    return pages;
}

// The empty store the writer starts from, as nodes and heap blocks; and what
// each folder's object and empty tables take.
constexpr uint64_t kFixedStoreNodes = 33;
constexpr uint64_t kFixedStoreHeapBlocks = 30;
constexpr uint64_t kFixedStoreHeapBlockBytes = 420;
constexpr uint64_t kFolderObjectHeap = 380;
constexpr uint64_t kEmptyTableHeap = 330;
// The 26 tags of TableTemplates::contents() plus row id and row version; keep it in step with that
// list.
constexpr uint64_t kContentsColumns = 28;

// The 8-byte types are missing here, unlike in a table row, because a property record has room for
// 4 bytes; tallyProperty charges them to the heap.
bool inlineType(uint16_t type)
{
    return type == PropType::Int16 || type == PropType::Int32 || type == PropType::Float32 ||
           type == PropType::ErrorCode || type == PropType::Boolean;
}

} // namespace

FileLayoutModel FileLayoutModel::resumedAt(uint64_t end, uint64_t blocks, uint64_t nodes)
{
    // An end of 0 is treated by allocate as a file with nothing placed yet.
    FileLayoutModel model;
    model.pos_ = end;
    model.blocks_ = blocks;
    model.nodes_ = nodes;
    return model;
}

void FileLayoutModel::addEmptyStore()
{
    addNode(kFixedStoreNodes);
    for (uint64_t i = 0; i < kFixedStoreHeapBlocks; ++i) addBlock(kFixedStoreHeapBlockBytes);
}

void FileLayoutModel::addFolderTables(uint64_t rows, uint64_t cellBytes, uint64_t cellCount)
{
    addHeap(kFolderObjectHeap);
    addHeap(kEmptyTableHeap);  // hierarchy table
    addHeap(kEmptyTableHeap);  // associated contents table
    // Needed as an argument and then dropped: a folder's tables are nodes of their own, so their
    // subnode count does not matter.
    ObjectTally contents;
    addTable(*this, contents, kContentsColumns, rows, cellBytes, cellCount);
}

// The size is ignored for fixed-size types. A 100-byte string costs 8 for its record and 102 for
// its value; one of 5000 bytes costs the record and a data tree of its own.
void tallyProperty(FileLayoutModel& model, ObjectTally& tally, uint16_t type, uint64_t size)
{
    tally.record();
    if (inlineType(type)) return;
    const size_t fixed = fixedTypeSize(type);
    if (fixed) {
        tally.value(fixed);
    } else if (size > kMaxHeapValue) {
        model.addDataTree(size);
        ++tally.subnodes;
    } else if (size > 0) {
        tally.value(size);
    }
}

void addTable(FileLayoutModel& model, ObjectTally& owner, uint64_t columns, uint64_t rows, uint64_t cellBytes,
              uint64_t cellCount)
{
    // An estimate at 5 bytes a column. For 28 columns it gives 152 bytes, so 23 rows (3496 bytes)
    // stay in the heap and 24 (3648) move to a subnode.
    const uint64_t rowWidth = 8 + columns * 5 + ceilDiv(columns, 8);
    uint64_t heap = 60 + 8 * columns + 8 * rows + cellBytes + 2 * cellCount;
    const uint64_t matrix = rows * rowWidth;
    if (matrix > kMaxHeapValue) {
        model.addDataTree(matrix);
        ++owner.subnodes;
    } else {
        heap += matrix;
    }
    model.addHeap(heap);
    ++owner.subnodes;  // a message's tables are its subnodes, not entries of the node B-tree
}

// Call it once per object, after its properties and tables have been tallied. Three subnodes make
// a block of 8 + 72 bytes; the size is capped at one block.
void finishObject(FileLayoutModel& model, const ObjectTally& tally)
{
    model.addHeap(tally.heap);
    if (tally.subnodes) model.addBlock(std::min<uint64_t>(kMaxBlockData, 8 + 24 * tally.subnodes));
}

bool isContentsColumn(uint32_t tag)
{
    // Compares whole tags, so the same property id with another type does not count.
    const std::vector<uint32_t>& columns = TableTemplates::contents();
    return std::find(columns.begin(), columns.end(), tag) != columns.end();
}

// Finds the next aligned place that neither overlaps the map pages nor crosses an interval's end;
// what does not fit moves to the next interval and leaves a gap. The size must fit in one interval
// after its maps, or the loop would not end.
uint64_t FileLayoutModel::allocate(uint64_t size, uint64_t align)
{
    if (pos_ == 0) pos_ = kFirstInterval;
    for (;;) {
        uint64_t p = alignUp(pos_, align);
        const uint64_t k = (p - kFirstInterval) / kIntervalSize;
        const uint64_t first = intervalStart(k) + kPageSize * mapPageCount(k);
        if (p < first) p = alignUp(first, align);
        if (p + size <= intervalStart(k + 1)) {
            pos_ = p + size;
            return p;
        }
        pos_ = intervalStart(k + 1);
    }
}

void FileLayoutModel::addBlock(uint64_t cb)
{
    cb = std::clamp<uint64_t>(cb, 1, kMaxBlockData);
    // 420 bytes plus the trailer are 436, which take 448 in the file.
    allocate(alignUp(cb + kTrailerSize, 64), 64);
    ++blocks_;
}

void FileLayoutModel::addDataTree(uint64_t bytes)
{
    if (bytes == 0) return;
    // 20000 bytes make two full blocks and one of 3648, with an index block of 32 bytes above
    // them.
    const uint64_t leaves = ceilDiv(bytes, kMaxBlockData);
    for (uint64_t i = 0; i + 1 < leaves; ++i) addBlock(kMaxBlockData);
    addBlock(bytes - (leaves - 1) * kMaxBlockData);
    if (leaves == 1) return;
    const uint64_t xblocks = ceilDiv(leaves, kXBlockFanout);
    for (uint64_t i = 0; i < xblocks; ++i) {
        const uint64_t children = std::min(kXBlockFanout, leaves - i * kXBlockFanout);
        addBlock(8 + 8 * children);
    }
    if (xblocks > 1) addBlock(8 + 8 * xblocks);
}

void FileLayoutModel::addHeap(uint64_t bytes)
{
    if (bytes == 0) return;
    const uint64_t blocks = ceilDiv(bytes, kHeapBlockData);
    // Spreads the bytes evenly: 20000 become three blocks of 6667, not two full ones and a rest.
    for (uint64_t i = 0; i < blocks; ++i) addBlock(ceilDiv(bytes, blocks));
    if (blocks > 1) addBlock(8 + 8 * blocks);
}

uint64_t FileLayoutModel::fileSize() const
{
    FileLayoutModel end = *this;
    const uint64_t pages = treePages(nodes_, 15) + treePages(blocks_, 20);
    uint64_t last = end.pos_ == 0 ? kFirstInterval : end.pos_;
    for (uint64_t i = 0; i < pages; ++i) last = end.allocate(kPageSize, kPageSize);
    // last is the start of the final page, not its end, so a page that exactly fills its interval
    // does not add another one.
    const uint64_t k = (last - kFirstInterval) / kIntervalSize;
    return intervalStart(k + 1);
}

} // namespace pst
