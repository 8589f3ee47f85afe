#pragma once
// Table context: rows of fixed-size cells (hierarchy, contents, recipient and
// attachment tables). The row matrix is read a block at a time, as rows are asked for.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pst/ltp/property.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/tc_column.h"

namespace pst {

class TableContext {
public:
    explicit TableContext(Node node);
    const std::vector<TcColumn>& columns() const { return columns_; }
    size_t rowCount() const { return rowCount_; }
    size_t rowSize() const { return rowSize_; }
    // The raw bytes of one row.
    Bytes rowBytes(size_t row) const;
    uint32_t rowId(size_t row) const;
    // Row ids of every row, in stored order.
    std::vector<uint32_t> rowIds() const;
    // The cells of one row that exist (their bit is set), as properties.
    PropertyList row(size_t row) const;
    // The position of the row with this row id, through the row index.
    std::optional<size_t> findRow(uint32_t id) const;
    const Heap& heap() const { return heap_; }

private:
    // One row's bytes in place; valid until the next call.
    ByteView rowView(size_t row) const;
    Heap heap_;
    std::vector<TcColumn> columns_;
    size_t rowSize_ = 0;
    size_t cebOffset_ = 0;
    size_t rowCount_ = 0;
    size_t rowsPerBlock_ = 0;
    uint32_t hidRowIndex_ = 0;
    HeapBytes inlineRows_;              // matrix held in the heap
    std::shared_ptr<DataTree> rows_;    // matrix held in a subnode
    mutable BlockData rowBlock_;        // the matrix block rows were last read from
    mutable size_t rowBlockIndex_ = 0;
};

} // namespace pst
