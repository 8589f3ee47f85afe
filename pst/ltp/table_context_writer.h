#pragma once
// Table contexts: column layouts as Outlook lays them out, rows kept as the
// values of their columns, and the writer that turns them into a node.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "pst/ltp/property.h"
#include "pst/ltp/tc_column.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {

using TableColumn = TcColumn;

class TableLayout {
public:
    // Row id and row version first, then tags in bit order; cells are placed
    // in Outlook's groups: 4- and 8-byte cells, 2-byte cells, booleans, bitmap.
    static TableLayout fromTags(const std::vector<uint32_t>& tagsAfterRowIdAndVersion);
    const std::vector<TableColumn>& columns() const { return columns_; }
    // Each column's tag and its index in columns(), in tag order.
    const std::vector<std::pair<uint32_t, size_t>>& byTag() const { return byTag_; }
    // The columns' tags, in bit order.
    const std::vector<uint32_t>& tags() const { return tags_; }
    uint16_t end4() const { return end4_; }
    uint16_t end2() const { return end2_; }
    uint16_t end1() const { return end1_; }
    uint16_t rowSize() const { return rowSize_; }

private:
    std::vector<TableColumn> columns_;  // in bit order
    std::vector<uint32_t> tags_;
    std::vector<std::pair<uint32_t, size_t>> byTag_;
    uint16_t end4_ = 0, end2_ = 0, end1_ = 0, rowSize_ = 0;
};

// One row: its id and the values of some of the layout's columns, packed
// (tag, size, value) so that a folder's rows take little memory.
struct TableRow {
    uint32_t rowId = 0;
    Bytes cells;
    TableRow() = default;
    TableRow(uint32_t id, const PropertyList& values);
    void add(const Property& p);  // values held in memory only (no streams)
    void add(uint32_t tag, ByteView value);
    template <typename F> void forEachCell(F&& f) const
    {
        for (size_t at = 0; at + 8 <= cells.size();) {
            uint32_t tag = readU32(cells, at);
            uint32_t size = readU32(cells, at + 4);
            f(tag, ByteView(cells.data() + at + 8, size));
            at += 8 + size;
        }
    }
};

// Rows of a table, read once in order when the table is written.
class TableRows {
public:
    virtual ~TableRows() = default;
    virtual uint64_t count() const = 0;
    virtual void forEach(const std::function<void(const TableRow&)>& f) const = 0;
};

// Writes the table; rowVersion is a per-file counter advanced once per row.
// The heap goes to the file while it grows, so a table of any size takes
// little memory beyond 8 bytes per row for its row index.
WrittenNode writeTableContext(NdbWriter& ndb, const TableLayout& layout, const TableRows& rows,
                              uint32_t& rowVersion);
WrittenNode writeTableContext(NdbWriter& ndb, const TableLayout& layout, const std::vector<TableRow>& rows,
                              uint32_t& rowVersion);

// Outlook's column sets for new files (tags after row id and row version).
namespace TableTemplates {
const std::vector<uint32_t>& hierarchy();
const std::vector<uint32_t>& contents();
const std::vector<uint32_t>& assocContents();
const std::vector<uint32_t>& searchContents();
const std::vector<uint32_t>& recipients();
const std::vector<uint32_t>& attachments();
} // namespace TableTemplates

} // namespace pst
