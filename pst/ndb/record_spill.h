#pragma once
// Fixed-size index records (each starting with a little-endian 8-byte key)
// gathered in memory and, past a limit, moved to a scratch file in runs, so
// that a file with millions of nodes and blocks is written in bounded memory.
// In sorted mode each run is sorted by key when it is moved and the records
// come back in key order by merging the runs; otherwise they come back in the
// order they were added, and the newest can be taken back.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/io/spill_file.h"

namespace pst {

class RecordSpill {
public:
    RecordSpill(std::shared_ptr<const HeldFolder> folder, size_t recordSize, size_t recordsInMemory, bool sorted);

    void add(ByteView record);
    uint64_t count() const { return spilled_ + memory_.size() / recordSize_; }
    // Unsorted mode: removes the records from index keep on, newest first,
    // passing each to removed.
    void truncate(uint64_t keep, const std::function<void(ByteView)>& removed);
    // Passes every record to f (in key order when sorted), then forgets them.
    void drain(const std::function<void(ByteView)>& f);
    // Throws the error that spoiled the scratch file, if one did.
    void checkScratch() const { file_.check(); }

private:
    void spill();
    void sortMemory();
    void readSequential(const std::function<void(ByteView)>& f);
    void merge(const std::function<void(ByteView)>& f);
    uint64_t readKey(size_t record) const;

    SpillFile file_;
    size_t recordSize_;
    size_t recordsInMemory_;
    bool sorted_;
    Bytes memory_;
    uint64_t spilled_ = 0;
    std::vector<uint64_t> runEnds_;  // record index after each run in the file
};

} // namespace pst
