#include "pst/check/check_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pst/io/error.h"

namespace pst::check {

CheckFile::CheckFile(const std::string& path) : path_(path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IoError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        int e = errno;
        ::close(fd_);
        throw IoError("cannot read " + path + ": " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw IoError(path + " is not a regular file");
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

CheckFile::~CheckFile()
{
    if (fd_ >= 0) ::close(fd_);
}

Bytes CheckFile::read(uint64_t offset, size_t length) const
{
    if (!contains(offset, length))
        throw IoError("read of " + std::to_string(length) + " bytes " + atOffset(offset) + " is beyond the end of " + path_);
    Bytes out(length);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError("cannot read " + path_ + " " + atOffset(offset + done) + ": " + std::strerror(errno));
        }
        if (n == 0) throw IoError(path_ + " ended early " + atOffset(offset + done));
        done += static_cast<size_t>(n);
    }
    return out;
}

} // namespace pst::check
