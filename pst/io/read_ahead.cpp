#include "pst/io/read_ahead.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "pst/io/quiet_thread.h"

namespace pst {
namespace {

std::atomic<bool> readCachedFiles{false};

// Places sampled for LooksCached.
constexpr uint64_t kSamples = 16;

} // namespace

void ReadAheadCachedFilesForTests(bool read)
{
    readCachedFiles = read;
}

bool ReadAhead::LooksCached(int fd, uint64_t size)
{
    for (uint64_t i = 0; i < kSamples; ++i) {
        uint8_t byte = 0;
        iovec one{&byte, 1};
        const auto at = static_cast<off_t>(size / kSamples * i);
        // RWF_NOWAIT: EAGAIN rather than a wait for the disk. A system that
        // cannot tell counts as not cached: reading ahead a cached file costs
        // only copies.
        if (::preadv2(fd, &one, 1, at, RWF_NOWAIT) != 1) return false;
    }
    return true;
}

std::unique_ptr<ReadAhead> ReadAhead::Start(int fd, uint64_t size)
{
    if (size < kMinFileSize) return nullptr;
    if (!readCachedFiles && LooksCached(fd, size)) return nullptr;
    std::unique_ptr<ReadAhead> ahead;
    try {
        ahead.reset(new ReadAhead(fd, size));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Without a thread the reader simply reads as it would.
    if (!StartQuietThread(ahead->thread_, [raw = ahead.get()] { raw->run(); })) return nullptr;
    return ahead;
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeUp_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ReadAhead::wake()
{
    std::lock_guard lock(mutex_);
    wakeUp_.notify_one();
}

void ReadAhead::run()
{
    std::unique_ptr<uint8_t[]> buffer;
    try {
        buffer = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
    } catch (const std::bad_alloc&) {
        return;
    }
    uint64_t at = 0;
    while (at < size_) {
        if (at >= taken_.load() + kWindow) {
            // Far enough ahead: on again once a few chunks' room is there.
            const uint64_t resume = at + 4 * kChunk - kWindow;
            wakeAt_.store(resume);
            std::unique_lock lock(mutex_);
            wakeUp_.wait(lock, [&] { return stopping_ || taken_.load() >= resume; });
            wakeAt_.store(UINT64_MAX);
            if (stopping_) return;
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size_ - at));
        const ssize_t n = ::pread(fd_, buffer.get(), want, static_cast<off_t>(at));
        // A failed read, or a file cut short: the reader finds out on its own.
        if (n <= 0) return;
        at += static_cast<uint64_t>(n);
        bytesRead_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
}

} // namespace pst
