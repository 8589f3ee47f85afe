/*
 * Packs rows into a table context node and writes it out. TableLayout fixes where the cell of a
 * column lies in a row; writeTableContext then drives a TableBuild, which reserves its header
 * records on the heap, takes the rows one by one through addRow, and is closed by finish. The row
 * count has to be known before the first row, because it decides whether the row matrix goes on
 * the heap or into a subnode. The row index is collected while rows pass and is sorted and written
 * at the end.
 */
#include "pst/ltp/table_context_writer.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "pst/io/error.h"
#include "pst/ndb/data_tree_writer.h"
#include "pst/ltp/format.h"
#include "pst/ltp/streamed_heap.h"

namespace pst {
namespace {

// fromTags puts these two at indexes 0 and 1, which lets addRow write them at fixed offsets and
// bits.
constexpr uint32_t kRowIdTag = 0x67F20003;
constexpr uint32_t kRowVersionTag = 0x67F30003;

// Types not listed get 4 bytes: either the value itself or a 4-byte heap or subnode id that leads
// to it. valueInRow tells the two apart.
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
    // A width of 8 proves that the value is in the row, but a width of 4 does not, so the 4-byte
    // types are named one by one.
    return type == PropType::Int16 || type == PropType::Int32 || type == PropType::Float32 ||
           type == PropType::ErrorCode || type == PropType::Boolean || cellWidth(type) == 8;
}

} // namespace

TableRow::TableRow(uint32_t id, const PropertyList& values) : rowId(id)
{
    // Adds up the packed size first so that cells is allocated once. Streamed properties count as
    // 0 because add() drops them.
    size_t bytes = 0;
    for (const Property& p : values) bytes += p.stream ? 0 : 8 + p.value.size();
    cells.reserve(bytes);
    for (const Property& p : values) add(p);
}

void TableRow::add(const Property& p)
{
    // A streamed value leaves no entry, so its bit in the row stays clear and the cell reads as
    // absent.
    if (p.stream) return;
    add(p.tag, p.value);
}

void TableRow::add(uint32_t tag, ByteView value)
{
    // forEachCell relies on this order: tag, size, then the value without padding. A 4-byte value
    // takes 12 bytes.
    appendU32(cells, tag);
    appendU32(cells, static_cast<uint32_t>(value.size()));
    appendBytes(cells, value);
}

// Gives out offsets in three passes by cell width, while bit numbers follow the order of the tags.
// With one 4-byte, one 8-byte and one boolean column after the two fixed ones, offsets are 0, 4,
// 8, 12 and 20; end4 and end2 are 20, end1 is 21, and one bitmap byte makes the row 22 bytes.
TableLayout TableLayout::fromTags(const std::vector<uint32_t>& tags)
{
    TableLayout t;
    std::vector<uint32_t> all;
    all.reserve(tags.size() + 2);
    all.push_back(kRowIdTag);
    all.push_back(kRowVersionTag);
    // Repeated tags keep their first position. The lookup through byTag_ needs distinct tags.
    for (uint32_t tag : tags)
        if (tag != kRowIdTag && tag != kRowVersionTag && std::find(all.begin(), all.end(), tag) == all.end())
            all.push_back(tag);
    // The column count and the bit numbers are stored in one byte each. Tags past the 255th get no
    // column, and addRow skips their values.
    if (all.size() > 255) all.resize(255);
    t.columns_.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        t.columns_.push_back({all[i], 0, cellWidth(tagType(all[i])), static_cast<uint8_t>(i)});
    uint16_t off = 0;
    // The row id and version are the first columns of this group, so they land at offsets 0 and 4.
    for (auto& c : t.columns_)
        if (c.cb >= 4) { c.ib = off; off += c.cb; }
    t.end4_ = off;
    for (auto& c : t.columns_)
        if (c.cb == 2) { c.ib = off; off += 2; }
    t.end2_ = off;
    for (auto& c : t.columns_)
        if (c.cb == 1) { c.ib = off; off += 1; }
    t.end1_ = off;
    // The bitmap takes one bit a column, rounded up to whole bytes: 28 columns need 4.
    t.rowSize_ = static_cast<uint16_t>(off + (all.size() + 7) / 8);
    t.byTag_.reserve(t.columns_.size());
    for (size_t i = 0; i < t.columns_.size(); ++i) t.byTag_.emplace_back(t.columns_[i].tag, i);
    // addRow searches this list by halves, and tableInfo writes the descriptors in its order.
    std::sort(t.byTag_.begin(), t.byTag_.end());  // tags are distinct
    t.tags_ = std::move(all);
    return t;
}

namespace {

// One table being written: its heap, the subnodes of values too large for
// the heap, and the row matrix (on the heap when small, else in a subnode).
class TableBuild {
public:
    // The matrix goes on the heap if all rows together fit in one heap allocation. Both layout and
    // ndb are kept by reference and must outlive the build.
    TableBuild(NdbWriter& ndb, const TableLayout& layout, uint64_t rowCount)
        : ndb_(ndb), layout_(layout), heap_(ndb, HeapSig::Table), matrixData_(ndb), row_(layout.rowSize()),
          matrixInHeap_(rowCount * layout.rowSize() <= kMaxHeapAllocation), rowCount_(rowCount)
    {
        const auto& cols = layout.columns();
        // Both are filled in by finish().
        static const std::array<uint8_t, kTcInfoFixedSize + kTcColumnSize * 255> kZeros{};
        indexHeader_ = heap_.allocate(ByteView(kZeros.data(), 8));
        // Reserved at its final size, 22 bytes plus 8 a column, which is exactly what tableInfo
        // produces for the later patch.
        info_ = heap_.allocate(ByteView(kZeros.data(), kTcInfoFixedSize + kTcColumnSize * cols.size()));
        heap_.setUserRoot(info_);
        indexRecords_.reserve(static_cast<size_t>(rowCount));
        if (matrixInHeap_) matrix_.reserve(static_cast<size_t>(rowCount) * layout.rowSize());
    }

    void addRow(const TableRow& source, uint32_t version);
    WrittenNode finish();

private:
    void putCell(const TableColumn& c, ByteView value);
    // Bit 0 is the highest bit of the first bitmap byte. Bit 10 is in byte 1 with mask 0x20.
    void setBit(uint8_t bit) { row_[layout_.end1() + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8)); }
    Bytes tableInfo(uint32_t hnidRows) const;

    NdbWriter& ndb_;
    const TableLayout& layout_;
    StreamedHeap heap_;
    DataTreeWriter matrixData_;
    // Filled when matrixInHeap_ is set; otherwise the rows go to matrixData_ as they come.
    Bytes matrix_;
    Bytes row_;
    bool matrixInHeap_;
    uint64_t rowCount_;
    uint64_t rowsDone_ = 0;
    uint32_t indexHeader_ = 0, info_ = 0;
    std::vector<SubnodeEntry> subnodes_;
    uint64_t subnodeBytes_ = 0;
    std::vector<uint64_t> indexRecords_;  // row id << 32 | row index
};

// Stores a value in the row itself, on the heap or in a subnode, and sets the existence bit last,
// so a rejected value leaves the cell absent.
void TableBuild::putCell(const TableColumn& c, ByteView value)
{
    uint16_t type = tagType(c.tag);
    if (valueInRow(type)) {
        // A value of the wrong size would spill into the next cell or leave this one half filled.
        if (value.size() != fixedTypeSize(type)) return;
        std::copy(value.begin(), value.end(), row_.begin() + c.ib);
    } else if (value.empty()) {
        // A zero reference with the bit set means present but empty, which differs from an absent
        // cell.
        putU32(row_, c.ib, 0);
    } else if (value.size() <= kMaxHeapAllocation) {
        putU32(row_, c.ib, heap_.allocate(value));
    } else {
        DataTreeWriter data(ndb_);
        data.append(value);
        SubnodeEntry e;
        e.nid = ndb_.allocateNid(NidType::Ltp);
        e.bidData = data.finish();
        subnodes_.push_back(e);
        subnodeBytes_ += data.size();
        putU32(row_, c.ib, e.nid);
    }
    setBit(c.iBit);
}

// Variable-size values go on the heap (or in subnodes) as the row is packed.
void TableBuild::addRow(const TableRow& source, uint32_t version)
{
    if (rowsDone_ == rowCount_) throw std::logic_error("a table has more rows than it announced");
    // row_ is reused, so cells and bits of the previous row must be cleared first.
    std::fill(row_.begin(), row_.end(), 0);
    putU32(row_, 0, source.rowId);
    putU32(row_, 4, version);
    setBit(0);
    setBit(1);
    const auto& cols = layout_.columns();
    source.forEachCell([&](uint32_t tag, ByteView value) {
        const auto& byTag = layout_.byTag();
        auto it = std::lower_bound(byTag.begin(), byTag.end(), tag,
                                   [](const auto& c, uint32_t t) { return c.first < t; });
        if (it == byTag.end() || it->first != tag) return;
        // Indexes 0 and 1 are the row id and version written above; values supplied for those tags
        // are ignored.
        if (it->second >= 2) putCell(cols[it->second], value);
    });
    if (matrixInHeap_) {
        appendBytes(matrix_, row_);
    } else {
        matrixData_.append(row_);
        // Each block of a row matrix holds whole rows; all but the last are full.
        const size_t rowsPerBlock = kMaxBlockData / row_.size();
        // A 100-byte row fits 81 times into 8176 bytes, so 76 zeros follow rows 81, 162 and so on.
        // Nothing is added after the last row.
        if ((rowsDone_ + 1) % rowsPerBlock == 0 && rowsDone_ + 1 < rowCount_)
            matrixData_.appendZeros(kMaxBlockData - rowsPerBlock * row_.size());
    }
    // With the id in the high half, a plain sort orders the records by row id.
    indexRecords_.push_back(static_cast<uint64_t>(source.rowId) << 32 | static_cast<uint32_t>(rowsDone_));
    ++rowsDone_;
}

Bytes TableBuild::tableInfo(uint32_t hnidRows) const
{
    Bytes ti;
    ti.reserve(kTcInfoFixedSize + kTcColumnSize * layout_.columns().size());
    appendU8(ti, HeapSig::Table);
    appendU8(ti, static_cast<uint8_t>(layout_.columns().size()));
    appendU16(ti, layout_.end4());
    appendU16(ti, layout_.end2());
    appendU16(ti, layout_.end1());
    appendU16(ti, layout_.rowSize());
    appendU32(ti, indexHeader_);
    appendU32(ti, hnidRows);
    appendU32(ti, 0);
    // Descriptors go out in tag order, yet each keeps the bit number it got from its place in the
    // layout.
    for (const auto& [tag, index] : layout_.byTag()) appendTcColumn(ti, layout_.columns()[index]);
    return ti;
}

// Needs exactly the announced number of rows. The matrix and the row index must be on the heap
// before heap_.finish(), and the info record is patched once the matrix's id is known. An empty
// table keeps 0 as that id.
WrittenNode TableBuild::finish()
{
    if (rowsDone_ != rowCount_) throw std::logic_error("a table has fewer rows than it announced");
    uint32_t hnidRows = 0;
    if (rowCount_ > 0) {
        if (matrixInHeap_) {
            hnidRows = heap_.allocate(matrix_);
        } else {
            SubnodeEntry e;
            e.nid = ndb_.allocateNid(NidType::Ltp);
            subnodeBytes_ += matrixData_.size();
            e.bidData = matrixData_.finish();
            subnodes_.push_back(e);
            hnidRows = e.nid;
        }
    }
    std::sort(indexRecords_.begin(), indexRecords_.end());
    // After the sort equal ids are neighbours, so comparing adjacent records finds any duplicate.
    for (size_t i = 1; i < indexRecords_.size(); ++i)
        if (indexRecords_[i] >> 32 == indexRecords_[i - 1] >> 32)
            throw std::invalid_argument("two table rows with id " + hex(indexRecords_[i] >> 32));
    buildBth44(heap_, indexHeader_, indexRecords_);
    heap_.patch(info_, tableInfo(hnidRows));

    WrittenNode w = heap_.finish();
    w.bidSub = writeSubnodeTree(ndb_, std::move(subnodes_));
    w.externalBytes += subnodeBytes_;
    return w;
}

// Refers to the caller's vector without copying it, so the vector must live until the table is
// written.
class VectorRows : public TableRows {
public:
    explicit VectorRows(const std::vector<TableRow>& rows) : rows_(rows) {}
    uint64_t count() const override { return rows_.size(); }
    void forEach(const std::function<void(const TableRow&)>& f) const override
    {
        for (const TableRow& r : rows_) f(r);
    }

private:
    const std::vector<TableRow>& rows_;
};

} // namespace

WrittenNode writeTableContext(NdbWriter& ndb, const TableLayout& layout, const TableRows& rows,
                              uint32_t& rowVersion)
{
    TableBuild table(ndb, layout, rows.count());
    // The counter is raised before use: if it stands at 7, the first row gets 8, and the caller is
    // left with the last version given out.
    rows.forEach([&](const TableRow& row) { table.addRow(row, ++rowVersion); });
    return table.finish();
}

WrittenNode writeTableContext(NdbWriter& ndb, const TableLayout& layout, const std::vector<TableRow>& rows,
                              uint32_t& rowVersion)
{
    return writeTableContext(ndb, layout, VectorRows(rows), rowVersion);
}

namespace TableTemplates {

const std::vector<uint32_t>& hierarchy()
{
    static const std::vector<uint32_t> t = {0x3001001F, 0x36020003, 0x36030003, 0x360A000B, 0x0E300102, 0x0E330014,
                                            0x0E340102, 0x0E380003, 0x3613001F, 0x66350003, 0x66360003};
    return t;
}
// These 26 tags and the two fixed columns make 28. isContentsColumn in the file layout model
// searches this same list, so a change here also changes the size prediction.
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
