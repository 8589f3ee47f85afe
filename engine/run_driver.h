#pragma once
// Starts a run on its own worker thread and lets the caller ask it to stop.
// The run reports through a RunObserver (log lines, labels, bars, the end).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/destination_plan.h"
#include "engine/processing_options.h"
#include "engine/run_observer.h"
#include "engine/source_summary.h"
#include "pst/io/file_access.h"

namespace engine {

class RunDriver {
public:
    // finalMessageInLog: a run with failures ends its log with the final
    // message in red; false for a caller that tells the end itself, once
    // for several runs.
    explicit RunDriver(RunObserver& observer, bool finalMessageInLog = true);
    ~RunDriver();  // waits for a running worker to end
    RunDriver(const RunDriver&) = delete;
    RunDriver& operator=(const RunDriver&) = delete;

    // Starts a run over the given sources; false when one is already running.
    // A plan, when given, names each source's new file and backup tree.
    // openedSources, by position, are sources already open: read from that
    // file (the one whose digest was taken), not opened again by path.
    // target, when given, is the target folder already open (several runs
    // into one target share it, so that it is resolved once); otherwise the
    // run opens options.targetFolder when it starts. Either way the run
    // holds it to the end and makes everything in it through it.
    bool start(std::vector<std::string> pstPaths, ProcessingOptions options,
               std::vector<PlannedDestination> plan = {},
               std::vector<std::shared_ptr<pst::RandomAccessFile>> openedSources = {},
               std::shared_ptr<const mailstore::OutputFolder> target = {});
    // Asks the run to stop at its next check point.
    void requestStop();
    bool running() const;
    // Waits at most `limit` for the run to end (running() false); whether it has.
    bool waitUntilEnded(std::chrono::milliseconds limit);
    bool stopRequested() const;
    // Waits until the worker has ended (after runFinished was reported).
    void wait();
    // The figures of the last run; complete once the run has finished.
    RunSummary summary() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace engine
