#pragma once
// A folder held open for as long as files are made in it. Every file is
// made, named and removed relative to the folder itself, never through its
// path again: renamed, moved, or with a link put in place of its path or of
// a folder above it, the folder stays the one first opened and nothing goes
// elsewhere. New files are made unnamed (O_TMPFILE) and given their name once
// whole; where the file system cannot, they get a hidden name, created
// exclusively and never followed.
#include <memory>
#include <string>

namespace pst {

class HeldFolder {
public:
    // The folder at path, links followed on the way: it is the folder the
    // caller named. Throws IoError naming path and why.
    static std::shared_ptr<const HeldFolder> Open(const std::string& path);
    // A folder already open as fd (the caller keeps its own descriptor),
    // shown as path. Throws IoError when fd cannot be duplicated.
    static std::shared_ptr<const HeldFolder> Duplicate(int fd, const std::string& path);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int fd() const { return fd_; }
    // The path the folder was opened by (where it was then).
    const std::string& path() const { return path_; }
    // path() + "/" + name (no double "/" below the root).
    std::string PathOf(const std::string& name) const;
    // Where the folder is now (see CurrentPathOf).
    std::string CurrentPath() const;

private:
    HeldFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

// Where the folder open as fd, opened by path, is now: path while that still
// names it, otherwise its new path as the system knows it; "" when it was
// removed or cannot be found.
std::string CurrentPathOf(int fd, const std::string& path);

// A new file in the folder open as folderFd, open for reading and writing:
// unnamed where the file system allows, otherwise under a hidden name made
// from prefix (".<prefix><random>"). mode is given as to open() (the umask
// applies). Gives the descriptor, or -1 with errno set; hiddenName is "" for
// an unnamed file.
int CreateNewFileIn(int folderFd, const std::string& prefix, std::string& hiddenName, unsigned mode = 0666);

// Gives the file made by CreateNewFileIn its name in the folder without
// replacing anything: an unnamed file (still open as fd) is linked, a hidden
// one renamed or linked and unlinked. 0, or an errno (EEXIST when the name
// is taken).
int NameNewFile(int folderFd, int fd, const std::string& hiddenName, const std::string& name);

// Tests: true makes new files under hidden names, as on file systems that
// cannot make unnamed ones.
void UseHiddenNamesForNewFiles(bool hidden);

} // namespace pst
