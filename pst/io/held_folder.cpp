#include "pst/io/held_folder.h"

#include "pst/io/exclusive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "pst/io/error.h"

namespace pst {
namespace {

// Unnamed files are linked under their name through /proc/self/fd, which
// needs /proc; without it they get a hidden name.
std::atomic<bool> hiddenNamesOnly{false};

bool CanNameUnnamedFiles()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can && !hiddenNamesOnly.load(std::memory_order_relaxed);
}

std::string ProcPathOf(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

std::shared_ptr<const HeldFolder> HeldFolder::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw IoError("cannot open the folder " + path + ": " + std::strerror(errno));
    return std::shared_ptr<const HeldFolder>(new HeldFolder(fd, path));
}

std::shared_ptr<const HeldFolder> HeldFolder::Duplicate(int fd, const std::string& path)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw IoError("cannot hold the folder " + path + ": " + std::strerror(errno));
    return std::shared_ptr<const HeldFolder>(new HeldFolder(copy, path));
}

HeldFolder::~HeldFolder()
{
    ::close(fd_);
}

std::string HeldFolder::PathOf(const std::string& name) const
{
    return path_ == "/" ? "/" + name : path_ + "/" + name;
}

std::string HeldFolder::CurrentPath() const
{
    return CurrentPathOf(fd_, path_);
}

std::string CurrentPathOf(int fd, const std::string& path)
{
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        return path;
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlink(ProcPathOf(fd).c_str(), target, PATH_MAX);
    if (n <= 0 || target[0] != '/') return {};
    const std::string now(target, static_cast<size_t>(n));
    static const std::string kRemoved = " (deleted)";
    if (now.size() > kRemoved.size() && now.compare(now.size() - kRemoved.size(), kRemoved.size(), kRemoved) == 0)
        return {};
    return now;
}

int CreateNewFileIn(int folderFd, const std::string& prefix, std::string& hiddenName, unsigned mode)
{
    hiddenName.clear();
    // An unnamed file leaves nothing behind however the program ends, and
    // costs the folder no entry until it is whole. Where the file system
    // cannot make one, a hidden name serves, and its error is the one told.
    if (CanNameUnnamedFiles()) {
        const int fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) return fd;
    }
    return CreateExclusiveFileAt(folderFd, "." + prefix, hiddenName, mode);
}

int NameNewFile(int folderFd, int fd, const std::string& hiddenName, const std::string& name)
{
    const int dir = folderFd;
    if (hiddenName.empty()) {
        if (::linkat(AT_FDCWD, ProcPathOf(fd).c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        return errno;
    }
    if (::linkat(dir, hiddenName.c_str(), dir, name.c_str(), 0) == 0) {
        ::unlinkat(dir, hiddenName.c_str(), 0);
        return 0;
    }
    const int linkError = errno;
    if (linkError == EEXIST || linkError == ENAMETOOLONG || linkError == ENOENT || linkError == ENOSPC)
        return linkError;
    // File systems without hard links.
    if (::renameat2(dir, hiddenName.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int renameError = errno;
    if (renameError != EINVAL && renameError != ENOSYS) return renameError;
    // Neither hard links nor renameat2 (some network shares): test, then rename.
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (::renameat(dir, hiddenName.c_str(), dir, name.c_str()) != 0) return errno;
    return 0;
}

void UseHiddenNamesForNewFiles(bool hidden)
{
    hiddenNamesOnly.store(hidden, std::memory_order_relaxed);
}

} // namespace pst
