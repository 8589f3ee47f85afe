#include "engine/file_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "mailstore/error_text.h"

namespace engine {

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

std::string Sha256OfFile(pst::RandomAccessFile& file, const std::function<bool()>& stopAsked, std::string& error)
{
    try {
        Sha256Digest digest;
        const std::optional<pst::FileIdentity> before = file.identity();
        std::vector<uint8_t> buffer(1 << 20);
        const uint64_t size = file.size();
        for (uint64_t done = 0; done < size;) {
            if (stopAsked && stopAsked()) {
                error = kDigestStopped;
                return {};
            }
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
            file.readAt(done, std::span<uint8_t>(buffer.data(), piece), "the file's digest");
            digest.update(buffer.data(), piece);
            done += piece;
        }
        if (file.identity() != before) {
            error = "not taken: the file changed while it was read";
            return {};
        }
        return digest.hexDigest();
    } catch (const std::exception& e) {
        error = mailstore::ErrorText(e);
        return {};
    }
}

} // namespace engine
