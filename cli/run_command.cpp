// pellicor-cli run: makes the smaller copies of PST files, on the same engine
// as the desktop program, with the log on standard output.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "attachments/archive_password_rules.h"
#include "attachments/folder_paths.h"
#include "cli/cli_commands.h"
#include "cli/parallel_sources.h"
#include "cli/run_report_file.h"
#include "cli/filter_options.h"
#include "cli/option_parser.h"
#include "cli/run_options.h"
#include "cli/terminal_text.h"
#include "cli/usage/help_text.h"
#include "engine/run_driver.h"
#include "engine/run_leftovers.h"
#include "engine/report_place.h"
#include "engine/run_report.h"
#include "engine/status_texts.h"
#include "engine/summary_text.h"

namespace cli {
namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitFailures = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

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

// Prints log lines as they come and, on a terminal, keeps one live status
// line below them that is wiped before each log line and drawn again after.
class ConsoleObserver : public engine::RunObserver {
public:
    explicit ConsoleObserver(bool live) : live_(live) {}

    void logLine(const std::string& text, engine::Rgb colour) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_) return;
        clearStatus();
        std::string_view line = text;
        if (!line.empty() && line.front() == '\r') {
            std::fputs("\n", stdout);
            line.remove_prefix(1);
        }
        const char* start = "";
        if (live_ && colour == engine::LogColour::Failure) start = "\033[31m";
        else if (live_ && colour == engine::LogColour::PstStart) start = "\033[32m";
        std::fprintf(stdout, "%s%s%s\n", start, TerminalText(line).c_str(), *start ? "\033[0m" : "");
        drawStatus();
        std::fflush(stdout);
    }

    void setLabel(engine::StatusLabel label, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        labels_[static_cast<int>(label)] = text;
        refresh();
    }

    void setProgress(engine::ProgressBar bar, int position) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bars_[static_cast<int>(bar)] = position;
        refresh();
    }

    void runProgress(const engine::RunProgress& progress) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_ = engine::text::FormatRunProgress(progress);
        refresh();
    }

    void runFinished(bool) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clearStatus();
        for (auto& l : labels_) l.clear();
        progress_.clear();
        std::fflush(stdout);
        finished_ = true;
    }

    // A note that is not part of the run's log (the stop request).
    void note(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_) return;
        clearStatus();
        std::fprintf(stdout, "%s\n", text.c_str());
        drawStatus();
        std::fflush(stdout);
    }

    // Ending at once: the run's threads go on for the last moments while
    // their temporary files are removed under them, so whatever they would
    // log now (files that cannot be opened) is not true of the run.
    void endWith(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clearStatus();
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
        silent_ = true;
        finished_ = true;
    }

private:
    void refresh()
    {
        if (!live_ || finished_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        clearStatus();
        drawStatus();
        std::fflush(stdout);
    }

    void clearStatus()
    {
        if (live_ && shown_) std::fputs("\r\033[K", stdout);
        shown_ = false;
    }

    void drawStatus()
    {
        if (!live_ || finished_) return;
        const std::string status = "[files " + std::to_string(bars_[0]) + "%] [folders " +
                                   std::to_string(bars_[1]) + "%] " + (progress_.empty() ? "" : progress_ + "  ") +
                                   TerminalText(labels_[2] + "  " + labels_[1] + "  " + labels_[0]);
        // Cut to the terminal's width (in columns) so the line never wraps.
        winsize ws{};
        size_t width = (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) ? ws.ws_col - 1 : 79;
        std::fputs(std::string(CutToColumns(status, width)).c_str(), stdout);
        shown_ = true;
    }

    std::mutex mutex_;
    const bool live_;
    bool shown_ = false;
    bool finished_ = false;
    bool silent_ = false;
    std::string labels_[3];
    int bars_[2] = {0, 0};
    std::string progress_;  // items done of the total, pace, time left
    std::chrono::steady_clock::time_point lastDraw_{};
};

bool readPasswordFile(const std::string& path, std::string& password, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "the password file " + path + " is a folder, not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// Reads one line from the terminal without echo.
std::string askHidden(int fd, const std::string& prompt)
{
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string password;
    termios old{};
    const bool haveTerm = tcgetattr(fd, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') password.push_back(c);
    if (haveTerm) tcsetattr(fd, TCSAFLUSH, &old);
    (void)!::write(fd, "\n", 1);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

// Asks twice, so that a typing slip cannot lock the archives for good.
bool promptPassword(std::string& password, std::string& error)
{
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "--password-prompt needs a terminal";
        return false;
    }
    password = askHidden(fd, "Archive password: ");
    const bool same = password.empty() || askHidden(fd, "The same password again: ") == password;
    ::close(fd);
    if (!same) {
        password.clear();
        error = "the two passwords typed differ";
        return false;
    }
    return true;
}

// Reads the archive password from the one place given; refuses one that
// the archives could not be opened with rather than silently changing it.
bool takeArchivePassword(const RunChoices& choices, std::string& password, std::string& error)
{
    if (!choices.passwordFile.empty() && !readPasswordFile(choices.passwordFile, password, error)) return false;
    if (!choices.passwordEnv.empty()) {
        const char* v = std::getenv(choices.passwordEnv.c_str());
        if (!v) {
            error = "the variable " + choices.passwordEnv + " is not set";
            return false;
        }
        password = v;
    }
    if (choices.passwordPrompt && !promptPassword(password, error)) return false;
    error = attachments::ArchivePasswordProblem(password);
    if (!error.empty()) return false;
    const std::string warning = attachments::ArchivePasswordWarning(password);
    if (!warning.empty()) std::fprintf(stderr, "pellicor-cli run: warning: %s\n", warning.c_str());
    return true;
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
    SourceJobsSettings jobs;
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
        parser.parse(args, CommonExtras(
                               [](const std::string& option) {
                                   if (option == "--password")
                                       throw UsageError{"a password on the command line shows in process lists: use "
                                                        "--password-file, --password-env or --password-prompt"};
                                   throw UsageError{"unknown option " + option};
                               },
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
    if (std::string error; choices.passwordSources == 1 && !takeArchivePassword(choices, options.archivePassword, error))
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
    const SourceJobsResult result = RunSourceJobs(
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
