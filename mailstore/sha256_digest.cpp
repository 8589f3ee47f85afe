#include "mailstore/sha256_digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "pst/io/error.h"

namespace mailstore {

struct Sha256Digest::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Digest::Sha256Digest() : context_(std::make_unique<Context>())
{
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("the SHA-256 digest is not available");
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(const uint8_t* data, size_t size)
{
    if (size) EVP_DigestUpdate(context_->md, data, size);
}

std::array<uint8_t, 32> Sha256Digest::digest()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, out, &length);
    std::array<uint8_t, 32> result{};
    std::memcpy(result.data(), out, std::min<size_t>(length, result.size()));
    return result;
}

std::string Sha256Digest::hexDigest() { return HexOf(digest()); }

std::string HexOf(const std::array<uint8_t, 32>& digest)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : digest) {
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 15]);
    }
    return out;
}

FileDigest DigestOfFileAt(int dirfd, const std::string& name, const std::string& shownPath)
{
    const std::string& path = shownPath;
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw pst::IoError(path + ": " + std::strerror(errno));
    FileDigest result;
    Sha256Digest digest;
    // One buffer per thread, neither zero-filled nor given back: a run digests
    // one backup per attachment, most of them small, and a fresh 1 MiB buffer
    // each time cost more than the reading did.
    constexpr size_t kBufferBytes = 1 << 20;
    thread_local const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kBufferBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw pst::IoError(path + ": " + std::strerror(error));
        }
        if (n == 0) break;
        digest.update(buffer.get(), static_cast<size_t>(n));
        result.size += static_cast<uint64_t>(n);
    }
    ::close(fd);
    result.sha256 = digest.digest();
    return result;
}

} // namespace mailstore
