#include "attachments/archive_worker.h"

#include <algorithm>
#include <utility>

#include "attachments/quiet_thread.h"
#include "mailstore/error_text.h"

namespace attachments {

unsigned ArchiveWorker::DefaultThreadCount()
{
    // 0 when the system cannot tell.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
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
    if (!StartQuietThread(thread, [this] { run(); })) return false;
    // Cannot throw: room for every thread was reserved.
    threads_.push_back(std::move(thread));
    return true;
}

std::future<ArchiveOutcome> ArchiveWorker::submit(ArchiveRequest request)
{
    // The failure goes across as its text: nothing the job threw is shared
    // between threads.
    std::packaged_task<ArchiveOutcome()> job([this, request = std::move(request)] {
        ArchiveOutcome outcome;
        try {
            outcome.archive = builder_(request);
        } catch (const std::exception& e) {
            outcome.failure = mailstore::ErrorText(e);
        }
        return outcome;
    });
    std::future<ArchiveOutcome> result = job.get_future();
    bool inline_ = !background_;
    if (!inline_) {
        std::lock_guard lock(mutex_);
        // One more thread only when none is free for this job. When none at
        // all can be made, the archive is built here.
        if (idle_ <= jobs_.size() && threads_.size() < maxThreads_ && !startThread()) inline_ = threads_.empty();
        if (!inline_) jobs_.push_back(std::move(job));
    }
    if (inline_) job();
    else wake_.notify_one();
    return result;
}

void ArchiveWorker::run()
{
    for (;;) {
        std::packaged_task<ArchiveOutcome()> job;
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
