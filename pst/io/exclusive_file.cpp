#include "pst/io/exclusive_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace pst {

int CreateExclusiveFileAt(int folderFd, const std::string& prefix, std::string& name, unsigned mode)
{
    // Only new in its folder (made exclusively, never followed), so a
    // generator seeded once per thread serves.
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        std::string candidate = prefix + suffix;
        const int fd = ::openat(folderFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(mode));
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int CreateExclusiveFile(const std::string& prefix, std::string& path)
{
    return CreateExclusiveFileAt(AT_FDCWD, prefix, path);
}

} // namespace pst
