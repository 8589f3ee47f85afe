#include "mailstore/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "pst/io/error.h"
#include "pst/io/held_folder.h"

namespace mailstore {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

// The system takes no whole path of PATH_MAX bytes or more (the count holds
// the ending zero). Levels entered through held folders would pass that
// limit unnoticed, leaving paths that no other program could open.
bool PathTooLong(const std::string& path) { return path.size() >= PATH_MAX; }

// The reason first: error texts may be cut, and such paths are long.
std::string PathTooLongText(const std::string& what, const std::string& path)
{
    return what + " cannot be made, its whole path passes the system's limit (" + errnoText(ENAMETOOLONG) + "): " + path;
}

bool IsOneLevel(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

OutputFolder::OutputFolder(int fd, std::string path, std::string problem)
    : fd_(fd), path_(std::move(path)), problem_(std::move(problem))
{
}

OutputFolder::~OutputFolder()
{
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<const OutputFolder> OutputFolder::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw pst::IoError("cannot open the folder " + path + ": " + errnoText(errno));
    return std::shared_ptr<const OutputFolder>(new OutputFolder(fd, path, {}));
}

std::shared_ptr<const OutputFolder> OutputFolder::Unusable(std::string path, std::string why)
{
    return std::shared_ptr<const OutputFolder>(new OutputFolder(-1, std::move(path), std::move(why)));
}

namespace {
// Series remembered per folder at most; memory stays small whatever the
// number of files.
constexpr size_t kRememberedSeries = 4096;
} // namespace

unsigned OutputFolder::NumberedAttemptAfter(const std::string& firstName) const
{
    std::lock_guard lock(attemptsMutex_);
    const auto it = nextAttempt_.find(firstName);
    return it == nextAttempt_.end() ? 1 : it->second;
}

void OutputFolder::NoteAttemptTaken(const std::string& firstName, unsigned attempt) const
{
    if (attempt == 0 || attempt == UINT_MAX) return;
    std::lock_guard lock(attemptsMutex_);
    const auto it = nextAttempt_.find(firstName);
    if (it != nextAttempt_.end()) {
        it->second = std::max(it->second, attempt + 1);
        return;
    }
    if (nextAttempt_.size() >= kRememberedSeries) nextAttempt_.clear();
    try {
        nextAttempt_.emplace(firstName, attempt + 1);
    } catch (const std::bad_alloc&) {
        // Only a shortcut is lost: the file is placed all the same.
    }
}

std::string OutputFolder::PathOf(const std::string& name) const
{
    return path_ == "/" ? "/" + name : path_ + "/" + name;
}

bool OutputFolder::Has(const std::string& name) const
{
    struct stat st;
    if (fd_ < 0) return false;
    return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void OutputFolder::RemoveIfEmpty(const std::string& name) const
{
    if (fd_ >= 0 && IsOneLevel(name)) ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
}

std::string OutputFolder::CurrentPath() const
{
    return fd_ < 0 ? path_ : pst::CurrentPathOf(fd_, path_);
}

std::shared_ptr<const OutputFolder> OutputFolder::SubFolder(const std::string& name) const
{
    const std::string path = PathOf(name);
    if (fd_ < 0) return Unusable(path, problem_);
    if (!IsOneLevel(name)) return Unusable(path, "the folder " + path + " is no single folder level");
    if (PathTooLong(path)) return Unusable(path, PathTooLongText("a backup folder", path));
    if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST)
        return Unusable(path, "the folder " + path + " cannot be made: " + errnoText(errno));
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return Unusable(path, "the folder " + path + " is a symbolic link, which is not followed");
        if (error == ENOTDIR) return Unusable(path, "the folder " + path + " cannot be made: a file has its name");
        return Unusable(path, "the folder " + path + " cannot be opened: " + errnoText(error));
    }
    return std::shared_ptr<const OutputFolder>(new OutputFolder(fd, path, {}));
}

bool OutputFolder::CreateNewSubFolder(const std::string& name) const
{
    const std::string path = PathOf(name);
    if (fd_ < 0) throw pst::IoError(problem_);
    if (!IsOneLevel(name)) throw pst::IoError("the folder " + path + " is no single folder level");
    if (PathTooLong(path)) throw pst::IoError(PathTooLongText("a folder", path));
    if (::mkdirat(fd_, name.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    throw pst::IoError("the folder " + path + " cannot be made: " + errnoText(errno));
}

NewFile::NewFile(std::shared_ptr<const OutputFolder> folder, const std::string& shownPath)
    : folder_(std::move(folder)), shownPath_(shownPath)
{
    if (!folder_->usable()) throw pst::IoError(folder_->problem());
    fd_ = pst::CreateNewFileIn(folder_->fd(), "pellicor-", tempName_);
    if (fd_ < 0) throw pst::IoError("cannot create " + shownPath_ + ": " + errnoText(errno));
    unnamed_ = tempName_.empty();
}

void NewFile::Write(const uint8_t* data, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t written = ::write(fd_, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw pst::IoError("cannot write " + shownPath_ + ": " + errnoText(errno));
        }
        done += static_cast<size_t>(written);
    }
}

void NewFile::WriteAtStart(pst::ByteView data)
{
    for (size_t done = 0; done < data.size();) {
        const ssize_t written = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (written < 0) {
            if (errno == EINTR) continue;
            throw pst::IoError("cannot write " + shownPath_ + ": " + errnoText(errno));
        }
        done += static_cast<size_t>(written);
    }
}

NewFile::~NewFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!placed_ && !tempName_.empty()) ::unlinkat(folder_->fd(), tempName_.c_str(), 0);
}

std::string NewFile::Place(const std::function<std::string(unsigned)>& nameFor)
{
    if (placed_ || fd_ < 0) throw std::logic_error("the file " + shownPath_ + " is already placed");
    // A file with a hidden name is closed first, so that a write the close
    // reports as failed never gets a name. An unnamed file only has a name
    // while it is open: it is linked first, and a failing close takes the
    // name away again.
    if (!unnamed_) closeOrThrow();
    const std::string firstName = nameFor(0);
    const auto next = [&](unsigned attempt) {
        return attempt == 0 ? folder_->NumberedAttemptAfter(firstName) : attempt + 1;
    };
    for (unsigned attempt = 0;; attempt = next(attempt)) {
        const std::string name = attempt == 0 ? firstName : nameFor(attempt);
        if (name.empty()) throw pst::IoError("cannot create " + shownPath_ + ": it already exists");
        const std::string path = folder_->PathOf(name);
        if (PathTooLong(path)) throw pst::IoError(PathTooLongText("the file", path));
        if (!IsOneLevel(name)) continue;
        const int error = pst::NameNewFile(folder_->fd(), fd_, tempName_, name);
        if (error == EEXIST) continue;
        if (error != 0) throw pst::IoError("cannot create " + path + ": " + errnoText(error));
        if (unnamed_) {
            try {
                closeOrThrow();
            } catch (const pst::IoError&) {
                ::unlinkat(folder_->fd(), name.c_str(), 0);
                throw;
            }
        }
        placed_ = true;
        folder_->NoteAttemptTaken(firstName, attempt);
        return path;
    }
}

void NewFile::closeOrThrow()
{
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw pst::IoError("cannot write " + shownPath_ + ": " + errnoText(errno));
}

void UseNamedTemporaryFiles(bool named)
{
    pst::UseHiddenNamesForNewFiles(named);
}

void WriteNewFileAt(const std::string& path, const std::function<void(NewFile&)>& write)
{
    const size_t slash = path.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int probe = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) throw pst::IoError("cannot create " + path + ": " + errnoText(errno));
    ::close(probe);
    NewFile file(OutputFolder::Open(folderPath), path);
    write(file);
    file.Place([&](unsigned attempt) { return attempt == 0 ? name : std::string(); });
}

} // namespace mailstore
