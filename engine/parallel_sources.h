#pragma once
// Treats the sources of one run of several, up to a given number at a
// time, each on a run of its own (its own worker, sessions, temporary folder
// and stop flag). One at a time, the log goes to the console as it comes;
// several at a time, each source's log is kept and printed as one block when
// that source is done, so lines of two sources never mix.
#include <functional>
#include <string>
#include <vector>

#include "engine/processing_options.h"
#include "engine/run_observer.h"
#include "engine/source_summary.h"

namespace engine {

struct SourceJobsSettings {
    unsigned jobs = 1;         // sources treated at the same time
    bool hashSources = false;  // take each source's SHA-256 before it is treated
};

struct SourceOutcome {
    bool started = false;           // false: a stop came before this source's turn
    SourceSummary summary;  // complete when started
    std::string sha256;             // lower-case hex, when asked for and readable
    std::string hashError;          // why the SHA-256 could not be taken
};

struct SourceJobsResult {
    RunSummary summary;          // the sources that were started, in list order
    std::vector<SourceOutcome> outcomes; // one per source given, in list order
};

// console receives the log lines, labels and bars, and one runFinished at the
// very end. stopAsked is polled about every 50 ms on the calling thread;
// once it answers true, the running sources are asked to stop, no further
// source starts, and onStopping is called once.
SourceJobsResult RunSourceJobs(const std::vector<std::string>& sources, const ProcessingOptions& options,
                               const SourceJobsSettings& settings, RunObserver& console,
                               const std::function<bool()>& stopAsked, const std::function<void()>& onStopping);

} // namespace engine
