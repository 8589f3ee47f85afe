#pragma once
// A scratch file for data that outgrows memory while a file is written (index
// entries, table rows). It is opened unnamed (O_TMPFILE) in the given held
// folder, so nothing is left behind however the program ends and wherever
// the folder is moved meanwhile; where the file system lacks that, a named
// file is created and unlinked at once. Nothing is opened
// until the first write, so small jobs never touch the disk for it.
//
// The first write or read that fails (a full disk, say) spoils the file for
// good: a write may have landed in part, so every later call throws the same
// error, and whatever was to be built from the file is given up rather than
// built from bytes that may be wrong.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pst/io/bytes.h"
#include "pst/io/held_folder.h"

namespace pst {

class SpillFile {
public:
    // folder: where the scratch file goes (the output's folder, so it has room).
    explicit SpillFile(std::shared_ptr<const HeldFolder> folder);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Appends data at the logical end; returns its offset. Throws IoError.
    uint64_t append(ByteView data);
    // Writes over bytes appended before (offset + size within the end).
    void writeAt(uint64_t offset, ByteView data);
    // Reads out.size() bytes written before at offset. Throws IoError.
    void readAt(uint64_t offset, std::span<uint8_t> out) const;
    // Forgets everything from size on; later appends write over it.
    void truncate(uint64_t size);
    uint64_t size() const { return size_; }
    // Throws the error that spoiled the file, if one did.
    void check() const;

private:
    void open();
    void writeAll(uint64_t at, ByteView data);
    [[noreturn]] void fail(std::string text) const;
    std::shared_ptr<const HeldFolder> folder_;
    mutable std::string failure_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

} // namespace pst
