#pragma once
// SHA-256 digests through OpenSSL: of a stream given in pieces, and of a
// file read in pieces, so memory stays flat.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

// Takes data in pieces of any size; hexDigest() ends it.
class Sha256Digest {
public:
    Sha256Digest();  // throws std::runtime_error when the digest is not available
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void update(const uint8_t* data, size_t size);
    // Lower-case hex; call once, after the last update.
    std::string hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Lower-case hex digest; empty with error set when the file cannot be read.
std::string Sha256OfFile(const std::string& path, std::string& error);

} // namespace engine
