#pragma once
// Rows of the tables a writer fills during a whole run (a folder's contents),
// kept serialised: in memory up to a budget shared by every store of a pool,
// and beyond it in one scratch file. When the pool goes over its budget, every
// store moves what it holds to the file, so memory stays bounded however many
// rows and tables there are.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pst/io/spill_file.h"
#include "pst/ltp/table_context_writer.h"

namespace pst {

class RowStore;

class RowSpillPool {
public:
    RowSpillPool(std::shared_ptr<const HeldFolder> folder, size_t bytesInMemory) : file_(std::move(folder)), budget_(bytesInMemory) {}
    RowSpillPool(const RowSpillPool&) = delete;
    RowSpillPool& operator=(const RowSpillPool&) = delete;
    // Throws the error that spoiled the scratch file, if one did.
    void checkScratch() const { file_.check(); }

private:
    friend class RowStore;
    void spillAll();
    SpillFile file_;
    size_t budget_;
    size_t inMemory_ = 0;  // bytes the stores hold allocated
    std::vector<RowStore*> stores_;
};

class RowStore : public TableRows {
public:
    explicit RowStore(RowSpillPool& pool);
    ~RowStore() override;
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    void add(const TableRow& row);
    uint64_t count() const override { return count_; }
    void forEach(const std::function<void(const TableRow&)>& f) const override;

private:
    friend class RowSpillPool;
    void spill();
    void reserveFor(size_t rowBytes);
    static void parse(ByteView rows, TableRow& scratch, const std::function<void(const TableRow&)>& f);

    RowSpillPool& pool_;
    Bytes memory_;  // rows not yet spilled: row id, cell bytes, cells
    size_t accounted_ = 0;  // memory_'s capacity as the pool counts it
    std::vector<std::pair<uint64_t, uint64_t>> spilled_;  // offset and size of each run in the file
    uint64_t count_ = 0;
};

} // namespace pst
