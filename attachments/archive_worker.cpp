#include "attachments/archive_worker.h"

#include <algorithm>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "attachments/usable_cpus.h"
#include "mailstore/error_text.h"
#include "pst/io/quiet_thread.h"

namespace attachments {

namespace {

// Which of a worker's threads this is (1, 2, ...); 0 on any other thread.
thread_local unsigned threadNumber = 0;

} // namespace

unsigned ArchiveWorker::DefaultThreadCount()
{
    return std::min(UsableCpuCount(), kMaxThreads);
}

ArchiveWorker::ArchiveWorker(bool background, Builder builder, unsigned threads)
    : background_(background), builder_(std::move(builder)), maxThreads_(std::max(threads, 1u))
{
    // Room for every thread up front: adding one then throws only when the
    // thread itself cannot be made.
    threads_.reserve(maxThreads_);
}

ArchiveWorker::~ArchiveWorker()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

bool ArchiveWorker::startThread()
{
    std::thread thread;
    const auto number = static_cast<unsigned>(threads_.size() + 1);
    if (!pst::StartQuietThread(thread, [this, number] {
            threadNumber = number;
            run();
        }))
        return false;
    // Cannot throw: room for every thread was reserved.
    threads_.push_back(std::move(thread));
    return true;
}

std::future<ArchiveOutcome> ArchiveWorker::submit(ArchiveRequest request, std::optional<PendingSave> saved)
{
    // The failure goes across as its text: nothing the job threw is shared
    // between threads.
    std::packaged_task<ArchiveOutcome()> job([this, request = std::move(request), saved = std::move(saved)]() mutable {
        ArchiveOutcome outcome;
        if (saved) {
            try {
                const BackupOutcome& written = saved->outcome.get();
                if (written.failure || written.unreadable) {
                    outcome.failure = "the attachment was not saved";
                    return outcome;
                }
                request.savedPath = written.path;
            } catch (const std::exception& e) {
                outcome.failure = mailstore::ErrorText(e);
                return outcome;
            }
        }
        // Each thread makes its archives in a folder of its own: files made
        // side by side in one folder wait for each other to enter it.
        // Made inside the run's folder only while that is there.
        if (threadNumber > 0) {
            request.tempFolder += "/" + std::to_string(threadNumber);
            ::mkdir(request.tempFolder.c_str(), 0700);
        }
        try {
            outcome.archive = builder_(request);
        } catch (const std::exception& e) {
            outcome.failure = mailstore::ErrorText(e);
        }
        // Done with here, on this thread: removing a file costs as much as
        // writing it, and the item loop has better things to do.
        if (saved && saved->removeAfter) ::unlink(request.savedPath.c_str());
        return outcome;
    });
    std::future<ArchiveOutcome> result = job.get_future();
    std::move_only_function<void()> queued(std::move(job));
    if (!queue(queued)) queued();
    return result;
}

void ArchiveWorker::removeLater(std::vector<std::string> paths) noexcept
{
    const auto removeAll = [](const std::vector<std::string>& files) {
        for (const auto& path : files) ::unlink(path.c_str());
    };
    if (paths.empty()) return;
    try {
        std::move_only_function<void()> job([paths, removeAll] { removeAll(paths); });
        if (queue(job)) return;
    } catch (const std::exception&) {
        // No memory for the job: removed here instead.
    }
    removeAll(paths);
}

bool ArchiveWorker::queue(std::move_only_function<void()>& job)
{
    if (!background_) return false;
    {
        std::lock_guard lock(mutex_);
        // One more thread only when none is free for this job. When none at
        // all can be made, the job runs on the caller's thread.
        if (idle_ <= jobs_.size() && threads_.size() < maxThreads_ && !startThread() && threads_.empty()) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void ArchiveWorker::run()
{
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace attachments
