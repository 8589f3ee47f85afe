#include "pst/ltp/row_store.h"

#include <algorithm>

#include "pst/io/error.h"

namespace pst {
namespace {

// Bytes read back from the scratch file at a time.
constexpr uint64_t kReadChunk = 1u << 20;

} // namespace

void RowSpillPool::grew(size_t bytes)
{
    inMemory_ += bytes;
    if (inMemory_ <= budget_) return;
    for (RowStore* s : stores_) s->spill();
}

RowStore::RowStore(RowSpillPool& pool) : pool_(pool) { pool_.stores_.push_back(this); }

RowStore::~RowStore()
{
    pool_.inMemory_ -= memory_.size();
    std::erase(pool_.stores_, this);
}

void RowStore::add(const TableRow& row)
{
    size_t before = memory_.size();
    appendU32(memory_, row.rowId);
    appendU32(memory_, static_cast<uint32_t>(row.cells.size()));
    appendBytes(memory_, row.cells);
    ++count_;
    pool_.grew(memory_.size() - before);
}

void RowStore::spill()
{
    if (memory_.empty()) return;
    uint64_t at = pool_.file_.append(memory_);
    if (!spilled_.empty() && spilled_.back().first + spilled_.back().second == at)
        spilled_.back().second += memory_.size();
    else
        spilled_.emplace_back(at, memory_.size());
    pool_.inMemory_ -= memory_.size();
    memory_.clear();
    memory_.shrink_to_fit();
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
