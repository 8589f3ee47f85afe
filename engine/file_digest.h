#pragma once
// SHA-256 digests through OpenSSL: of a stream given in pieces, and of an
// open file read in pieces, so memory stays flat.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pst/io/file_access.h"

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

// Lower-case hex digest of the open file's bytes: the file that is read
// after it, not whatever its path names by then. stopAsked is asked before
// each piece, so that a stop ends the digest as promptly as any other step.
// Empty, with error set, when the file cannot be read, when it changed while
// it was read, or when a stop came first.
std::string Sha256OfFile(pst::RandomAccessFile& file, const std::function<bool()>& stopAsked, std::string& error);

// error's text when the digest gave way to a stop.
constexpr const char* kDigestStopped = "not taken: the run was stopped first";

} // namespace engine
