#pragma once
// Fixed-size records sorted in bounded memory: gathered in memory up to a
// limit, then moved to an unnamed scratch file in sorted runs, and read back
// in order by merging the runs. The checker counts one record per block
// reference and per folder child, so a file with millions of items is
// checked without tables that grow with them.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <queue>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "pst/io/held_folder.h"
#include "pst/io/spill_file.h"

namespace pst::check {

// The folder scratch files go to: TMPDIR, else /tmp.
std::shared_ptr<const HeldFolder> scratchFolder();

template <typename Record>
class ExternalSort {
    static_assert(std::is_trivially_copyable_v<Record>, "records are written to the scratch file as they are");

public:
    explicit ExternalSort(size_t recordsInMemory) : limit_(std::max<size_t>(recordsInMemory, 16)) {}

    void add(const Record& r)
    {
        if (reading_) throw std::logic_error("record added to a sort being read");
        memory_.push_back(r);
        if (memory_.size() >= limit_) spillRun();
    }

    // Ends adding; next() then gives the records in ascending order.
    void finish()
    {
        reading_ = true;
        std::sort(memory_.begin(), memory_.end());
        if (runEnds_.empty()) return;  // all in memory: read from there
        spillRun();
        const size_t perRun = std::max<size_t>(16, kMergeBytes / sizeof(Record) / runEnds_.size());
        runs_.resize(runEnds_.size());
        for (size_t i = 0; i < runs_.size(); ++i) {
            runs_[i].next = i == 0 ? 0 : runEnds_[i - 1];
            runs_[i].end = runEnds_[i];
            runs_[i].capacity = perRun;
            if (refill(runs_[i])) heads_.push({runs_[i].buffer[0], i});
        }
    }

    // The next record in order; false at the end.
    bool next(Record& out)
    {
        if (runs_.empty()) {
            if (memoryAt_ >= memory_.size()) return false;
            out = memory_[memoryAt_++];
            return true;
        }
        if (heads_.empty()) return false;
        const Head head = heads_.top();
        heads_.pop();
        out = head.record;
        Run& run = runs_[head.run];
        if (++run.at < run.buffer.size() || refill(run)) heads_.push({run.buffer[run.at], head.run});
        return true;
    }

private:
    static constexpr size_t kMergeBytes = 1u << 20;  // read buffers of all runs together

    struct Run {
        uint64_t next = 0, end = 0;  // record indexes in the scratch file
        size_t capacity = 0;
        std::vector<Record> buffer;
        size_t at = 0;
    };
    struct Head {
        Record record;
        size_t run;
        bool operator>(const Head& o) const { return o.record < record; }
    };

    void spillRun()
    {
        if (memory_.empty()) return;
        std::sort(memory_.begin(), memory_.end());
        if (!file_) file_ = std::make_unique<SpillFile>(scratchFolder());
        file_->append(std::span(reinterpret_cast<const uint8_t*>(memory_.data()), memory_.size() * sizeof(Record)));
        spilled_ += memory_.size();
        runEnds_.push_back(spilled_);
        memory_.clear();
        if (reading_) memory_.shrink_to_fit();
    }

    bool refill(Run& r)
    {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(r.capacity, r.end - r.next));
        r.buffer.resize(n);
        r.at = 0;
        if (n == 0) return false;
        file_->readAt(r.next * sizeof(Record), std::span(reinterpret_cast<uint8_t*>(r.buffer.data()), n * sizeof(Record)));
        r.next += n;
        return true;
    }

    size_t limit_;
    bool reading_ = false;
    std::vector<Record> memory_;
    size_t memoryAt_ = 0;
    std::unique_ptr<SpillFile> file_;
    uint64_t spilled_ = 0;
    std::vector<uint64_t> runEnds_;
    std::vector<Run> runs_;
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads_;
};

} // namespace pst::check
