#pragma once
// Read-only positioned access to the file being checked. Every read is
// bounded by the real file size so a lying header cannot cause reads past it.
#include <cstdint>
#include <string>

#include "pst/io/bytes.h"

namespace pst::check {

class CheckFile {
public:
    explicit CheckFile(const std::string& path);  // throws IoError
    // No file, for checking what is held in memory: nothing can be read.
    CheckFile() = default;
    ~CheckFile();
    CheckFile(const CheckFile&) = delete;
    CheckFile& operator=(const CheckFile&) = delete;

    uint64_t size() const { return size_; }
    bool contains(uint64_t offset, uint64_t length) const
    {
        return offset <= size_ && length <= size_ - offset;
    }
    // Reads exactly `length` bytes at `offset`; the range must be inside the
    // file (check with contains() first). Throws IoError on a failed read.
    Bytes read(uint64_t offset, size_t length) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string path_;
};

} // namespace pst::check
