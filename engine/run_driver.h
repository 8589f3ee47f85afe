#pragma once
// Starts a run on its own worker thread and lets the caller ask it to stop.
// The run reports through a RunObserver (log lines, labels, bars, the end).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/processing_options.h"
#include "engine/run_observer.h"

namespace engine {

// What one source PST gave, for the command line's summary.
struct SourceSummary {
    std::string sourcePath;
    std::string destinationPath;
    bool opened = false;
    uint64_t itemsCopied = 0;
    uint64_t duplicatesSkipped = 0;
    uint64_t itemsFailed = 0;
    uint64_t attachmentsRemoved = 0;
    uint64_t attachmentsArchived = 0;
    uint64_t attachmentsBackedUp = 0;
    uint64_t attachmentsFailed = 0;
    uint64_t attachmentsMatched = 0;  // selected by the attachment filter, when one is set
    uint64_t foldersFailed = 0;     // folders whose items or sub-folders could not be read
    uint64_t sizeBefore = 0;
    uint64_t sizeAfter = 0;
};

struct RunSummary {
    bool stopped = false;
    bool setupFailed = false;  // the run could not start its work (e.g. no temporary folder)
    std::vector<SourceSummary> sources;
    // True when a source could not be opened or an item, attachment or folder failed.
    bool hadFailures() const;
};

class RunDriver {
public:
    explicit RunDriver(RunObserver& observer);
    ~RunDriver();  // waits for a running worker to end
    RunDriver(const RunDriver&) = delete;
    RunDriver& operator=(const RunDriver&) = delete;

    // Starts a run over the given sources; false when one is already running.
    bool start(std::vector<std::string> pstPaths, ProcessingOptions options);
    // Asks the run to stop at its next check point.
    void requestStop();
    bool running() const;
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
