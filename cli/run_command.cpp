// pellicor-cli run: makes the smaller copies of PST files, on the same engine
// as the desktop program, with the log on standard output.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "attachments/archive_password_rules.h"
#include "attachments/folder_paths.h"
#include "cli/archive_password_input.h"
#include "cli/cli_commands.h"
#include "cli/console_observer.h"
#include "cli/run_report_file.h"
#include "cli/filter_options.h"
#include "cli/option_parser.h"
#include "cli/run_options.h"
#include "cli/terminal_text.h"
#include "cli/usage/help_text.h"
#include "engine/exit_status.h"
#include "engine/parallel_sources.h"
#include "engine/run_driver.h"
#include "engine/run_leftovers.h"
#include "engine/report_place.h"
#include "engine/run_report.h"
#include "engine/status_texts.h"
#include "engine/summary_text.h"

namespace cli {
namespace {

using engine::kExitCompleted;
using engine::kExitFailures;
using engine::kExitStopped;
using engine::kExitUsage;

// Lock-free atomics: the handler may run on any of the run's threads.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> interruptCount{0};
std::atomic<int> runEnded{0};

// Ctrl-C, TERM and HUP: the first asks the run to stop, the second ends the
// program at once. The waiting loop below acts on the count, so that the
// temporary files can be removed first (not possible from a handler). Once
// the run has ended there is nothing left to remove: a signal then ends the
// program at once, as stopped, whenever it comes.
void onInterrupt(int)
{
    interruptCount.fetch_add(1);
    if (runEnded.load()) _exit(kExitStopped);
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "pellicor-cli run: %s\n(see pellicor-cli run --help)\n", TerminalText(message).c_str());
    return kExitUsage;
}

// The run's last word, once for all sources (in red on a terminal when
// something failed), then each source's figures.
void printSummary(const engine::RunSummary& summary, bool stopped, bool live)
{
    const uint64_t problems = summary.problemCount();
    const bool red = live && !stopped && problems != 0;
    std::printf("%s%s%s\n", red ? "\033[31m" : "", engine::text::FinalMessage(stopped, problems).c_str(),
                red ? "\033[0m" : "");
    std::printf("\nSummary:\n");
    for (const auto& s : summary.sources) {
        std::error_code ec;
        const bool newFileExists = !s.destinationPath.empty() && s.destinationWritten && std::filesystem::is_regular_file(s.destinationPath, ec);
        const auto lines = engine::text::SourceSummaryLines(s, newFileExists);
        for (size_t i = 0; i < lines.size(); ++i)
            std::printf("%s%s\n", i == 0 ? "  " : "    ", TerminalText(lines[i]).c_str());
    }
    if (summary.sources.empty()) std::printf("  no source was treated\n");
}

} // namespace

int runCommand(const Args& args)
{
    RunChoices choices;
    std::vector<std::string> sources;
    engine::SourceJobsSettings jobs;
    ReportSettings report;

    OptionParser parser(RunUsage());
    AddRunOptions(parser, choices, {"file", "variable name"}, NowSeconds());
    parser.flag("--link-identical", [&choices] { choices.options.linkIdentical = 1; });
    parser.value("--jobs", "--jobs needs a number", [&jobs](const std::string& n) {
        if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos || std::stoul(n) == 0)
            throw UsageError{"--jobs needs a number from 1 to 999"};
        jobs.jobs = static_cast<unsigned>(std::stoul(n));
    });
    parser.value("--report", "--report needs a file", [&report](const std::string& path) {
        if (path.empty()) throw UsageError{"--report needs a file"};
        report.path = path;
    });
    try {
        parser.parse(args, CommonExtras(RefuseUnknownOption,
                               [&sources](const std::string& source) { sources.push_back(source); }));
    } catch (const HelpAsked&) {
        std::fputs(HelpText(RunUsage()).c_str(), stdout);
        return kExitCompleted;
    } catch (const UsageError& e) {
        return usageError(e.message);
    }
    engine::ProcessingOptions& options = choices.options;
    const std::string& mode = choices.mode;
    if (std::string modeError; !ApplyAttachmentMode(mode, options, modeError)) return usageError(modeError);
    if (choices.target.empty()) return usageError("--target DIR is required");
    if (sources.empty()) return usageError("no source PST file given");
    if (choices.passwordSources > 1) return usageError("give the archive password one way only");
    if (choices.passwordSources == 1 && !mailstore::ModeArchives(engine::AttachmentModeOf(options)))
        return usageError("an archive password is used only with --attachments archive or archive-backup");
    if (std::string error;
        choices.passwordSources == 1 &&
        !TakeArchivePassword({choices.passwordFile, choices.passwordEnv, choices.passwordPrompt}, "run", true,
                             options.archivePassword, error))
        return usageError(error);

    try {
        options.targetFolder = attachments::ResolveTargetFolder(choices.target);
    } catch (const std::exception& e) {
        return usageError(e.what());
    }
    for (auto& s : sources) s = attachments::AbsolutePath(s);

    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A closed output pipe must not kill the run: writes then just fail.
    signal(SIGPIPE, SIG_IGN);

    if (!report.path.empty()) {
        report.path = attachments::AbsolutePath(report.path);
        // Found out now rather than after hours of work.
        if (std::string problem = engine::ReportPathProblem(report.path, sources, options.targetFolder); !problem.empty())
            return usageError(problem);
        report.attachmentMode = mode;
        report.jobs = jobs.jobs;
        report.startedAt = engine::UtcTimestampNow();
        jobs.hashSources = true;
    }

    const bool live = isatty(STDOUT_FILENO) == 1;
    ConsoleObserver observer(live);
    const engine::SourceJobsResult result = engine::RunSourceJobs(
        sources, options, jobs, observer,
        [&observer] {
            if (interruptCount >= 2) {
                observer.endWith("Ended at once: new files not finished are removed.");
                engine::RemoveLeftoversNow();
                _exit(kExitStopped);
            }
            return interruptCount > 0;
        },
        [&] { observer.note("Stopping after the item in hand (press Ctrl-C again to end at once)."); });
    runEnded.store(1);

    const engine::RunSummary& summary = result.summary;
    std::printf("\n");
    printSummary(summary, summary.stopped, live);
    std::fflush(stdout);
    int status = kExitCompleted;
    if (summary.stopped) status = kExitStopped;
    else if (summary.hadFailures()) status = kExitFailures;
    if (!report.path.empty()) {
        std::string reportError;
        if (!WriteRunReport(report, options, sources, result, status, reportError)) {
            std::fprintf(stderr, "pellicor-cli run: the report could not be written: %s\n",
                         TerminalText(reportError).c_str());
            if (status == kExitCompleted) status = kExitFailures;
        }
    }
    return status;
}

} // namespace cli
