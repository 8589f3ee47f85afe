#pragma once
// Writes backup files on threads of their own while the item loop reads the
// next attachments from the source. Several files are created and written at
// once, each by one thread, but they are named strictly in the order they
// were begun (a file written early waits, unnamed, for those before it), so
// each gets the name it would get if they were written one after the other
// on the caller's thread. The outcome of each comes back through the future
// it was given: the attachment stays in the copy until its backup is known
// to be written.
//
// The caller fills pieces of at most kPieceSize bytes that the thread writes
// (or writes bytes that are gathered into them); at most kPiecesInFlight of
// them exist at a time, so memory stays flat whatever the size of an
// attachment.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mailstore/output_folder.h"

namespace attachments {

// A backup placed, or the text of why not. unreadable: the source could
// not be read while the file was made on the thread (the reader's words).
struct BackupOutcome {
    std::string path;
    std::optional<std::string> failure;
    std::optional<std::string> unreadable;
};

class BackupWriter {
public:
    // 8 MiB in flight at most. Most attachments fit one piece, so many
    // pieces (rather than large ones) let the item loop run ahead of the
    // thread through a run of slow files, and the thread ahead through a run
    // of slow items.
    static constexpr size_t kPieceSize = 256 << 10;
    static constexpr size_t kPiecesInFlight = 32;
    // Creating and writing many small files is bound by the kernel's work
    // for each (create, write, link), which spreads over a few threads; more
    // only contend for the folder being written.
    static constexpr unsigned kMaxThreads = 4;
    // Files taken by the threads and not yet named, each an open descriptor.
    static constexpr size_t kFilesUnnamed = 32;

    // The usable CPUs, at most kMaxThreads.
    static unsigned DefaultThreadCount();

    // background false: every file is written and named at once, on the
    // caller's thread, and its failures are thrown there. Otherwise up to
    // `threads` threads write them, started as files come.
    explicit BackupWriter(bool background, unsigned threads = DefaultThreadCount());
    // Files handed over after this whose bytes (size and SHA-256, taken as
    // they are written) equal those of a file this writer placed before are
    // made hard links to it, in their own folder under their own name. Where
    // the file system refuses the link, the file is written as usual.
    void LinkIdentical(bool link) { linkIdentical_ = link; }
    // Bytes that links saved so far.
    uint64_t bytesLinked();
    // Writes what was handed over, then ends the threads.
    ~BackupWriter();
    BackupWriter(const BackupWriter&) = delete;
    BackupWriter& operator=(const BackupWriter&) = delete;

    struct Job;

    // A new file being handed over piece by piece. Only one is open at a time.
    // As a ContentSink, it is written by what makes a saved copy itself (an
    // embedded message's .msg file); failures to write it then come back
    // through Close's future, like those of files handed over in pieces.
    class File : public mailstore::ContentSink {
    public:
        File(File&&) noexcept;
        File& operator=(File&&) = delete;
        // Not closed: the file is dropped and never gets a name.
        ~File() override;
        // Where the next bytes go: not empty, at most `left` and kPieceSize
        // bytes. Waits while every piece is in flight.
        std::span<uint8_t> Room(uint64_t left);
        // The first n bytes of the last Room are the next of the file.
        void Filled(size_t n);
        void Write(const uint8_t* data, size_t size) override;
        void WriteAtStart(pst::ByteView data) override;
        const std::string& shownPath() const override { return shownPath_; }
        // The content is complete; the file is named in its turn.
        std::future<BackupOutcome> Close();

    private:
        friend class BackupWriter;
        File(BackupWriter& writer, std::shared_ptr<Job> job, std::string shownPath);
        // Sends the first n bytes of piece_ to the thread.
        void handOver(size_t n);
        BackupWriter* writer_;
        std::shared_ptr<Job> job_;
        std::string shownPath_;
        std::unique_ptr<uint8_t[]> piece_;  // the last Room, until Filled; or what Write gathers
        size_t gathered_ = 0;               // bytes of piece_ that Write filled
    };

    // Begins a file called `name` in folder (it takes the next numbered name
    // when that one is taken, as WriteUniqueFile does). Throws pst::IoError
    // when folder is unusable.
    File Begin(std::shared_ptr<const mailstore::OutputFolder> folder, std::string name);
    // Begins and closes a file that make() writes in its turn on the thread
    // (an embedded message's .msg file, read there through a second reader
    // of the source). A pst::SourceReadError out of make() comes back as the
    // outcome's `unreadable`, anything else as its failure. Only for a writer
    // in the background (see inBackground); throws pst::IoError when folder
    // is unusable.
    std::future<BackupOutcome> Compose(std::shared_ptr<const mailstore::OutputFolder> folder, std::string name,
                                       std::function<void(mailstore::ContentSink&)> make);
    // Whether files go to the threads, the first started at the first file.
    bool inBackground();

private:
    void run();
    // Creates and writes the job's file (not named yet); its failures go into job.result.
    void writeJob(Job& job);
    // Names the written files at the front of jobs_, in their order, unless
    // another thread is at it; called with mutex_ held (by lock).
    void placeInTurn(std::unique_lock<std::mutex>& lock);
    BackupOutcome place(Job& job);
    // Gives the finished file its name: a link to an identical file placed
    // before when there is one that takes it, else the file itself.
    std::string placeOrLink(Job& job, mailstore::NewFile& file);
    std::unique_ptr<uint8_t[]> takePiece();
    void givePieceBack(std::unique_ptr<uint8_t[]> piece);
    void push(std::shared_ptr<Job> job);
    bool startThread();
    // Whether a thread may take the next job now (mutex_ held).
    bool canTake() const { return taken_ < jobs_.size() && taken_ < kFilesUnnamed; }

    struct Placed;
    bool background_;
    const unsigned maxThreads_;
    bool linkIdentical_ = false;
    std::vector<Placed> placed_;  // by the thread placing files (one at a time, see placing_)
    uint64_t bytesLinked_ = 0;
    std::mutex mutex_;
    std::condition_variable jobCame_;      // a job came, or room to take one
    std::condition_variable pieceFreed_;   // a piece came back
    // Not yet named, in the order they were begun; the first taken_ of them
    // are being written or wait for their names.
    std::deque<std::shared_ptr<Job>> jobs_;
    size_t taken_ = 0;
    bool placing_ = false;  // a thread is naming files
    unsigned idle_ = 0;     // threads waiting for a job
    std::vector<std::unique_ptr<uint8_t[]>> freePieces_;
    size_t piecesMade_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

// Tests: the call that makes hard links, to have it fail as file systems
// without them do. nullptr restores ::linkat.
void UseLinkCallForTests(int (*link)(int, const char*, int, const char*, int));

} // namespace attachments
