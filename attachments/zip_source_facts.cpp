/*
 * Reads size, times and write permission from an open file and converts such values to the forms
 * ZIP headers store. The converters depend only on their arguments, so equal facts give equal
 * header fields in any time zone.
 */
#include "attachments/zip_source_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace attachments {

std::optional<SourceFileFacts> ReadSourceFileFacts(int fd)
{
    struct statx info {};
    // The empty path with AT_EMPTY_PATH asks about the descriptor itself, so renaming the file
    // meanwhile does not matter. The birth time is only a request; stx_mask tells whether it was
    // granted.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
    if (!S_ISREG(info.stx_mode)) return std::nullopt;
    SourceFileFacts facts;
    facts.size = info.stx_size;
    facts.modificationTime = info.stx_mtime.tv_sec;
    facts.accessTime = info.stx_atime.tv_sec;
    // Creation time: the birth time when the file system gives one (ext4,
    // btrfs, xfs, tmpfs on recent kernels), else the status change time.
    facts.creationIsBirth = (info.stx_mask & STATX_BTIME) != 0;
    facts.creationTime = facts.creationIsBirth ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
    facts.readOnly = (info.stx_mode & S_IWUSR) == 0;
    return facts;
}

DosDateTime ToDosDateTime(int64_t unixSeconds)
{
    const time_t seconds = static_cast<time_t>(unixSeconds);
    struct tm utc {};
    if (gmtime_r(&seconds, &utc) == nullptr || utc.tm_year + 1900 > 2107)
        return {static_cast<uint16_t>(23 << 11 | 59 << 5 | 58 / 2), static_cast<uint16_t>(127 << 9 | 12 << 5 | 31)};
    if (utc.tm_year + 1900 < 1980) return {0, static_cast<uint16_t>(1 << 5 | 1)};
    DosDateTime dos;
    // Seconds are halved and odd ones rounded down: 13:45:31 gives 13 << 11 | 45 << 5 | 15 =
    // 0x6DAF.
    dos.time = static_cast<uint16_t>(utc.tm_hour << 11 | utc.tm_min << 5 | std::min(utc.tm_sec, 59) / 2);
    dos.date = static_cast<uint16_t>((utc.tm_year + 1900 - 1980) << 9 | (utc.tm_mon + 1) << 5 | utc.tm_mday);
    return dos;
}

uint32_t ExternalAttributes(bool readOnly, bool windowsExecutable)
{
    constexpr uint32_t kDosReadOnly = 0x01;
    // A file just written carries the archive bit on Windows.
    constexpr uint32_t kDosArchive = 0x20;
    uint32_t mode = S_IFREG | S_IRUSR;
    if (!readOnly) mode |= S_IWUSR;
    if (windowsExecutable) mode |= S_IXUSR;
    // A read-only file that is not executable gives mode 0x8100 and the result 0x81000021.
    return mode << 16 | kDosArchive | (readOnly ? kDosReadOnly : 0);
}

} // namespace attachments
