#include "attachments/archive_worker.h"

#include <system_error>
#include <utility>

namespace attachments {

ArchiveWorker::ArchiveWorker(bool background, Builder builder) : background_(background), builder_(std::move(builder)) {}

ArchiveWorker::~ArchiveWorker()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

std::future<PreparedArchive> ArchiveWorker::submit(ArchiveRequest request)
{
    std::packaged_task<PreparedArchive()> job(
        [this, request = std::move(request)] { return builder_(request); });
    std::future<PreparedArchive> result = job.get_future();
    bool inline_ = !background_;
    if (!inline_) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No second thread to be had: the archive is built here.
                inline_ = true;
            }
        }
        if (!inline_) jobs_.push_back(std::move(job));
    }
    if (inline_) job();
    else wake_.notify_one();
    return result;
}

void ArchiveWorker::run()
{
    for (;;) {
        std::packaged_task<PreparedArchive()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job keeps what it throws for whoever waits on it.
        job();
    }
}

} // namespace attachments
