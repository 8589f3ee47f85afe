#pragma once
// Small reads of a PST served from a few larger pieces of the file, each
// read whole once: the blocks and B-tree pages of one item lie near each
// other, so one read of a window serves the dozens of sub-kilobyte reads an
// item makes, each of which was a system call of its own. A few windows are
// kept, the least recently used given up first, so memory stays bounded.
// Large reads go straight to the file, and so do all reads of bytes already
// in memory (a file without an identity), for which a window would only be
// a second copy. Safe to call from several threads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "pst/io/file_access.h"
#include "pst/io/lru_cache.h"

namespace pst {

class ReadWindows {
public:
    static constexpr size_t kWindowBytes = 128 * 1024;  // windows start at multiples of this
    static constexpr size_t kOverlapBytes = 16 * 1024;  // and reach this far into the next
    static constexpr size_t kWindows = 16;

    explicit ReadWindows(std::shared_ptr<RandomAccessFile> file)
        : file_(std::move(file)), onDisk_(file_->identity().has_value())
    {
    }

    // Fills out from offset, or throws, as the file's readAt does.
    void readAt(uint64_t offset, std::span<uint8_t> out, const char* what);

private:
    struct Window {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };

    std::shared_ptr<RandomAccessFile> file_;
    bool onDisk_;
    std::mutex mutex_;
    LruCache<uint64_t, std::shared_ptr<const Window>> windows_{kWindows};  // by start offset
};

} // namespace pst
