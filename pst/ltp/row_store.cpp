#include "pst/ltp/row_store.h"

#include <algorithm>

#include "pst/io/error.h"

namespace pst {
namespace {

// Bytes read back from the scratch file at a time.
constexpr uint64_t kReadChunk = 1u << 20;
// A store's first buffer; it doubles from there up to the pool's budget.
constexpr size_t kFirstBuffer = 4u << 10;

} // namespace

void RowSpillPool::spillAll()
{
    for (RowStore* s : stores_) s->spill();
}

RowStore::RowStore(RowSpillPool& pool) : pool_(pool) { pool_.stores_.push_back(this); }

RowStore::~RowStore()
{
    pool_.inMemory_ -= accounted_;
    std::erase(pool_.stores_, this);
}

// The pool counts what the stores hold allocated, not what they use, and a
// store grows its buffer only after the pool has room for the new one: a
// doubling vector would otherwise reach twice the budget and briefly hold
// both its old and new buffers.
void RowStore::reserveFor(size_t rowBytes)
{
    const size_t needed = memory_.size() + rowBytes;
    if (needed <= memory_.capacity()) return;
    auto grown = [&] { return std::max(memory_.size() + rowBytes, std::min(std::max(2 * memory_.capacity(), kFirstBuffer), pool_.budget_)); };
    if (pool_.inMemory_ - accounted_ + grown() > pool_.budget_) pool_.spillAll();
    const size_t capacity = grown();
    memory_.reserve(capacity);
    pool_.inMemory_ += memory_.capacity() - accounted_;
    accounted_ = memory_.capacity();
}

void RowStore::add(const TableRow& row)
{
    reserveFor(8 + row.cells.size());
    appendU32(memory_, row.rowId);
    appendU32(memory_, static_cast<uint32_t>(row.cells.size()));
    appendBytes(memory_, row.cells);
    ++count_;
}

void RowStore::spill()
{
    if (memory_.empty()) return;
    uint64_t at = pool_.file_.append(memory_);
    if (!spilled_.empty() && spilled_.back().first + spilled_.back().second == at)
        spilled_.back().second += memory_.size();
    else
        spilled_.emplace_back(at, memory_.size());
    Bytes().swap(memory_);
    pool_.inMemory_ -= accounted_;
    accounted_ = 0;
}

void RowStore::parse(ByteView rows, TableRow& scratch, const std::function<void(const TableRow&)>& f)
{
    for (size_t at = 0; at < rows.size();) {
        scratch.rowId = readU32(rows, at);
        uint32_t size = readU32(rows, at + 4);
        if (size > rows.size() - at - 8) throw IoError("the scratch file of table rows read back damaged");
        scratch.cells.assign(rows.begin() + static_cast<std::ptrdiff_t>(at + 8),
                             rows.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        f(scratch);
        at += 8 + size;
    }
}

void RowStore::forEach(const std::function<void(const TableRow&)>& f) const
{
    TableRow scratch;
    Bytes buffer;
    for (auto [offset, size] : spilled_) {
        // Read whole rows: a chunk ends where the last row that fits in it ends.
        uint64_t end = offset + size;
        while (offset < end) {
            buffer.resize(static_cast<size_t>(std::min(kReadChunk, end - offset)));
            pool_.file_.readAt(offset, buffer);
            size_t whole = 0;
            while (whole + 8 <= buffer.size() && readU32(buffer, whole + 4) <= buffer.size() - whole - 8)
                whole += 8 + readU32(buffer, whole + 4);
            if (whole == 0) {
                // One row larger than a chunk.
                if (buffer.size() < 8) throw IoError("the scratch file of table rows read back damaged");
                buffer.resize(8 + static_cast<size_t>(readU32(buffer, 4)));
                if (offset + buffer.size() > end) throw IoError("the scratch file of table rows read back damaged");
                pool_.file_.readAt(offset, buffer);
                whole = buffer.size();
            }
            parse(ByteView(buffer.data(), whole), scratch, f);
            offset += whole;
        }
    }
    parse(memory_, scratch, f);
}

} // namespace pst
