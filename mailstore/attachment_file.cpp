#include "mailstore/attachment_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "pst/io/error.h"

namespace mailstore {

std::shared_ptr<AttachmentFile> AttachmentFile::open(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw pst::IoError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    const bool statOk = ::fstat(fd, &st) == 0;
    const int err = errno;
    ::close(fd);
    if (!statOk) throw pst::IoError("cannot read " + path + ": " + std::strerror(err));
    if (!S_ISREG(st.st_mode)) throw pst::IoError("cannot read " + path + ": not a regular file");
    // Unix seconds to FILETIME.
    uint64_t mtime = (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                     static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
    return std::shared_ptr<AttachmentFile>(new AttachmentFile(static_cast<uint64_t>(st.st_size), mtime, path));
}

AttachmentFile::AttachmentFile(uint64_t size, uint64_t mtime, std::string path)
    : size_(size), mtime_(mtime), path_(std::move(path))
{
}

AttachmentFile::~AttachmentFile()
{
    closeFile();
}

void AttachmentFile::closeFile()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

size_t AttachmentFile::read(uint64_t offset, std::span<uint8_t> out)
{
    if (offset >= size_ || out.empty()) return 0;
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw pst::IoError("cannot open " + path_ + ": " + std::strerror(errno));
    }
    size_t done = 0;
    while (done < out.size() && offset + done < size_) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            closeFile();
            throw pst::IoError("cannot read " + path_ + ": " + std::strerror(err));
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (offset + done >= size_ || done == 0) closeFile();
    return done;
}

std::string MimeTypeForExtension(const std::string& extension)
{
    std::string ext = extension;
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const struct { const char* ext; const char* type; } table[] = {
        {"zip", "application/zip"}, {"txt", "text/plain"}, {"pdf", "application/pdf"},
        {"msg", "application/vnd.ms-outlook"}, {"htm", "text/html"}, {"html", "text/html"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
        {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    for (const auto& row : table)
        if (ext == row.ext) return row.type;
    return "application/octet-stream";
}

} // namespace mailstore
