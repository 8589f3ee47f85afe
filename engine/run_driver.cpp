#include "engine/run_driver.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "attachments/temp_folder.h"
#include "engine/run_context.h"
#include "engine/run_leftovers.h"
#include "engine/status_texts.h"
#include "mailstore/error_text.h"
#include "pst/io/quiet_thread.h"

namespace engine {

bool RunSummary::hadFailures() const
{
    return problemCount() != 0;
}

uint64_t RunSummary::problemCount() const
{
    uint64_t n = setupFailed ? 1 : 0;
    for (const auto& s : sources)
        if (s.started)
            n += (s.opened ? 0 : 1) + s.itemsFailed + s.attachmentsFailed + s.foldersFailed + s.partsLost +
                 s.itemsLargerThanPart;
    return n;
}

struct RunDriver::Impl {
    Impl(RunObserver& obs, bool finalMessage) : observer(obs), finalMessageInLog(finalMessage) {}

    void work(std::vector<std::string> pstPaths, ProcessingOptions options, std::vector<PlannedDestination> plan,
              std::vector<std::shared_ptr<pst::RandomAccessFile>> openedSources,
              std::shared_ptr<const mailstore::OutputFolder> target)
    {
        try {
            // Saved attachments, archives and notes live here, and go with it.
            attachments::RunTempFolder tempFolder;
            LeftoverPath tempGuard(tempFolder.path());
            RunContext run(observer, stopRequested, std::move(pstPaths), std::move(options), summaryMutex, summary);
            run.plan = std::move(plan);
            run.openedSources = std::move(openedSources);
            run.targetFolder = std::move(target);
            ProcessPstList(run);
            run.destinationSession.Close();
            run.sourceSession.Close();
        } catch (const std::exception& e) {
            // A failure to set the run up (no temporary folder), or one the
            // run cannot go on after (no memory): the new file being written
            // was given up with the run's state.
            observer.logLine("The run could not go on: " + mailstore::ErrorText(e), LogColour::Failure);
            std::lock_guard<std::mutex> lock(summaryMutex);
            summary.setupFailed = true;
        }
        uint64_t problems = 0;
        {
            std::lock_guard<std::mutex> lock(summaryMutex);
            summary.stopped = stopRequested.load();
            problems = summary.problemCount();
        }
        // A run with failures says so at the end of its log as well, in red.
        if (finalMessageInLog && !stopRequested.load() && problems != 0)
            observer.logLine(text::FinalMessage(false, problems), LogColour::Failure);
        // Not running any more once the end is told, so that whoever hears it
        // may start the next run at once.
        {
            std::lock_guard<std::mutex> lock(endMutex);
            running.store(false);
        }
        ended.notify_all();
        observer.runFinished(stopRequested.load());
    }

    RunObserver& observer;
    const bool finalMessageInLog;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    std::mutex endMutex;
    std::condition_variable ended;  // running became false
    std::thread worker;
    mutable std::mutex summaryMutex;
    RunSummary summary;
};

RunDriver::RunDriver(RunObserver& observer, bool finalMessageInLog)
    : impl_(std::make_unique<Impl>(observer, finalMessageInLog))
{
}

RunDriver::~RunDriver()
{
    wait();
}

bool RunDriver::start(std::vector<std::string> pstPaths, ProcessingOptions options,
                      std::vector<PlannedDestination> plan,
                      std::vector<std::shared_ptr<pst::RandomAccessFile>> openedSources,
                      std::shared_ptr<const mailstore::OutputFolder> target)
{
    if (impl_->running.load()) return false;
    if (impl_->worker.joinable()) {
        // Called from the ending run's own report: that thread cannot wait for itself.
        if (impl_->worker.get_id() == std::this_thread::get_id()) return false;
        impl_->worker.join();
    }
    {
        std::lock_guard<std::mutex> lock(impl_->summaryMutex);
        impl_->summary = RunSummary{};
    }
    impl_->stopRequested.store(false);
    impl_->running.store(true);
    impl_->worker = pst::QuietThread([this, paths = std::move(pstPaths), opts = std::move(options),
                                 plan = std::move(plan), opened = std::move(openedSources),
                                 target = std::move(target)]() mutable {
        impl_->work(std::move(paths), std::move(opts), std::move(plan), std::move(opened), std::move(target));
    });
    return true;
}

void RunDriver::requestStop()
{
    if (impl_->running.load()) impl_->stopRequested.store(true);
}

bool RunDriver::running() const
{
    return impl_->running.load();
}

bool RunDriver::waitUntilEnded(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(impl_->endMutex);
    return impl_->ended.wait_for(lock, limit, [this] { return !impl_->running.load(); });
}

bool RunDriver::stopRequested() const
{
    return impl_->stopRequested.load();
}

void RunDriver::wait()
{
    if (impl_->worker.joinable() && impl_->worker.get_id() != std::this_thread::get_id()) impl_->worker.join();
}

RunSummary RunDriver::summary() const
{
    std::lock_guard<std::mutex> lock(impl_->summaryMutex);
    return impl_->summary;
}

} // namespace engine
