#include "pst/ltp/table_context_writer.h"

#include <algorithm>
#include <unordered_map>

#include "pst/io/error.h"
#include "pst/ndb/data_tree_writer.h"
#include "pst/ltp/heap_builder.h"

namespace pst {
namespace {

constexpr uint32_t kRowIdTag = 0x67F20003;
constexpr uint32_t kRowVersionTag = 0x67F30003;

uint8_t cellWidth(uint16_t type)
{
    switch (type) {
    case PropType::Int64: case PropType::Float64: case PropType::Currency:
    case PropType::FloatingTime: case PropType::Time: return 8;
    case PropType::Int16: return 2;
    case PropType::Boolean: return 1;
    default: return 4;
    }
}

// Cells of these types hold their value in the row itself.
bool valueInRow(uint16_t type)
{
    return type == PropType::Int16 || type == PropType::Int32 || type == PropType::Float32 ||
           type == PropType::ErrorCode || type == PropType::Boolean || cellWidth(type) == 8;
}

} // namespace

TableRow::TableRow(uint32_t id, const PropertyList& values) : rowId(id)
{
    for (const Property& p : values) add(p);
}

void TableRow::add(const Property& p)
{
    if (p.stream) return;
    appendU32(cells, p.tag);
    appendU32(cells, static_cast<uint32_t>(p.value.size()));
    appendBytes(cells, p.value);
}

TableLayout TableLayout::fromTags(const std::vector<uint32_t>& tags)
{
    TableLayout t;
    std::vector<uint32_t> all{kRowIdTag, kRowVersionTag};
    for (uint32_t tag : tags)
        if (tag != kRowIdTag && tag != kRowVersionTag && std::find(all.begin(), all.end(), tag) == all.end())
            all.push_back(tag);
    if (all.size() > 255) all.resize(255);
    for (size_t i = 0; i < all.size(); ++i)
        t.columns_.push_back({all[i], 0, cellWidth(tagType(all[i])), static_cast<uint8_t>(i)});
    uint16_t off = 0;
    for (auto& c : t.columns_)
        if (c.cb >= 4) { c.ib = off; off += c.cb; }
    t.end4_ = off;
    for (auto& c : t.columns_)
        if (c.cb == 2) { c.ib = off; off += 2; }
    t.end2_ = off;
    for (auto& c : t.columns_)
        if (c.cb == 1) { c.ib = off; off += 1; }
    t.end1_ = off;
    t.rowSize_ = static_cast<uint16_t>(off + (all.size() + 7) / 8);
    return t;
}

std::vector<uint32_t> TableLayout::tags() const
{
    std::vector<uint32_t> out;
    for (auto& c : columns_) out.push_back(c.tag);
    return out;
}

WrittenNode writeTableContext(NdbWriter& ndb, const TableLayout& layout, const std::vector<TableRow>& rows,
                              uint32_t& rowVersion)
{
    HeapBuilder heap(0x7C);
    const auto& cols = layout.columns();
    uint32_t indexHeader = heap.allocate(Bytes(8));
    uint32_t info = heap.allocate(Bytes(22 + 8 * cols.size()));
    heap.setUserRoot(info);

    std::vector<SubnodeEntry> subnodes;
    uint64_t subnodeBytes = 0;
    std::unordered_map<uint32_t, size_t> columnOf;
    for (size_t i = 0; i < cols.size(); ++i) columnOf[cols[i].tag] = i;

    // Rows, with variable-size values placed on the heap (or in subnodes).
    const size_t rowSize = layout.rowSize();
    const size_t cebOffset = layout.end1();
    Bytes matrix;
    bool matrixInHeap = rows.size() * rowSize <= kMaxHeapAllocation;
    DataTreeWriter matrixData(ndb);
    const size_t rowsPerBlock = kMaxBlockData / rowSize;
    Bytes row(rowSize);
    std::vector<Bytes> indexRecords;
    indexRecords.reserve(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::fill(row.begin(), row.end(), 0);
        auto setBit = [&](uint8_t bit) { row[cebOffset + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8)); };
        putU32(row, 0, rows[r].rowId);
        putU32(row, 4, ++rowVersion);
        setBit(0);
        setBit(1);
        rows[r].forEachCell([&](uint32_t tag, ByteView value) {
            auto it = columnOf.find(tag);
            if (it == columnOf.end() || it->second < 2) return;
            const TableColumn& c = cols[it->second];
            uint16_t type = tagType(c.tag);
            if (valueInRow(type)) {
                if (value.size() != fixedTypeSize(type)) return;
                std::copy(value.begin(), value.end(), row.begin() + c.ib);
            } else if (value.empty()) {
                putU32(row, c.ib, 0);
            } else if (value.size() <= kMaxHeapAllocation) {
                putU32(row, c.ib, heap.allocate(value));
            } else {
                DataTreeWriter data(ndb);
                data.append(value);
                SubnodeEntry e;
                e.nid = ndb.allocateNid(NidType::Ltp);
                e.bidData = data.finish();
                subnodes.push_back(e);
                subnodeBytes += data.size();
                putU32(row, c.ib, e.nid);
            }
            setBit(c.iBit);
        });
        if (matrixInHeap) {
            appendBytes(matrix, row);
        } else {
            matrixData.append(row);
            // Each block of a row matrix holds whole rows; all but the last are full.
            if ((r + 1) % rowsPerBlock == 0 && r + 1 < rows.size()) matrixData.appendZeros(kMaxBlockData - rowsPerBlock * rowSize);
        }
        Bytes rec;
        appendU32(rec, rows[r].rowId);
        appendU32(rec, static_cast<uint32_t>(r));
        indexRecords.push_back(std::move(rec));
    }

    uint32_t hnidRows = 0;
    if (!rows.empty()) {
        if (matrixInHeap) {
            hnidRows = heap.allocate(matrix);
        } else {
            SubnodeEntry e;
            e.nid = ndb.allocateNid(NidType::Ltp);
            subnodeBytes += matrixData.size();
            e.bidData = matrixData.finish();
            subnodes.push_back(e);
            hnidRows = e.nid;
        }
    }
    std::sort(indexRecords.begin(), indexRecords.end(),
              [](const Bytes& a, const Bytes& b) { return readU32(a, 0) < readU32(b, 0); });
    for (size_t i = 1; i < indexRecords.size(); ++i)
        if (readU32(indexRecords[i], 0) == readU32(indexRecords[i - 1], 0))
            throw std::invalid_argument("two table rows with id " + hex(readU32(indexRecords[i], 0)));
    buildBth(heap, indexHeader, 4, 4, indexRecords);

    Bytes ti;
    appendU8(ti, 0x7C);
    appendU8(ti, static_cast<uint8_t>(cols.size()));
    appendU16(ti, layout.end4());
    appendU16(ti, layout.end2());
    appendU16(ti, layout.end1());
    appendU16(ti, layout.rowSize());
    appendU32(ti, indexHeader);
    appendU32(ti, hnidRows);
    appendU32(ti, 0);
    std::vector<TableColumn> sorted = cols;
    std::sort(sorted.begin(), sorted.end(), [](const TableColumn& a, const TableColumn& b) { return a.tag < b.tag; });
    for (const TableColumn& c : sorted) {
        appendU32(ti, c.tag);
        appendU16(ti, c.ib);
        appendU8(ti, c.cb);
        appendU8(ti, c.iBit);
    }
    heap.patch(info, ti);

    WrittenNode w = writeBlocks(ndb, heap.blocks());
    w.bidSub = writeSubnodeTree(ndb, subnodes);
    w.externalBytes += subnodeBytes;
    return w;
}

namespace TableTemplates {

const std::vector<uint32_t>& hierarchy()
{
    static const std::vector<uint32_t> t = {0x3001001F, 0x36020003, 0x36030003, 0x360A000B, 0x0E300102, 0x0E330014,
                                            0x0E340102, 0x0E380003, 0x3613001F, 0x66350003, 0x66360003};
    return t;
}
const std::vector<uint32_t>& contents()
{
    static const std::vector<uint32_t> t = {
        0x0E170003, 0x001A001F, 0x0E070003, 0x00170003, 0x0042001F, 0x0037001F, 0x0E060040,
        0x00390040, 0x0E080003, 0x0E04001F, 0x0E03001F, 0x0057000B, 0x0058000B, 0x00360003,
        0x10970003, 0x0070001F, 0x00710102, 0x30130102, 0x65C60003, 0x30080040, 0x0E300102,
        0x0E330014, 0x0E340102, 0x0E3D0102, 0x0E3C0102, 0x0E380003};
    return t;
}
const std::vector<uint32_t>& assocContents()
{
    static const std::vector<uint32_t> t = {0x0E170003, 0x001A001F, 0x0E070003, 0x3001001F, 0x70030003,
                                            0x70040102, 0x70050102, 0x7006001F, 0x70070003, 0x6800001F,
                                            0x6803000B, 0x68051003, 0x682F001F};
    return t;
}
const std::vector<uint32_t>& searchContents()
{
    static const std::vector<uint32_t> t = {0x67F10003, 0x0E05001F, 0x0E170003, 0x001A001F, 0x0E070003,
                                            0x00170003, 0x0042001F, 0x0037001F, 0x0E060040, 0x0E080003,
                                            0x0E04001F, 0x0E03001F, 0x0057000B, 0x0058000B, 0x00360003,
                                            0x0E2A000B, 0x30080040};
    return t;
}
const std::vector<uint32_t>& recipients()
{
    static const std::vector<uint32_t> t = {0x0E0F000B, 0x3002001F, 0x3003001F, 0x0FFF0102, 0x3001001F, 0x0C150003,
                                            0x300B0102, 0x0FF90102, 0x0FFE0003, 0x39000003, 0x3A40000B, 0x39FF001F};
    return t;
}
const std::vector<uint32_t>& attachments()
{
    static const std::vector<uint32_t> t = {0x370B0003, 0x0E200003, 0x37050003, 0x3704001F};
    return t;
}

} // namespace TableTemplates
} // namespace pst
