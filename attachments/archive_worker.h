#pragma once
// Builds attachment archives on a few background threads while the item loop
// reads and saves the next items. Each archive is handed back through the
// future its request got, so the item that asked for it takes it at its own
// turn whatever order the archives are finished in. Memory stays what one
// archive needs per thread. A job reads the saved attachment and writes the
// archive: it never touches a PST.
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

namespace attachments {

// An archive built, or the text of why not.
struct ArchiveOutcome {
    PreparedArchive archive;
    std::optional<std::string> failure;  // what building it threw (its text)
};

class ArchiveWorker {
public:
    using Builder = std::function<PreparedArchive(const ArchiveRequest&)>;

    // Threads a background worker uses by default: one per core, within
    // [1, kMaxThreads].
    static constexpr unsigned kMaxThreads = 4;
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

    // The archive, or why it could not be built, once that is known.
    std::future<ArchiveOutcome> submit(ArchiveRequest request);

private:
    void run();
    // Called with mutex_ held; false when no thread could be made.
    bool startThread();

    const bool background_;
    const Builder builder_;
    const unsigned maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<ArchiveOutcome()>> jobs_;
    unsigned idle_ = 0;  // threads waiting for a job
    bool ending_ = false;
    std::vector<std::thread> threads_;  // started as jobs come, up to maxThreads_
};

} // namespace attachments
