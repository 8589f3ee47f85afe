#include "engine/file_digest.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "mailstore/error_text.h"

namespace engine {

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
