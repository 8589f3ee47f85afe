#include "pst/io/spill_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <stdexcept>
#include <vector>

#include "pst/io/error.h"

namespace pst {

SpillFile::SpillFile(std::shared_ptr<const HeldFolder> folder) : folder_(std::move(folder)) {}

SpillFile::~SpillFile()
{
    if (fd_ >= 0) ::close(fd_);
}

void SpillFile::check() const
{
    if (!failure_.empty()) throw IoError(failure_);
}

void SpillFile::fail(std::string text) const
{
    if (failure_.empty()) failure_ = std::move(text);
    throw IoError(failure_);
}

void SpillFile::open()
{
    std::string hiddenName;
    // Private: it holds parts of the mail, and nobody else ever reads it.
    fd_ = CreateNewFileIn(folder_->fd(), "pellicor-spill-", hiddenName, 0600);
    if (fd_ < 0) fail("cannot create a scratch file in " + folder_->path() + ": " + std::strerror(errno));
    if (!hiddenName.empty()) ::unlinkat(folder_->fd(), hiddenName.c_str(), 0);
}

uint64_t SpillFile::append(ByteView data)
{
    check();
    if (fd_ < 0) open();
    uint64_t at = size_;
    writeAll(at, data);
    size_ += data.size();
    return at;
}

void SpillFile::writeAt(uint64_t offset, ByteView data)
{
    if (offset > size_ || data.size() > size_ - offset) throw std::logic_error("scratch file written past its end");
    check();
    writeAll(offset, data);
}

void SpillFile::writeAll(uint64_t at, ByteView data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            fail("cannot write a scratch file in " + folder_->path() + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
}

void SpillFile::readAt(uint64_t offset, std::span<uint8_t> out) const
{
    if (offset > size_ || out.size() > size_ - offset)
        throw std::logic_error("scratch file read past its end");
    check();
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            fail("cannot read a scratch file in " + folder_->path() + ": " + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
}

void SpillFile::truncate(uint64_t size)
{
    if (size < size_) size_ = size;
}

} // namespace pst
