#pragma once
// The output side of NdbWriter: bytes gathered into large contiguous chunks
// and written by one background thread, so that the thread making the next
// message does not wait for the kernel. Blocks are handed over with their
// CRC still to compute (and data blocks still to encode); the writing thread
// does both just before it writes the chunk, in the order the chunks were
// filled. At most kChunks chunks exist, so memory stays bounded and a slow
// disk holds the producer back.
//
// A write error on the writing thread is kept and thrown, as the same
// exception, by the next call on the producer's side (and by every call
// after it); nothing more is written then. Without a background thread
// (background = false) chunks are written when they are handed over, with
// exactly the same bytes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "pst/io/block_cipher.h"

namespace pst {

class OrderedOutput {
public:
    static constexpr size_t kChunkBytes = 1u << 20;
    static constexpr size_t kChunks = 4;
    static constexpr size_t kMaxGap = 16u << 10;

    // fd: the file written (not closed here); path: its name, for messages.
    OrderedOutput(int fd, std::string path, CryptMethod crypt, bool background);
    // Another encoding for the data blocks; only before the first block.
    void setCrypt(CryptMethod crypt) { crypt_ = crypt; }
    ~OrderedOutput();  // stops the thread; what is still queued is dropped
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // Room for n bytes at file offset ib; valid until the next call.
    std::span<uint8_t> reserve(uint64_t ib, size_t n);
    // Room for a block of total bytes at ib whose first cb bytes are data:
    // the caller fills data, padding and trailer except the CRC at crcAt
    // (from the block's start); the writing thread encodes the data with the
    // file's method when encode is set, then puts the data's CRC there.
    std::span<uint8_t> reserveBlock(uint64_t ib, size_t total, size_t cb, size_t crcAt, uint64_t bid, bool encode);
    // Returns when everything handed over is in the file; throws the first
    // write error.
    void drain();
    // Throws the first write error, if there was one.
    void check() const;
    // Stops writing and drops whatever is queued (a file given up).
    void abandon();

private:
    struct Seal {
        size_t at;      // block start in the chunk
        size_t cb;      // data bytes
        size_t crcAt;   // from the block's start
        uint64_t bid;
        bool encode;
    };
    struct Chunk {
        std::unique_ptr<uint8_t[]> data;
        size_t capacity = 0;
        size_t size = 0;
        uint64_t start = 0;
        std::vector<Seal> seals;
        // Empty again, keeping its buffer for the next bytes.
        void reset()
        {
            size = 0;
            seals.clear();
        }
    };

    void handOver();
    void write(Chunk& chunk) const;
    // write(), keeping what it throws for the caller's next call.
    void writeKeepingError(Chunk& chunk);
    void run();
    void fail(std::exception_ptr e);

    int fd_;
    std::string path_;
    CryptMethod crypt_;
    std::unique_ptr<Chunk> filling_;  // the producer's own
    size_t chunksMade_ = 1;
    uint64_t highWater_ = 0;  // end of the furthest bytes reserved so far
    bool abandoned_ = false;  // the producer gave up: nothing more is written

    mutable std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable chunkFree_;
    std::deque<std::unique_ptr<Chunk>> queue_;
    std::vector<std::unique_ptr<Chunk>> free_;
    bool writing_ = false;  // the thread holds a chunk
    bool stop_ = false;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};  // error_ is set
    std::thread thread_;
};

} // namespace pst
