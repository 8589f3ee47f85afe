#pragma once
// Reads a large source file ahead of its reader, on a thread of its own, so
// that a file not in the page cache comes off the disk in long sequential
// runs. The reader of a PST reads small blocks in roughly ascending order,
// with jumps (index pages, often at the end) and gaps the kernel's own
// read-ahead does not follow: the device then sees a request for nearly
// every block. This thread reads the file from its start to its end in
// kChunk pieces into one reused buffer, paced by the bytes the reader has
// taken: at most kWindow more than those, so the pages are cached when the
// reader comes whatever the order it reads them in, and a reader that reads
// little is never outrun by much. Off for a small file and for one already
// in the page cache. Memory: one buffer of kChunk bytes.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace pst {

class ReadAhead {
public:
    static constexpr size_t kChunk = 2 << 20;
    static constexpr uint64_t kWindow = 64 << 20;
    // Files below this are read in a moment whatever the pattern.
    static constexpr uint64_t kMinFileSize = 128 << 20;

    // Starts reading fd (size bytes) ahead of the reader, or nothing when the
    // file is small, in the page cache already, or no thread can be had.
    static std::unique_ptr<ReadAhead> Start(int fd, uint64_t size);
    // Stops the thread (at most one chunk's read away).
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The reader read n bytes (any thread; cheap: two atomics unless the
    // thread waits for the reader to come nearer).
    void ReaderTook(uint64_t n)
    {
        // Sequentially consistent, as the thread stores wakeAt_ then loads
        // taken_: one of the two sees the other.
        const uint64_t taken = taken_.fetch_add(n) + n;
        if (taken >= wakeAt_.load()) wake();
    }

    // Bytes the thread read so far (tests).
    uint64_t bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

    // Whether fd's pages are in the page cache at a few places spread over
    // the file (reading them without waiting for the disk).
    static bool LooksCached(int fd, uint64_t size);

private:
    ReadAhead(int fd, uint64_t size) : fd_(fd), size_(size) {}
    void run();
    void wake();

    const int fd_;
    const uint64_t size_;
    std::atomic<uint64_t> taken_{0};
    // The reader's bytes at which the waiting thread wants to go on;
    // UINT64_MAX while it is not waiting.
    std::atomic<uint64_t> wakeAt_{UINT64_MAX};
    std::atomic<uint64_t> bytesRead_{0};
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    bool stopping_ = false;
    std::thread thread_;
};

// Tests: whether Start may start the thread for files in the page cache
// (they always look cached in a test); false restores the check.
void ReadAheadCachedFilesForTests(bool read);

} // namespace pst
