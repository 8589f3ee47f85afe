#include "attachments/backup_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "attachments/unique_file_path.h"
#include "attachments/usable_cpus.h"
#include "mailstore/sha256_digest.h"
#include "mailstore/error_text.h"
#include "pst/io/error.h"
#include "pst/io/quiet_thread.h"
#include "pst/messaging/message_source.h"

namespace attachments {

namespace {

std::atomic<int (*)(int, const char*, int, const char*, int)> linkCall{&::linkat};

} // namespace

void UseLinkCallForTests(int (*link)(int, const char*, int, const char*, int))
{
    linkCall = link ? link : &::linkat;
}

// A file this writer placed, known by its folder, name and inode: a link is
// made to it only while its name still holds that inode, unchanged.
struct BackupWriter::Placed {
    std::shared_ptr<const mailstore::OutputFolder> folder;
    std::string name;
    uint64_t size = 0;
    std::string digest;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
};

struct BackupWriter::Job {
    std::shared_ptr<const mailstore::OutputFolder> folder;
    std::string name;
    // In line: the file being written. In the background: the file a
    // thread made, once written, until it is named.
    std::unique_ptr<mailstore::NewFile> file;
    // Background: what writing it gave, and whether that is done (read and
    // set under the writer's mutex).
    BackupOutcome result;
    bool written = false;
    std::condition_variable piecesCame;  // a piece, or the end of them
    struct Piece {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };
    std::deque<Piece> pieces;  // handed over, not yet written
    pst::Bytes header;         // written over the start once every piece is
    bool complete = false;     // no further piece comes
    bool dropped = false;      // the file is not wanted after all
    // Writes the whole file on the thread instead of pieces handed over.
    std::function<void(mailstore::ContentSink&)> make;
    std::promise<BackupOutcome> outcome;
    // Of the bytes written, when identical files are linked.
    std::unique_ptr<mailstore::Sha256Digest> digest;
    uint64_t size = 0;
    void took(const uint8_t* data, size_t n)
    {
        size += n;
        if (digest) digest->update(data, n);
    }
};

unsigned BackupWriter::DefaultThreadCount()
{
    return std::min(UsableCpuCount(), kMaxThreads);
}

BackupWriter::BackupWriter(bool background, unsigned threads)
    : background_(background), maxThreads_(std::max(threads, 1u))
{
    // Room for every thread up front: adding one then throws only when the
    // thread itself cannot be made.
    threads_.reserve(maxThreads_);
}

BackupWriter::~BackupWriter()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    jobCame_.notify_all();
    for (auto& thread : threads_) thread.join();
}

bool BackupWriter::startThread()
{
    std::thread thread;
    if (!pst::StartQuietThread(thread, [this] { run(); })) return false;
    // Cannot throw: room for every thread was reserved.
    threads_.push_back(std::move(thread));
    return true;
}

bool BackupWriter::inBackground()
{
    // No thread to be had: everything is written here, as nothing is queued yet.
    if (background_ && threads_.empty() && !startThread()) background_ = false;
    return background_;
}

void BackupWriter::push(std::shared_ptr<Job> job)
{
    bool another = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // One more thread only when none is free for the jobs not yet taken;
        // the threads there are go on when none more can be made.
        another = threads_.size() < maxThreads_ && idle_ < jobs_.size() - taken_;
    }
    jobCame_.notify_one();
    if (another) startThread();
}

BackupWriter::File BackupWriter::Begin(std::shared_ptr<const mailstore::OutputFolder> folder, std::string name)
{
    if (!folder->usable()) throw pst::IoError(folder->problem());
    auto job = std::make_shared<Job>();
    job->folder = std::move(folder);
    job->name = std::move(name);
    if (linkIdentical_) job->digest = std::make_unique<mailstore::Sha256Digest>();
    std::string shownPath = job->folder->PathOf(NumberedNames(job->name)(0));
    if (!inBackground()) {
        job->file = std::make_unique<mailstore::NewFile>(job->folder, shownPath);
        return File(*this, std::move(job), std::move(shownPath));
    }
    push(job);
    return File(*this, std::move(job), std::move(shownPath));
}

std::future<BackupOutcome> BackupWriter::Compose(std::shared_ptr<const mailstore::OutputFolder> folder,
                                                 std::string name,
                                                 std::function<void(mailstore::ContentSink&)> make)
{
    if (!inBackground()) throw std::logic_error("files are composed on the writer's thread only");
    if (!folder->usable()) throw pst::IoError(folder->problem());
    auto job = std::make_shared<Job>();
    job->folder = std::move(folder);
    job->name = std::move(name);
    job->make = std::move(make);
    job->complete = true;
    std::future<BackupOutcome> outcome = job->outcome.get_future();
    push(std::move(job));
    return outcome;
}

std::unique_ptr<uint8_t[]> BackupWriter::takePiece()
{
    std::unique_lock lock(mutex_);
    pieceFreed_.wait(lock, [this] { return !freePieces_.empty() || piecesMade_ < kPiecesInFlight; });
    if (!freePieces_.empty()) {
        auto piece = std::move(freePieces_.back());
        freePieces_.pop_back();
        return piece;
    }
    ++piecesMade_;
    lock.unlock();
    try {
        // Not zero-filled: every byte written is read into it first.
        return std::make_unique_for_overwrite<uint8_t[]>(kPieceSize);
    } catch (...) {
        lock.lock();
        --piecesMade_;
        throw;
    }
}

void BackupWriter::givePieceBack(std::unique_ptr<uint8_t[]> piece)
{
    if (!piece) return;
    {
        std::lock_guard lock(mutex_);
        freePieces_.push_back(std::move(piece));
    }
    pieceFreed_.notify_one();
}

void BackupWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        jobCame_.wait(lock, [this] { return canTake() || (ending_ && taken_ == jobs_.size()); });
        --idle_;
        if (!canTake()) return;
        const std::shared_ptr<Job> job = jobs_[taken_++];
        lock.unlock();
        writeJob(*job);
        lock.lock();
        job->written = true;
        placeInTurn(lock);
    }
}

void BackupWriter::placeInTurn(std::unique_lock<std::mutex>& lock)
{
    // One thread at a time names files, the oldest first: a file written
    // before those begun ahead of it waits for them.
    while (!placing_ && !jobs_.empty() && jobs_.front()->written) {
        placing_ = true;
        const bool wereFull = taken_ >= kFilesUnnamed;
        const std::shared_ptr<Job> job = std::move(jobs_.front());
        jobs_.pop_front();
        --taken_;
        if (wereFull) jobCame_.notify_all();
        lock.unlock();
        BackupOutcome outcome = place(*job);
        job->outcome.set_value(std::move(outcome));
        lock.lock();
        placing_ = false;
    }
}

void BackupWriter::writeJob(Job& job)
{
    // Failures go across as their text: nothing thrown here is shared
    // between threads.
    BackupOutcome& outcome = job.result;
    auto fail = [&outcome](const std::exception& e) {
        if (!outcome.failure) outcome.failure = mailstore::ErrorText(e);
    };
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        dropped = job.dropped;
    }
    // Dropped before its turn: no file is made for it.
    if (!dropped) {
        try {
            job.file = std::make_unique<mailstore::NewFile>(job.folder, job.folder->PathOf(NumberedNames(job.name)(0)));
        } catch (const std::exception& e) {
            fail(e);
        }
    }
    if (job.make && job.file) {
        try {
            job.make(*job.file);
        } catch (const pst::SourceReadError& e) {
            outcome.unreadable = e.what();
        } catch (const std::exception& e) {
            fail(e);
        }
    }
    // What make() read goes with it, on this thread.
    job.make = nullptr;
    if (outcome.unreadable) {
        job.file.reset();
        return;
    }
    // Every piece is taken, written or not, so that the caller never waits
    // for room that a failed file holds.
    for (;;) {
        Job::Piece piece;
        {
            std::unique_lock lock(mutex_);
            job.piecesCame.wait(lock, [&job] { return !job.pieces.empty() || job.complete; });
            if (job.pieces.empty()) {
                dropped = job.dropped;
                break;
            }
            piece = std::move(job.pieces.front());
            job.pieces.pop_front();
        }
        if (!outcome.failure && job.file) {
            try {
                job.file->Write(piece.bytes.get(), piece.size);
                job.took(piece.bytes.get(), piece.size);
            } catch (const std::exception& e) {
                fail(e);
            }
        }
        givePieceBack(std::move(piece.bytes));
    }
    if (dropped) {
        job.file.reset();
        outcome.failure = "the file was dropped";
        return;
    }
    if (!outcome.failure && !job.header.empty()) {
        try {
            job.file->WriteAtStart(job.header);
            job.digest.reset();  // bytes written over: the digest no longer tells them
        } catch (const std::exception& e) {
            fail(e);
        }
    }
    // A failed file goes now: it takes no name.
    if (outcome.failure) job.file.reset();
}

BackupOutcome BackupWriter::place(Job& job)
{
    BackupOutcome outcome = std::move(job.result);
    if (job.file) {
        try {
            outcome.path = placeOrLink(job, *job.file);
        } catch (const std::exception& e) {
            outcome.failure = mailstore::ErrorText(e);
        }
        job.file.reset();
    }
    return outcome;
}

uint64_t BackupWriter::bytesLinked()
{
    std::lock_guard lock(mutex_);
    return bytesLinked_;
}

std::string BackupWriter::placeOrLink(Job& job, mailstore::NewFile& file)
{
    const auto names = NumberedNames(job.name);
    if (!job.digest || job.size == 0) return file.Place(names);
    const std::string digest = job.digest->hexDigest();
    job.digest.reset();
    const int to = job.folder->fd();
    for (const Placed& earlier : placed_) {
        if (earlier.size != job.size || earlier.digest != digest) continue;
        struct stat now {};
        if (::fstatat(earlier.folder->fd(), earlier.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(now.st_mode) || now.st_dev != earlier.device || now.st_ino != earlier.inode ||
            static_cast<uint64_t>(now.st_size) != earlier.size || now.st_mtim.tv_sec != earlier.modified.tv_sec ||
            now.st_mtim.tv_nsec != earlier.modified.tv_nsec)
            continue;  // changed or replaced since: not the bytes it had
        for (unsigned attempt = 0;; ++attempt) {
            const std::string name = names(attempt);
            if (name.empty()) break;
            // Flags 0: the name itself is linked, never what a link there names.
            if (linkCall.load()(earlier.folder->fd(), earlier.name.c_str(), to, name.c_str(), 0) == 0) {
                struct stat made {};
                if (::fstatat(to, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && made.st_ino == earlier.inode &&
                    made.st_dev == earlier.device) {
                    {
                        std::lock_guard lock(mutex_);
                        bytesLinked_ += job.size;
                    }
                    return job.folder->PathOf(name);  // the unnamed copy goes with `file`
                }
                // Swapped between the check and the link: not ours to keep.
                ::unlinkat(to, name.c_str(), 0);
                break;
            }
            if (errno != EEXIST) break;  // EXDEV, EPERM, EMLINK, ENOTSUP...: a copy instead
        }
        break;
    }
    std::string path = file.Place(names);
    const std::string placedName = path.substr(path.rfind('/') + 1);
    struct stat made {};
    if (::fstatat(to, placedName.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(made.st_mode)) {
        try {
            placed_.push_back({job.folder, placedName, job.size, digest, made.st_dev, made.st_ino, made.st_mtim});
        } catch (const std::bad_alloc&) {
            // Not kept: later copies of it are simply written.
        }
    }
    return path;
}

BackupWriter::File::File(BackupWriter& writer, std::shared_ptr<Job> job, std::string shownPath)
    : writer_(&writer), job_(std::move(job)), shownPath_(std::move(shownPath))
{
}

BackupWriter::File::File(File&& other) noexcept
    : writer_(other.writer_), job_(std::move(other.job_)), shownPath_(std::move(other.shownPath_)),
      piece_(std::move(other.piece_)), gathered_(std::exchange(other.gathered_, 0))
{
}

BackupWriter::File::~File()
{
    if (!writer_) return;
    writer_->givePieceBack(std::move(piece_));
    if (!job_) return;
    if (writer_->background_) {
        {
            std::lock_guard lock(writer_->mutex_);
            job_->dropped = true;
            job_->complete = true;
        }
        job_->piecesCame.notify_one();
    }
    // In line, the unnamed file simply goes with the job.
}

std::span<uint8_t> BackupWriter::File::Room(uint64_t left)
{
    if (gathered_ > 0) handOver(gathered_);
    if (!piece_) piece_ = writer_->takePiece();
    return {piece_.get(), static_cast<size_t>(std::min<uint64_t>(left, kPieceSize))};
}

void BackupWriter::File::Filled(size_t n)
{
    if (!writer_->background_) {
        job_->file->Write(piece_.get(), n);
        job_->took(piece_.get(), n);
        return;
    }
    handOver(n);
}

void BackupWriter::File::handOver(size_t n)
{
    gathered_ = 0;
    {
        std::lock_guard lock(writer_->mutex_);
        job_->pieces.push_back({std::move(piece_), n});
    }
    job_->piecesCame.notify_one();
}

void BackupWriter::File::Write(const uint8_t* data, size_t size)
{
    if (!writer_->background_) {
        job_->file->Write(data, size);
        job_->took(data, size);
        return;
    }
    while (size > 0) {
        if (!piece_) piece_ = writer_->takePiece();
        const size_t n = std::min(size, kPieceSize - gathered_);
        std::memcpy(piece_.get() + gathered_, data, n);
        gathered_ += n;
        data += n;
        size -= n;
        if (gathered_ == kPieceSize) handOver(gathered_);
    }
}

void BackupWriter::File::WriteAtStart(pst::ByteView data)
{
    if (!writer_->background_) {
        job_->file->WriteAtStart(data);
        job_->digest.reset();  // bytes written over: the digest no longer tells them
        return;
    }
    // Read by the thread only once the file is complete; the thread, which
    // takes the digest, drops it then.
    std::lock_guard lock(writer_->mutex_);
    job_->header.assign(data.begin(), data.end());
}

std::future<BackupOutcome> BackupWriter::File::Close()
{
    if (gathered_ > 0) handOver(gathered_);
    std::shared_ptr<Job> job = std::move(job_);
    std::future<BackupOutcome> result = job->outcome.get_future();
    if (!writer_->background_) {
        BackupOutcome placed;
        placed.path = writer_->placeOrLink(*job, *job->file);
        job->outcome.set_value(std::move(placed));
        return result;
    }
    {
        std::lock_guard lock(writer_->mutex_);
        job->complete = true;
    }
    job->piecesCame.notify_one();
    return result;
}

} // namespace attachments
