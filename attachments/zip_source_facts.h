#pragma once
// What a ZIP entry records about its source file: size, times and attributes.
#include <cstdint>
#include <optional>

namespace attachments {

struct SourceFileFacts {
    uint64_t size = 0;
    int64_t modificationTime = 0;   // Unix seconds, UTC
    int64_t accessTime = 0;
    // The file's birth time where the file system records one, else the time
    // of its last status change (Linux keeps no other creation time).
    int64_t creationTime = 0;
    bool creationIsBirth = false;
    bool readOnly = false;          // the owner may not write it
};

// Facts of the open file fd; nothing when it is not a regular file or the
// system does not answer.
std::optional<SourceFileFacts> ReadSourceFileFacts(int fd);

struct DosDateTime {
    uint16_t time = 0;   // hour << 11 | minute << 5 | second / 2
    uint16_t date = 0;   // (year - 1980) << 9 | month << 5 | day
};

// Unix seconds taken in UTC as an MS-DOS date and time; times outside the
// format's years (1980 to 2107) are held at its first or last moment.
DosDateTime ToDosDateTime(int64_t unixSeconds);

// DOS attribute bits in the low byte (archive, read-only) and a Unix mode in
// the high 16 bits: regular file, owner read, owner write unless read-only,
// owner execute when the content starts with the "MZ" of a Windows executable.
uint32_t ExternalAttributes(bool readOnly, bool windowsExecutable);

} // namespace attachments
