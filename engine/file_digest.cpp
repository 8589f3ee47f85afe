#include "engine/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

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

std::string Sha256Digest::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string Sha256OfFile(const std::string& path, std::string& error)
{
    FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return {};
    }
    std::unique_ptr<Sha256Digest> digest;
    try {
        digest = std::make_unique<Sha256Digest>();
    } catch (const std::exception& e) {
        error = e.what();
        return {};
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + path + ": " + std::strerror(errno);
            return {};
        }
        if (got == 0) break;
        digest->update(buffer.data(), static_cast<size_t>(got));
    }
    return digest->hexDigest();
}

} // namespace engine
