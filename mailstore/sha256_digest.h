#pragma once
// SHA-256 through OpenSSL, of data given in pieces of any size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mailstore {

class Sha256Digest {
public:
    Sha256Digest();  // throws std::runtime_error when the digest is not available
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void update(const uint8_t* data, size_t size);
    // Ends the digest: call one of these once, after the last update.
    std::array<uint8_t, 32> digest();
    std::string hexDigest();  // lower-case hex

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Lower-case hex of a digest.
std::string HexOf(const std::array<uint8_t, 32>& digest);

// The digest and size of the file `name` in the folder open as dirfd
// (AT_FDCWD: name is a path), read in pieces (memory stays flat); a link is
// not followed. Throws pst::IoError naming shownPath.
struct FileDigest {
    std::array<uint8_t, 32> sha256{};
    uint64_t size = 0;
};
FileDigest DigestOfFileAt(int dirfd, const std::string& name, const std::string& shownPath);

} // namespace mailstore
