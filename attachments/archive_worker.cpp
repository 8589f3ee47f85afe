#include "attachments/archive_worker.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

#include "mailstore/error_text.h"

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

std::future<ArchiveOutcome> ArchiveWorker::submit(ArchiveRequest request)
{
    // The failure goes across as its text: nothing the job threw is shared
    // between the two threads.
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
        if (!thread_.joinable()) {
            // The thread starts with every signal blocked, so that the ones a
            // run is stopped by reach the threads that wait for them and never
            // cut a read or write of an archive short.
            sigset_t all, previous;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &previous);
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No second thread to be had: the archive is built here.
                inline_ = true;
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
        std::packaged_task<ArchiveOutcome()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace attachments
