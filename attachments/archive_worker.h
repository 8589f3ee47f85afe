#pragma once
// Builds attachment archives on a second thread while the item loop reads
// and saves the next item. Archives are built one at a time, in the order
// they were asked for, so memory stays what one archive needs. A job reads
// the saved attachment and writes the archive: it never touches a PST.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

    // background false: each archive is built at once, on the caller's
    // thread, when it is asked for. builder: how an archive is built (tests
    // wrap it to make chosen archives fail).
    explicit ArchiveWorker(bool background, Builder builder = BuildArchive);
    // Builds what is still asked for, then ends the thread.
    ~ArchiveWorker();
    ArchiveWorker(const ArchiveWorker&) = delete;
    ArchiveWorker& operator=(const ArchiveWorker&) = delete;

    // The archive, or why it could not be built, once that is known.
    std::future<ArchiveOutcome> submit(ArchiveRequest request);

private:
    void run();

    const bool background_;
    const Builder builder_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<ArchiveOutcome()>> jobs_;
    bool ending_ = false;
    std::thread thread_;  // started with the first job
};

} // namespace attachments
