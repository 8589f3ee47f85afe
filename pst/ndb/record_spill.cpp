#include "pst/ndb/record_spill.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

namespace pst {
namespace {

// Bytes read from the scratch file at a time, shared among the merged runs.
constexpr size_t kMergeBufferBytes = 1u << 20;

struct RunCursor {
    uint64_t next = 0;  // next record index in the file
    uint64_t end = 0;
    Bytes buffer;
    size_t at = 0;
};

} // namespace

RecordSpill::RecordSpill(std::shared_ptr<const HeldFolder> folder, size_t recordSize, size_t recordsInMemory, bool sorted)
    : file_(std::move(folder)), recordSize_(recordSize), recordsInMemory_(std::max<size_t>(recordsInMemory, 1)),
      sorted_(sorted)
{
    if (recordSize_ < 8) throw std::logic_error("index records start with an 8-byte key");
}

uint64_t RecordSpill::readKey(size_t record) const { return readU64(memory_, record * recordSize_); }

void RecordSpill::add(ByteView record)
{
    if (record.size() != recordSize_) throw std::logic_error("index record of the wrong size");
    appendBytes(memory_, record);
    if (memory_.size() / recordSize_ >= recordsInMemory_) spill();
}

void RecordSpill::sortMemory()
{
    size_t n = memory_.size() / recordSize_;
    std::vector<std::pair<uint64_t, uint32_t>> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = {readKey(i), static_cast<uint32_t>(i)};
    std::sort(order.begin(), order.end());
    Bytes sorted;
    sorted.reserve(memory_.size());
    for (const auto& [key, i] : order)
        sorted.insert(sorted.end(), memory_.begin() + static_cast<std::ptrdiff_t>(i * recordSize_),
                      memory_.begin() + static_cast<std::ptrdiff_t>((i + 1) * recordSize_));
    memory_.swap(sorted);
}

void RecordSpill::spill()
{
    if (memory_.empty()) return;
    if (sorted_) sortMemory();
    file_.append(memory_);
    spilled_ += memory_.size() / recordSize_;
    runEnds_.push_back(spilled_);
    memory_.clear();
}

void RecordSpill::truncate(uint64_t keep, const std::function<void(ByteView)>& removed)
{
    if (sorted_) throw std::logic_error("records of a sorted spill cannot be taken back");
    Bytes one(recordSize_);
    while (count() > keep) {
        if (!memory_.empty()) {
            removed(ByteView(memory_.data() + memory_.size() - recordSize_, recordSize_));
            memory_.resize(memory_.size() - recordSize_);
            continue;
        }
        --spilled_;
        file_.readAt(spilled_ * recordSize_, one);
        removed(one);
    }
    file_.truncate(spilled_ * recordSize_);
}

void RecordSpill::readSequential(const std::function<void(ByteView)>& f)
{
    const size_t perRead = std::max<size_t>(1, kMergeBufferBytes / recordSize_);
    Bytes buffer;
    for (uint64_t i = 0; i < spilled_;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(perRead, spilled_ - i));
        buffer.resize(n * recordSize_);
        file_.readAt(i * recordSize_, buffer);
        for (size_t j = 0; j < n; ++j) f(ByteView(buffer.data() + j * recordSize_, recordSize_));
        i += n;
    }
    for (size_t at = 0; at < memory_.size(); at += recordSize_) f(ByteView(memory_.data() + at, recordSize_));
}

void RecordSpill::merge(const std::function<void(ByteView)>& f)
{
    spill();  // the records still in memory become the last run
    std::vector<RunCursor> runs(runEnds_.size());
    const size_t perRun = std::max<size_t>(16, kMergeBufferBytes / recordSize_ / std::max<size_t>(runs.size(), 1));
    auto refill = [&](RunCursor& r) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(perRun, r.end - r.next));
        r.buffer.resize(n * recordSize_);
        file_.readAt(r.next * recordSize_, r.buffer);
        r.next += n;
        r.at = 0;
    };
    using Head = std::pair<uint64_t, size_t>;  // key, run
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i].next = i == 0 ? 0 : runEnds_[i - 1];
        runs[i].end = runEnds_[i];
        refill(runs[i]);
        if (!runs[i].buffer.empty()) heads.emplace(readU64(runs[i].buffer, 0), i);
    }
    while (!heads.empty()) {
        RunCursor& r = runs[heads.top().second];
        size_t run = heads.top().second;
        heads.pop();
        f(ByteView(r.buffer.data() + r.at, recordSize_));
        r.at += recordSize_;
        if (r.at == r.buffer.size() && r.next < r.end) refill(r);
        if (r.at < r.buffer.size()) heads.emplace(readU64(r.buffer, r.at), run);
    }
}

void RecordSpill::drain(const std::function<void(ByteView)>& f)
{
    if (!sorted_) {
        readSequential(f);
    } else if (spilled_ == 0) {
        sortMemory();
        for (size_t at = 0; at < memory_.size(); at += recordSize_) f(ByteView(memory_.data() + at, recordSize_));
    } else {
        merge(f);
    }
    memory_.clear();
    memory_.shrink_to_fit();
    file_.truncate(0);
    spilled_ = 0;
    runEnds_.clear();
}

} // namespace pst
