#include "pst/ltp/table_context.h"

#include <algorithm>
#include <string>

#include "pst/ltp/bth.h"
#include "pst/ltp/property_context.h"

namespace pst {

TableContext::TableContext(Node node) : heap_(std::move(node))
{
    auto where = [&] { return heap_.describe() + ": table"; };
    if (heap_.clientSig() != HeapSig::Table)
        fail(ErrorCode::BadType, heap_.describe() + ": not a table context (client signature " + hex(heap_.clientSig()) + ")", heap_.place());
    const HeapBytes info = heap_.alloc(heap_.userRoot());
    if (info.size() < kTcInfoFixedSize || info[0] != HeapSig::Table) fail(ErrorCode::BadType, where() + " header is damaged", heap_.place());
    const size_t cCols = info[1];
    size_t end4 = readU16(info, 2), end2 = readU16(info, 4), end1 = readU16(info, 6), endBm = readU16(info, 8);
    uint32_t hnidRows = readU32(info, 14);
    hidRowIndex_ = readU32(info, 10);
    requireRange(info, kTcInfoFixedSize, cCols * kTcColumnSize, "table column descriptors", heap_.place());
    if (!(end4 <= end2 && end2 <= end1 && end1 <= endBm) || endBm == 0 || endBm - end1 < (cCols + 7) / 8)
        fail(ErrorCode::BadValue, where() + " row layout " + std::to_string(end4) + "/" + std::to_string(end2) + "/" + std::to_string(end1) + "/" + std::to_string(endBm) + " is invalid",
             heap_.place());
    rowSize_ = endBm;
    cebOffset_ = end1;
    columns_.reserve(cCols);
    for (size_t i = 0; i < cCols; ++i) {
        const TcColumn c = readTcColumn(info, i);
        if (size_t{c.ib} + c.cb > end1 || c.iBit >= cCols)
            fail(ErrorCode::OutOfRange, where() + " column " + hex(c.tag) + " lies outside the row", heap_.place());
        columns_.push_back(c);
    }

    if (hnidRows == 0) return;
    if ((hnidRows & 0x1F) == 0) {
        inlineRows_ = heap_.alloc(hnidRows);
        rowCount_ = inlineRows_.size() / rowSize_;
        rowsPerBlock_ = rowCount_ ? rowCount_ : 1;
        return;
    }
    rows_ = heap_.node().subnode(hnidRows).data();
    const size_t blocks = rows_->blockCount();
    if (blocks == 0) return;
    if (blocks == 1) {
        rowCount_ = static_cast<size_t>(rows_->size() / rowSize_);
        rowsPerBlock_ = std::max<size_t>(rowCount_, 1);
        return;
    }
    rowsPerBlock_ = rows_->blockSize(0) / rowSize_;
    if (rowsPerBlock_ == 0) fail(ErrorCode::Inconsistent, where() + " rows of " + std::to_string(rowSize_) + " bytes do not fit its blocks", heap_.place());
    rowCount_ = (blocks - 1) * rowsPerBlock_ + rows_->blockSize(blocks - 1) / rowSize_;
}

ByteView TableContext::rowView(size_t row) const
{
    if (row >= rowCount_) throw std::out_of_range(heap_.describe() + ": table has no row " + std::to_string(row));
    if (!rows_) return inlineRows_.view().subspan(row * rowSize_, rowSize_);
    size_t blockIndex = row / rowsPerBlock_;
    size_t off = (row % rowsPerBlock_) * rowSize_;
    // Reading rows in order loads each block once. Loading another block replaces rowBlock_, which
    // ends the life of views into the old one, and the cache is changed without a lock even though
    // the method is const.
    if (!rowBlock_.data() || rowBlockIndex_ != blockIndex) {
        rowBlock_ = rows_->block(blockIndex);
        rowBlockIndex_ = blockIndex;
    }
    return subView(rowBlock_.view(), off, rowSize_, "table row");
}

Bytes TableContext::rowBytes(size_t row) const
{
    ByteView v = rowView(row);
    return Bytes(v.begin(), v.end());
}

uint32_t TableContext::rowId(size_t row) const { return readU32(rowView(row), 0); }

std::vector<uint32_t> TableContext::rowIds() const
{
    std::vector<uint32_t> ids;
    ids.reserve(rowCount_);
    for (size_t i = 0; i < rowCount_; ++i) ids.push_back(rowId(i));
    return ids;
}

PropertyList TableContext::row(size_t index) const
{
    ByteView r = rowView(index);
    PropertyList out;
    out.reserve(columns_.size());
    for (const auto& c : columns_) {
        if (!(r[cebOffset_ + c.iBit / 8] & (0x80 >> (c.iBit % 8)))) continue;
        const uint16_t type = tagType(c.tag);
        const size_t width = fixedTypeSize(type);
        Property p;
        p.tag = c.tag;
        ByteView cell = r.subspan(c.ib, c.cb);
        if (width > 0 && width <= 8) {
            if (c.cb < width) continue;  // a cell too narrow for its type cannot be decoded
            p.value.assign(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(width));
            if (type == PropType::Boolean) p.value[0] = p.value[0] ? 1 : 0;
        } else if ((isVariableType(type) && type != PropType::Object) || width > 8) {
            if (c.cb != 4) continue;
            resolveHnid(heap_, readU32(cell, 0), p);
            if (!wellFormed(p)) continue;
            if (width > 8) {
                if (p.value.size() < width) fail(ErrorCode::OutOfRange, heap_.describe() + ": table cell " + hex(c.tag) + " is too short", heap_.place());
                p.value.resize(width);
            }
        } else {
            continue;
        }
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace pst

namespace pst {

std::optional<size_t> TableContext::findRow(uint32_t id) const
{
    if (rowCount_ == 0) return std::nullopt;
    BTreeOnHeap index(heap_, hidRowIndex_);
    // Row positions are 4 bytes wide in Unicode files and 2 in ANSI files.
    if (index.keySize() != 4 || (index.dataSize() != 4 && index.dataSize() != 2))
        fail(ErrorCode::BadValue, heap_.describe() + ": table row index has key/record sizes " + std::to_string(index.keySize()) + "/" + std::to_string(index.dataSize()),
             heap_.place());
    std::optional<size_t> found;
    if (auto data = index.find(id)) found = data->size() == 4 ? readU32(data->view(), 0) : readU16(data->view(), 0);
    if (found && *found >= rowCount_)
        fail(ErrorCode::OutOfRange, heap_.describe() + ": row index names row " + std::to_string(*found) + " of " + std::to_string(rowCount_), heap_.place());
    // An index entry that points at a row with another id is reported as an error, so a caller
    // does not get the wrong row.
    if (found && rowId(*found) != id) fail(ErrorCode::Inconsistent, heap_.describe() + ": row index and rows disagree about row " + hex(id), heap_.place());
    return found;
}

} // namespace pst
