#pragma once
// Builds attachment archives on a few background threads while the item loop
// reads and saves the next items. Each archive is handed back through the
// future its request got, so the item that asked for it takes it at its own
// turn whatever order the archives are finished in. Memory stays what one
// archive needs per thread. A job reads the saved attachment (or the
// content held in memory) and writes the archive: it never touches a PST.
// The saved attachment may still be on its way (written by the backup
// writer's thread): the job then waits for it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "attachments/archive_attachment.h"
#include "attachments/backup_writer.h"

namespace attachments {

// An archive built, or the text of why not.
struct ArchiveOutcome {
    PreparedArchive archive;
    std::optional<std::string> failure;  // what building it threw (its text)
};

// The saved attachment an archive is built from, while it is being written
// by the backup writer. The request's savedPath is then taken from the
// outcome; an attachment that could not be saved gets no archive (the
// outcome's failure says so, but whoever waits learns why from `outcome`).
// removeAfter: the saved file is only the archive's source (in the temporary
// folder) and goes once the archive is built, or could not be.
struct PendingSave {
    std::shared_future<BackupOutcome> outcome;
    bool removeAfter = false;
};

class ArchiveWorker {
public:
    using Builder = std::function<PreparedArchive(const ArchiveRequest&)>;

    // Threads a background worker uses by default: one per CPU the process
    // may run on (UsableCpuCount), within [1, kMaxThreads]. Each may hold an archive's whole-entry buffers (see
    // ZipArchiveWriter), so this also bounds the memory they take.
    static constexpr unsigned kMaxThreads = 8;
    static unsigned DefaultThreadCount();

    // background false: each archive is built at once, on the caller's
    // thread, when it is asked for. builder: how an archive is built (tests
    // wrap it to make chosen archives fail); with several threads it is
    // called on several at once. threads: at most this many build at once
    // (0 counts as 1).
    explicit ArchiveWorker(bool background, Builder builder = BuildArchive, unsigned threads = DefaultThreadCount());
    // Builds what is still asked for, then ends the threads.
    ~ArchiveWorker();
    ArchiveWorker(const ArchiveWorker&) = delete;
    ArchiveWorker& operator=(const ArchiveWorker&) = delete;

    // The archive, or why it could not be built, once that is known. With
    // `saved`, the archive is built once the saved attachment is written.
    std::future<ArchiveOutcome> submit(ArchiveRequest request, std::optional<PendingSave> saved = std::nullopt);

    // Removes files that nothing reads any more (an item's archives once it
    // is saved) after the jobs asked for before; at once when not in the
    // background. Freeing a file's pages costs about as much as writing
    // them, which the item loop need not wait for. Never throws: a file that
    // cannot be handed over is removed here.
    void removeLater(std::vector<std::string> paths) noexcept;

private:
    void run();
    // Called with mutex_ held; false when no thread could be made.
    bool startThread();
    // Queues job, starting a thread for it when none is free; false (nothing
    // queued) when it must run on the caller's thread.
    bool queue(std::move_only_function<void()>& job);

    const bool background_;
    const Builder builder_;
    const unsigned maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> jobs_;
    unsigned idle_ = 0;  // threads waiting for a job
    bool ending_ = false;
    std::vector<std::thread> threads_;  // started as jobs come, up to maxThreads_
};

} // namespace attachments
