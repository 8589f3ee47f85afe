#pragma once
// A file in memory that records every range the reader reads from it.
#include <memory>
#include <string>
#include <vector>

#include "pst/io/file_access.h"

namespace pst::testing {

class RecordingFile : public RandomAccessFile {
public:
    struct Range {
        uint64_t offset;
        size_t length;
        std::string what;  // "header", "B-tree page", "block" or "blocks" (a run of them)
    };
    explicit RecordingFile(Bytes b) : inner_(memoryFile(std::move(b))) {}
    uint64_t size() const override { return inner_->size(); }
    void readAt(uint64_t offset, std::span<uint8_t> out, const char* what) override
    {
        inner_->readAt(offset, out, what);
        ranges.push_back({offset, out.size(), what});
    }
    void readScattered(uint64_t offset, std::span<const std::span<uint8_t>> pieces, const char* what) override
    {
        inner_->readScattered(offset, pieces, what);
        size_t length = 0;
        for (const auto& p : pieces) length += p.size();
        ranges.push_back({offset, length, what});
    }
    size_t count(const std::string& what) const
    {
        size_t n = 0;
        for (const auto& r : ranges) n += r.what == what;
        return n;
    }
    std::vector<Range> ranges;

private:
    std::shared_ptr<RandomAccessFile> inner_;
};

} // namespace pst::testing
