#include "pst/ndb/ordered_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "pst/io/bytes.h"
#include "pst/io/crc.h"
#include "pst/io/error.h"
#include "pst/io/quiet_thread.h"

namespace pst {

OrderedOutput::OrderedOutput(int fd, std::string path, CryptMethod crypt, bool background)
    : fd_(fd), path_(std::move(path)), crypt_(crypt), filling_(std::make_unique<Chunk>())
{
    if (background) thread_ = QuietThread([this] { run(); });
}

OrderedOutput::~OrderedOutput() { abandon(); }

void OrderedOutput::abandon()
{
    abandoned_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    workReady_.notify_all();
    chunkFree_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void OrderedOutput::check() const
{
    if (!failed_.load(std::memory_order_acquire)) return;
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        e = error_;
    }
    std::rethrow_exception(e);
}

void OrderedOutput::fail(std::exception_ptr e)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = e;
    failed_.store(true, std::memory_order_release);
}

std::span<uint8_t> OrderedOutput::reserve(uint64_t ib, size_t n)
{
    check();
    Chunk* c = filling_.get();
    uint64_t end = c->start + c->size;
    // A short run of space nobody wrote yet (the end of an interval, the
    // maps at the start of the next, written last) is filled with the zeros
    // the file would hold there anyway, so the chunk stays one write.
    if (c->size != 0 && ib > end && end == highWater_ && ib - end <= kMaxGap && c->size + (ib - end) + n <= c->capacity) {
        std::fill_n(c->data.get() + c->size, ib - end, uint8_t{0});
        c->size += ib - end;
    }
    highWater_ = std::max(highWater_, ib + n);
    if (c->size != 0 && (ib != c->start + c->size || c->size + n > c->capacity)) {
        handOver();
        c = filling_.get();
    }
    if (c->size == 0) {
        c->start = ib;
        if (c->capacity < n || !c->data) {
            c->capacity = std::max(kChunkBytes, n);
            c->data.reset(new uint8_t[c->capacity]);  // left uninitialised: every byte is written before use
        }
    }
    std::span<uint8_t> room(c->data.get() + c->size, n);
    c->size += n;
    return room;
}

std::span<uint8_t> OrderedOutput::reserveBlock(uint64_t ib, size_t total, size_t cb, size_t crcAt, uint64_t bid,
                                               bool encode)
{
    std::span<uint8_t> room = reserve(ib, total);
    Chunk& c = *filling_;
    c.seals.push_back({static_cast<size_t>(room.data() - c.data.get()), cb, crcAt, bid, encode});
    return room;
}

void OrderedOutput::handOver()
{
    if (filling_->size == 0) return;
    if (abandoned_) {
        filling_->reset();
        return;
    }
    if (!thread_.joinable()) {
        writeKeepingError(*filling_);
        filling_->reset();
        check();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(std::move(filling_));
    workReady_.notify_one();
    if (free_.empty() && chunksMade_ < kChunks) {
        ++chunksMade_;
        filling_ = std::make_unique<Chunk>();
        return;
    }
    chunkFree_.wait(lock, [&] { return !free_.empty() || stop_; });
    if (free_.empty()) {
        filling_ = std::make_unique<Chunk>();  // abandoned meanwhile: nothing will be written
        return;
    }
    filling_ = std::move(free_.back());
    free_.pop_back();
}

void OrderedOutput::drain()
{
    handOver();
    if (thread_.joinable()) {
        std::unique_lock<std::mutex> lock(mutex_);
        chunkFree_.wait(lock, [&] { return (queue_.empty() && !writing_) || stop_; });
    }
    check();
}

void OrderedOutput::write(Chunk& c) const
{
    for (const Seal& s : c.seals) {
        std::span<uint8_t> block(c.data.get() + s.at, s.crcAt + 4);
        if (s.encode) encodeBlock(block.first(s.cb), crypt_, s.bid);
        putU32(block, s.crcAt, crc32Pst(block.first(s.cb)));
    }
    size_t done = 0;
    while (done < c.size) {
        ssize_t n = ::pwrite(fd_, c.data.get() + done, c.size - done, static_cast<off_t>(c.start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw IoError("cannot write " + path_ + " " + atOffset(c.start + done) + ": " +
                          std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
}

void OrderedOutput::writeKeepingError(Chunk& c)
{
    try {
        write(c);
    } catch (...) {
        fail(std::current_exception());
    }
}

void OrderedOutput::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workReady_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        std::unique_ptr<Chunk> c = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        bool skip = error_ != nullptr;
        lock.unlock();
        if (!skip) writeKeepingError(*c);
        c->reset();
        lock.lock();
        writing_ = false;
        free_.push_back(std::move(c));
        chunkFree_.notify_all();
    }
}

} // namespace pst
