#include "pst/io/file_access.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "pst/io/error.h"
#include "pst/io/read_ahead.h"

namespace pst {
namespace {

[[noreturn]] void truncated(uint64_t offset, size_t length, uint64_t size, const char* what)
{
    fail(ErrorCode::Truncated, std::string("truncated: ") + what + " needs " + std::to_string(length) + " bytes " +
         atOffset(offset) + " but the file ends at " + hex(size), ErrorPlace::file(offset));
}

size_t totalSize(std::span<const std::span<uint8_t>> pieces)
{
    size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    return total;
}

class PosixFile : public RandomAccessFile {
public:
    PosixFile(int fd, uint64_t size, std::string path)
        : fd_(fd), size_(size), path_(std::move(path)), readAhead_(ReadAhead::Start(fd, size))
    {
    }
    ~PosixFile() override
    {
        readAhead_.reset();  // its thread reads fd_
        ::close(fd_);
    }
    uint64_t size() const override { return size_; }
    void readAt(uint64_t offset, std::span<uint8_t> out, const char* what) override
    {
        if (offset > size_ || out.size() > size_ - offset) truncated(offset, out.size(), size_, what);
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw IoError("cannot read " + path_ + " " + atOffset(offset + done) + ": " + std::strerror(errno));
            }
            if (n == 0) truncated(offset, out.size(), offset + done, what);  // shrank under us
            done += static_cast<size_t>(n);
        }
        if (readAhead_) readAhead_->ReaderTook(out.size());
    }
    void readScattered(uint64_t offset, std::span<const std::span<uint8_t>> pieces, const char* what) override
    {
        const size_t total = totalSize(pieces);
        if (offset > size_ || total > size_ - offset) truncated(offset, total, size_, what);
        // The next byte to fill: piece `at`, `inPiece` bytes into it. A short
        // read resumes there.
        size_t at = 0, inPiece = 0;
        uint64_t filePos = offset;
        while (filePos < offset + total) {
            std::array<iovec, 64> iov;
            int count = 0;
            for (size_t p = at; p < pieces.size() && count < static_cast<int>(iov.size()); ++p) {
                const size_t skip = p == at ? inPiece : 0;
                if (pieces[p].size() > skip) iov[static_cast<size_t>(count++)] = {pieces[p].data() + skip, pieces[p].size() - skip};
            }
            const ssize_t n = ::preadv(fd_, iov.data(), count, static_cast<off_t>(filePos));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw IoError("cannot read " + path_ + " " + atOffset(filePos) + ": " + std::strerror(errno));
            }
            if (n == 0) truncated(offset, total, filePos, what);  // shrank under us
            filePos += static_cast<uint64_t>(n);
            if (readAhead_) readAhead_->ReaderTook(static_cast<uint64_t>(n));
            for (size_t left = static_cast<size_t>(n); left > 0;) {
                const size_t room = pieces[at].size() - inPiece;
                if (left < room) {
                    inPiece += left;
                    left = 0;
                } else {
                    left -= room;
                    ++at;
                    inPiece = 0;
                }
            }
        }
    }

    std::optional<FileIdentity> identity() const override
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return std::nullopt;
        return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                            static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                            static_cast<int64_t>(st.st_mtim.tv_nsec)};
    }

private:
    int fd_;
    uint64_t size_;
    std::string path_;
    std::unique_ptr<ReadAhead> readAhead_;  // for a large file not in the page cache
};

class MemoryFile : public RandomAccessFile {
public:
    explicit MemoryFile(Bytes data) : data_(std::move(data)) {}
    uint64_t size() const override { return data_.size(); }
    void readAt(uint64_t offset, std::span<uint8_t> out, const char* what) override
    {
        if (offset > data_.size() || out.size() > data_.size() - offset)
            truncated(offset, out.size(), data_.size(), what);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    }

private:
    Bytes data_;
};

} // namespace

void RandomAccessFile::readScattered(uint64_t offset, std::span<const std::span<uint8_t>> pieces, const char* what)
{
    const size_t total = totalSize(pieces);
    if (offset > size() || total > size() - offset) truncated(offset, total, size(), what);
    for (const auto& p : pieces) {
        readAt(offset, p, what);
        offset += p.size();
    }
}

std::shared_ptr<RandomAccessFile> openReadOnlyFile(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO or a device must not wait; what is not a
    // regular file is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw IoError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw IoError("cannot open " + path + ": " + std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw IoError("cannot open " + path + ": not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_shared<PosixFile>(fd, static_cast<uint64_t>(st.st_size), path);
}

std::shared_ptr<RandomAccessFile> memoryFile(Bytes data) { return std::make_shared<MemoryFile>(std::move(data)); }

} // namespace pst
