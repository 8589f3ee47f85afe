#include "engine/parallel_sources.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/destination_plan.h"
#include "engine/file_digest.h"
#include "engine/run_driver.h"
#include "mailstore/error_text.h"
#include "pst/io/file_access.h"
#include "pst/io/quiet_thread.h"

namespace engine {
namespace {

constexpr const char* kChangedDuringRun = "not valid: the file changed during the run, after its digest was taken";

// One source at a time: lines go straight to the console; the files bar of
// the one-source run is turned into the whole list's, and the end is told
// once for the whole list by RunSourceJobs.
class ForwardingObserver : public RunObserver {
public:
    ForwardingObserver(RunObserver& console, size_t index, size_t total)
        : console_(console), index_(index), total_(total) {}

    void logLine(const std::string& text, Rgb colour) override { console_.logLine(text, colour); }
    void setLabel(StatusLabel label, const std::string& text) override { console_.setLabel(label, text); }
    void setProgress(ProgressBar bar, int position) override
    {
        if (bar == ProgressBar::Files)
            position = static_cast<int>((index_ * 100 + static_cast<size_t>(position)) / total_);
        console_.setProgress(bar, position);
    }
    void runProgress(const RunProgress& progress) override { console_.runProgress(progress); }
    void runFinished(bool) override {}

private:
    RunObserver& console_;
    const size_t index_;
    const size_t total_;
};

// Several at a time: a source's log lines are kept until it is done.
class BlockObserver : public RunObserver {
public:
    struct Line {
        std::string text;
        Rgb colour;
    };
    void logLine(const std::string& text, Rgb colour) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({text, colour});
    }
    void setLabel(StatusLabel, const std::string&) override {}
    void setProgress(ProgressBar, int) override {}
    void runFinished(bool) override {}

    std::vector<Line> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(lines_);
    }

private:
    std::mutex mutex_;
    std::vector<Line> lines_;
};

class JobRunner {
public:
    JobRunner(const std::vector<std::string>& sources, const ProcessingOptions& options,
              const SourceJobsSettings& settings, RunObserver& console)
        : sources_(sources), options_(options), settings_(settings), console_(console),
          outcomes_(sources.size())
    {
        // The target is resolved and opened once for every source, so that
        // whatever happens to its path between two sources (a link put in
        // place of a folder above it) sends nothing elsewhere. Sources side
        // by side have their names settled in it before any starts. A target
        // that refuses leaves each source to open (and report) its own.
        try {
            target_ = mailstore::OutputFolder::Open(options_.targetFolder);
            if (settings_.jobs > 1) plan_ = PlanDestinations(target_, sources_);
        } catch (const std::exception&) {
            plan_.clear();
        }
    }

    void runAll(const std::function<bool()>& stopAsked, const std::function<void()>& onStopping)
    {
        const size_t workers = std::min<size_t>(settings_.jobs == 0 ? 1 : settings_.jobs, sources_.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < workers; ++i) threads.push_back(pst::QuietThread([this] { work(); }));
        bool stopping = false;
        for (;;) {
            {
                // Woken when a worker ends; the timeout is how often a stop
                // asked by a signal (a flag) is looked at.
                std::unique_lock<std::mutex> lock(finishedMutex_);
                if (finished_.wait_for(lock, std::chrono::milliseconds(50), [&] { return finishedWorkers_ >= workers; }))
                    break;
            }
            // Asked every round, not only until the first stop: a second
            // request while the run winds down is how it ends at once.
            const bool asked = stopAsked();
            if (!stopping && asked) {
                stopping = true;
                stop_.store(true);
                if (onStopping) onStopping();
            }
            if (settings_.jobs > 1) showStatus();
        }
        for (auto& t : threads) t.join();
    }

    SourceJobsResult result()
    {
        SourceJobsResult r;
        r.outcomes = std::move(outcomes_);
        r.summary.stopped = stop_.load() || anyStopped_;
        r.summary.setupFailed = anySetupFailed_;
        for (size_t i = 0; i < r.outcomes.size(); ++i) {
            SourceOutcome& o = r.outcomes[i];
            if (o.started) {
                r.summary.sources.push_back(o.summary);
                continue;
            }
            // Only a stop leaves a source without its turn.
            if (settings_.hashSources && o.sha256.empty() && o.hashError.empty()) o.hashError = kDigestStopped;
            // Listed, so that the summary says it was not started.
            SourceSummary notStarted;
            notStarted.sourcePath = sources_[i];
            notStarted.started = false;
            r.summary.sources.push_back(std::move(notStarted));
        }
        return r;
    }

private:
    void work()
    {
        for (;;) {
            const size_t index = next_.fetch_add(1);
            if (index >= sources_.size() || stop_.load()) break;
            runOne(index);
        }
        {
            std::lock_guard<std::mutex> lock(finishedMutex_);
            ++finishedWorkers_;
        }
        finished_.notify_all();
    }

    void runOne(size_t index)
    {
        SourceOutcome outcome;
        // The digest is of the open file the run then reads, not of whatever
        // the path names by the time the run opens it.
        std::shared_ptr<pst::RandomAccessFile> source;
        std::optional<pst::FileIdentity> digested;
        if (settings_.hashSources) {
            try {
                source = pst::openReadOnlyFile(sources_[index]);
                digested = source->identity();
                outcome.sha256 = Sha256OfFile(*source, [this] { return stop_.load(); }, outcome.hashError);
            } catch (const std::exception& e) {
                // The run opens it by its path and tells why it cannot.
                outcome.hashError = mailstore::ErrorText(e);
            }
        }
        if (stop_.load()) {
            releasePlannedPlace(index);
            storeOutcome(index, std::move(outcome), false, false);
            return;
        }
        const bool alone = settings_.jobs <= 1;
        ForwardingObserver forwarding(console_, index, sources_.size());
        BlockObserver block;
        RunObserver& observer = alone ? static_cast<RunObserver&>(forwarding) : block;
        std::vector<PlannedDestination> plan;
        if (!alone && index < plan_.size()) plan.push_back(plan_[index]);
        markRunning(index, true);
        RunSummary summary;
        {
            // The final message is told once, for all sources, by the caller.
            RunDriver driver(observer, false);
            driver.start({sources_[index]}, options_, std::move(plan), {source}, target_);
            while (!driver.waitUntilEnded(std::chrono::milliseconds(20)))
                if (stop_.load()) driver.requestStop();
            driver.wait();
            summary = driver.summary();
        }
        markRunning(index, false);
        if (source && !outcome.sha256.empty() && source->identity() != digested) {
            outcome.sha256.clear();
            outcome.hashError = kChangedDuringRun;
        }
        if (!alone) printBlock(block.take());
        outcome.started = !summary.sources.empty() && summary.sources.front().started;
        if (outcome.started) outcome.summary = std::move(summary.sources.front());
        else releasePlannedPlace(index);
        storeOutcome(index, std::move(outcome), summary.stopped, summary.setupFailed);
    }

    // A source that never started leaves nothing in the target: the backup
    // root claimed for it goes while it is empty.
    void releasePlannedPlace(size_t index)
    {
        if (target_ && index < plan_.size()) target_->RemoveIfEmpty(plan_[index].place.backupFolderName);
    }

    void printBlock(const std::vector<BlockObserver::Line>& lines)
    {
        std::lock_guard<std::mutex> lock(blockMutex_);
        for (const auto& line : lines) console_.logLine(line.text, line.colour);
    }

    void storeOutcome(size_t index, SourceOutcome outcome, bool stopped, bool setupFailed)
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // The files bar counts the sources done: not one a stop cut short.
        if (outcome.started && !outcome.summary.incomplete) ++done_;
        outcomes_[index] = std::move(outcome);
        anyStopped_ = anyStopped_ || stopped;
        anySetupFailed_ = anySetupFailed_ || setupFailed;
    }

    void markRunning(size_t index, bool running)
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (running) running_.push_back(index);
        else std::erase(running_, index);
    }

    // Several at a time: the status line names the sources in hand.
    void showStatus()
    {
        std::string names;
        size_t done = 0;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            for (size_t i : running_) names += (names.empty() ? "" : ", ") + SourceFileName(sources_[i]);
            done = done_;
        }
        console_.setProgress(ProgressBar::Files, static_cast<int>(done * 100 / sources_.size()));
        console_.setLabel(StatusLabel::CurrentPst, names);
    }

    const std::vector<std::string>& sources_;
    const ProcessingOptions& options_;
    const SourceJobsSettings settings_;
    RunObserver& console_;
    std::shared_ptr<const mailstore::OutputFolder> target_;
    std::vector<PlannedDestination> plan_;

    std::atomic<size_t> next_{0};
    std::mutex finishedMutex_;
    std::condition_variable finished_;
    size_t finishedWorkers_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex blockMutex_;  // one block at a time on the console
    std::mutex stateMutex_;  // outcomes_, running_, done_, any...
    std::vector<SourceOutcome> outcomes_;
    std::vector<size_t> running_;
    size_t done_ = 0;
    bool anyStopped_ = false;
    bool anySetupFailed_ = false;
};

} // namespace

SourceJobsResult RunSourceJobs(const std::vector<std::string>& sources, const ProcessingOptions& options,
                               const SourceJobsSettings& settings, RunObserver& console,
                               const std::function<bool()>& stopAsked, const std::function<void()>& onStopping)
{
    JobRunner runner(sources, options, settings, console);
    console.setProgress(ProgressBar::Files, 0);
    runner.runAll(stopAsked, onStopping);
    SourceJobsResult result = runner.result();
    console.runFinished(result.summary.stopped);
    return result;
}

} // namespace engine
