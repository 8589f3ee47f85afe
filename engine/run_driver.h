#pragma once
// Starts a run on its own worker thread and lets the caller ask it to stop.
// The run reports through a RunObserver (log lines, labels, bars, the end).
//
// The threads of a run. Every one is started by pst::QuietThread, with
// every signal blocked, so that INT, TERM and HUP reach the program's main
// thread only and never cut another thread's read or write short.
//
// - The caller's thread (pellicor-cli's main thread, the desktop program's
//   event loop) starts the run, is told its progress through the observer
//   (called on the worker thread: the observer hands it over) and may ask it
//   to stop.
// - The worker (RunDriver::start) owns the run's whole state (RunContext):
//   both store sessions, the item loop with its items prepared ahead (at most
//   ProcessingOptions' itemsAhead items and savedBytesAhead bytes of saved
//   attachments), the duplicate filter, the summary (read by others under
//   its lock). Only this thread reads the source and adds to the new store.
// - Archive threads (attachments::ArchiveWorker): one per usable CPU, at most
//   ArchiveWorker::kMaxThreads (8), started as archive jobs come. A job owns
//   the saved attachment or the content in memory it was given and the
//   archive it writes, never a PST; its archive goes back to the worker
//   through the job's future. Their whole-entry buffers share one
//   MemoryBudget.
// - The backup writers (attachments::BackupWriter): one per usable CPU, at
//   most BackupWriter::kMaxThreads (4), each creating and writing one backup
//   at a time; the backups are named strictly in the order they were begun.
//   The worker hands content over in pieces of BackupWriter::kPieceSize, at
//   most kPiecesInFlight at a time, and learns each outcome through a
//   future; an archive job may wait for a saved copy there.
// - The new file's output thread (pst::OrderedOutput): writes the new PST's
//   blocks in order, at most OrderedOutput::kChunks chunks of kChunkBytes
//   queued.
// - A source's read-ahead thread (pst::ReadAhead, one per open source of at
//   least ReadAhead::kMinFileSize that is not in the page cache): reads the
//   file into one reused buffer of ReadAhead::kChunk, at most
//   ReadAhead::kWindow beyond what the worker has read, so that the pages
//   are cached when the worker comes; it owns nothing of the run.
// - Above the driver: RunSourceJobs (parallel_sources.h) runs up to --jobs
//   drivers at a time, each on a job thread of its own; RunRestore likewise
//   restores files on up to --jobs threads; the desktop program works out its
//   size estimate on a thread of its own (ui/size_estimate.h), which reads
//   the sources only.
//
// How a stop travels: in pellicor-cli a signal handler only counts
// (interruptCount in run_command.cpp); RunSourceJobs polls that on the main
// thread every 50 ms and sets its stop flag, which each job thread polls
// every 20 ms to call requestStop; the desktop program's Stop button calls
// requestStop at once (a signal there removes the run's files and ends the
// program, ui/end_on_signal.h). requestStop sets one atomic flag. The worker looks at it
// before each source, each folder's next item and each sub-folder, and
// stops preparing items ahead; what is prepared is finished or dropped
// whole (PreparedCopy), the archive and backup threads finish the jobs
// handed to them, and the new file is closed as incomplete. A second
// signal ends the program at once, after the files left half written are
// removed (run_leftovers.h).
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
