// pellicor-cli restore --target DIR [--backups FOLDER] [OPTIONS] SMALLER.pst...:
// a new PST per smaller one, with the attachments its run took out put back.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "attachments/folder_paths.h"
#include "cli/archive_password_input.h"
#include "cli/cli_commands.h"
#include "cli/console_observer.h"
#include "cli/filter_options.h"
#include "cli/option_parser.h"
#include "cli/terminal_text.h"
#include "cli/usage/help_text.h"
#include "engine/exit_status.h"
#include "engine/restore_report.h"
#include "engine/restore_run.h"
#include "engine/run_report.h"
#include "pst/io/quiet_thread.h"

namespace cli {
namespace {

using engine::kExitStopped;
using engine::kExitUsage;

static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> restoreInterrupts{0};

void onRestoreInterrupt(int) { restoreInterrupts.fetch_add(1); }

int usageError(const std::string& message)
{
    std::fprintf(stderr, "pellicor-cli restore: %s\n(see pellicor-cli restore --help)\n", TerminalText(message).c_str());
    return kExitUsage;
}

// The hidden files being written, removed when a second signal ends the
// program at once (unnamed files need nothing: they go with the process).
class HiddenFiles {
public:
    void add(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
    }
    void removeAll()
    {
        std::lock_guard lock(mutex_);
        for (const std::string& p : paths_) ::unlink(p.c_str());
    }

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

void printSummary(const engine::RestoreSummary& summary, bool live)
{
    const bool red = live && !summary.stopped && summary.hadFailures();
    std::printf("\n%s%s%s\n", red ? "\033[31m" : "", engine::text::RestoreFinalMessage(summary).c_str(),
                red ? "\033[0m" : "");
    std::printf("\nSummary:\n");
    for (const engine::RestoredFile& f : summary.files) {
        const auto lines = engine::text::RestoreSummaryLines(f);
        for (size_t i = 0; i < lines.size(); ++i)
            std::printf("%s%s\n", i == 0 ? "  " : "    ", TerminalText(lines[i]).c_str());
    }
}

} // namespace

int restoreCommand(const Args& args)
{
    std::string target, backups, reportPath;
    PasswordSource password;
    int passwordSources = 0;
    std::vector<std::string> files;
    engine::RestoreOptions options;
    OptionParser parser(RestoreUsage());
    parser.value("--target", "--target needs a folder", [&](const std::string& v) { target = v; });
    parser.value("--backups", "--backups needs a folder", [&](const std::string& v) { backups = v; });
    parser.value("--password-file", "--password-file needs a file", [&](const std::string& v) {
        password.file = v;
        ++passwordSources;
    });
    parser.value("--password-env", "--password-env needs a variable name", [&](const std::string& v) {
        password.variable = v;
        ++passwordSources;
    });
    parser.flag("--password-prompt", [&] {
        password.prompt = true;
        ++passwordSources;
    });
    parser.value("--jobs", "--jobs needs a number", [&](const std::string& n) {
        if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos || std::stoul(n) == 0)
            throw UsageError{"--jobs needs a number from 1 to 999"};
        options.jobs = static_cast<unsigned>(std::stoul(n));
    });
    parser.value("--report", "--report needs a file", [&](const std::string& path) {
        if (path.empty()) throw UsageError{"--report needs a file"};
        reportPath = path;
    });
    AddFilterOptions(parser, options.filter, NowSeconds());
    try {
        parser.parse(args, CommonExtras(RefuseUnknownOption,
                               [&files](const std::string& file) { files.push_back(file); }));
    } catch (const HelpAsked&) {
        std::fputs(HelpText(RestoreUsage()).c_str(), stdout);
        return engine::kExitCompleted;
    } catch (const UsageError& e) {
        return usageError(e.message);
    }
    if (target.empty()) return usageError("--target DIR is required");
    if (files.empty()) return usageError("no SMALLER.pst file given");
    if (!backups.empty() && files.size() != 1)
        return usageError("--backups names the backup tree of one PST: give one SMALLER.pst with it");
    if (passwordSources > 1) return usageError("give the archive password one way only");
    if (std::string error;
        passwordSources == 1 && !TakeArchivePassword(password, "restore", false, options.archivePassword, error))
        return usageError(error);
    try {
        options.targetFolder = attachments::ResolveTargetFolder(target);
    } catch (const std::exception& e) {
        return usageError(e.what());
    }
    if (!backups.empty()) options.backups = std::filesystem::absolute(backups).lexically_normal().string();
    for (auto& f : files) f = attachments::AbsolutePath(f);
    std::string startedAt;
    if (!reportPath.empty()) {
        reportPath = attachments::AbsolutePath(reportPath);
        if (const std::string problem = engine::RestoreReportPlaceProblem(reportPath, files); !problem.empty())
            return usageError(problem);
        startedAt = engine::UtcTimestampNow();
    }

    struct sigaction sa {};
    sa.sa_handler = onRestoreInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    HiddenFiles hidden;
    options.onHiddenFile = [&hidden](const std::string& path) { hidden.add(path); };
    const bool live = isatty(STDOUT_FILENO) == 1;
    ConsoleObserver observer(live);
    engine::RestoreSummary summary;
    std::atomic<bool> done{false};
    std::thread worker = pst::QuietThread([&] {
        summary = engine::RunRestore(files, options, observer, [] { return restoreInterrupts.load() > 0; });
        done = true;
    });
    bool told = false;
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (restoreInterrupts >= 2) {
            observer.endWith("Ended at once: restored files not finished are removed.");
            hidden.removeAll();
            _exit(kExitStopped);
        }
        if (restoreInterrupts == 1 && !told) {
            observer.note("Stopping after the item in hand (press Ctrl-C again to end at once).");
            told = true;
        }
    }
    worker.join();
    printSummary(summary, live);
    std::fflush(stdout);
    int status = summary.exitStatus();
    if (!reportPath.empty()) {
        engine::RestoreReportInput input{options, startedAt, engine::UtcTimestampNow(), status, summary};
        input.options.archivePassword = options.archivePassword.empty() ? "" : "*";
        std::string error = engine::RestoreReportPlaceProblem(reportPath, files);
        if (error.empty()) engine::WriteFileInPlace(reportPath, engine::RestoreReportJson(input), error);
        if (!error.empty()) {
            std::fprintf(stderr, "pellicor-cli restore: the report could not be written: %s\n",
                         TerminalText(error).c_str());
            if (status == engine::kExitCompleted) status = engine::kExitFailures;
        }
    }
    return status;
}

} // namespace cli
