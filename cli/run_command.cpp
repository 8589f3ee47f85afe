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
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "attachments/folder_paths.h"
#include "cli/cli_commands.h"
#include "cli/filter_options.h"
#include "engine/run_driver.h"
#include "engine/status_texts.h"

namespace cli {
namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitFailures = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

const char* const kUsage =
    "Usage: pellicor-cli run --target DIR [OPTIONS] SOURCE.pst...\n"
    "\n"
    "Makes a smaller copy of each SOURCE.pst in DIR (same file name, made unique\n"
    "when taken). Sources are opened read-only and never changed.\n"
    "\n"
    "Options:\n"
    "  --target DIR              folder for the new PST files and the backup folders\n"
    "  --attachments MODE        what happens to attachments:\n"
    "                              remove          remove them, backed up under DIR (default)\n"
    "                              remove-note     remove them, back them up, leave a text note\n"
    "                              archive         replace each one by a ZIP archive of it\n"
    "                              archive-backup  replace each one by an archive and back it up\n"
    "  --exclude-duplicates      leave out items whose Internet message id was met\n"
    "                            before in the same folder\n"
    "  --exclude-deleted-items   leave out the top-level Deleted Items folder\n"
    "  --password-file FILE      encrypt the archives with the password on FILE's first line\n"
    "  --password-env NAME       encrypt the archives with the password in variable NAME\n"
    "  --password-prompt         ask for the archive password on the terminal\n"
    "  -h, --help                show this help\n"
    "\n"
    "Ctrl-C asks the run to stop after the item in hand; a second Ctrl-C ends at once.\n"
    "Exit status: 0 completed, 1 completed with failures (a source not opened, an\n"
    "item or attachment not treated), 130 stopped by the user, 2 wrong usage.\n";

volatile std::sig_atomic_t interruptCount = 0;

void onInterrupt(int)
{
    interruptCount = interruptCount + 1;
    if (interruptCount >= 2) _exit(kExitStopped);
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "pellicor-cli run: %s\n(see pellicor-cli run --help)\n", message.c_str());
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
        clearStatus();
        std::string line = text;
        if (!line.empty() && line.front() == '\r') {
            std::fputs("\n", stdout);
            line.erase(0, 1);
        }
        const char* start = "";
        if (live_ && colour == engine::LogColour::Failure) start = "\033[31m";
        else if (live_ && colour == engine::LogColour::PstStart) start = "\033[32m";
        std::fprintf(stdout, "%s%s%s\n", start, line.c_str(), *start ? "\033[0m" : "");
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

    void runFinished(bool) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clearStatus();
        for (auto& l : labels_) l.clear();
        std::fflush(stdout);
        finished_ = true;
    }

    // A note that is not part of the run's log (the stop request).
    void note(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clearStatus();
        std::fprintf(stdout, "%s\n", text.c_str());
        drawStatus();
        std::fflush(stdout);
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
        std::string status = "[files " + std::to_string(bars_[0]) + "%] [folders " + std::to_string(bars_[1]) + "%] " +
                             labels_[2] + "  " + labels_[1] + "  " + labels_[0];
        // Cut to the terminal's width (in characters) so the line never wraps.
        winsize ws{};
        size_t width = (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) ? ws.ws_col - 1 : 79;
        std::string cut;
        size_t chars = 0;
        for (char c : status) {
            if (c == '\r' || c == '\n') c = ' ';
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                if (chars == width) break;
                ++chars;
            }
            cut.push_back(c);
        }
        std::fputs(cut.c_str(), stdout);
        shown_ = true;
    }

    std::mutex mutex_;
    const bool live_;
    bool shown_ = false;
    bool finished_ = false;
    std::string labels_[3];
    int bars_[2] = {0, 0};
    std::chrono::steady_clock::time_point lastDraw_{};
};

bool readPasswordFile(const std::string& path, std::string& password, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

bool promptPassword(std::string& password, std::string& error)
{
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "--password-prompt needs a terminal";
        return false;
    }
    const char prompt[] = "Archive password: ";
    (void)!::write(fd, prompt, sizeof prompt - 1);
    termios old{};
    const bool haveTerm = tcgetattr(fd, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    password.clear();
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') password.push_back(c);
    if (haveTerm) tcsetattr(fd, TCSAFLUSH, &old);
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

std::string describeSize(uint64_t bytes)
{
    std::ostringstream s;
    s << bytes << " bytes";
    if (bytes >= (1u << 20)) s << " (" << (bytes * 10 >> 20) / 10 << "." << (bytes * 10 >> 20) % 10 << " MiB)";
    return s.str();
}

void printSummary(const engine::RunSummary& summary, bool stopped)
{
    std::printf("%s\n", std::string(stopped ? engine::text::kStoppedByUser : engine::text::kCompleted).c_str());
    std::printf("\nSummary:\n");
    for (const auto& s : summary.sources) {
        std::printf("  %s\n", s.sourcePath.c_str());
        if (!s.opened) std::printf("    not treated: the source or its new file could not be opened\n");
        if (!s.destinationPath.empty()) std::printf("    new file: %s\n", s.destinationPath.c_str());
        std::printf("    items copied: %llu, duplicates left out: %llu, items failed: %llu\n",
                    static_cast<unsigned long long>(s.itemsCopied), static_cast<unsigned long long>(s.duplicatesSkipped),
                    static_cast<unsigned long long>(s.itemsFailed));
        std::printf("    attachments removed: %llu, archived: %llu, backed up: %llu, failed: %llu\n",
                    static_cast<unsigned long long>(s.attachmentsRemoved),
                    static_cast<unsigned long long>(s.attachmentsArchived),
                    static_cast<unsigned long long>(s.attachmentsBackedUp),
                    static_cast<unsigned long long>(s.attachmentsFailed));
        if (s.foldersFailed)
            std::printf("    folders not read: %llu\n", static_cast<unsigned long long>(s.foldersFailed));
        std::printf("    size before: %s, after: %s\n", describeSize(s.sizeBefore).c_str(),
                    describeSize(s.sizeAfter).c_str());
    }
    if (summary.sources.empty()) std::printf("  no source was treated\n");
}

} // namespace

int runCommand(const Args& args)
{
    engine::ProcessingOptions options;
    options.backupAttachments = 1;  // "remove": remove and back up
    std::string target;
    std::vector<std::string> sources;
    int passwordSources = 0;
    std::string passwordFile, passwordEnv;
    bool passwordPrompt = false;
    std::string mode = "remove";
    const int64_t now = NowSeconds();

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kFilterOptionsHelp, stdout);
            return kExitCompleted;
        } else if (a == "--target") {
            if (!value(target)) return usageError("--target needs a folder");
        } else if (a == "--attachments") {
            if (!value(mode)) return usageError("--attachments needs a mode");
        } else if (a == "--exclude-duplicates") {
            options.excludeDuplicates = 1;
        } else if (a == "--exclude-deleted-items") {
            options.excludeDeletedItems = 1;
        } else if (a == "--password-file") {
            if (!value(passwordFile)) return usageError("--password-file needs a file");
            ++passwordSources;
        } else if (a == "--password-env") {
            if (!value(passwordEnv)) return usageError("--password-env needs a variable name");
            ++passwordSources;
        } else if (a == "--password-prompt") {
            passwordPrompt = true;
            ++passwordSources;
        } else if (a == "--password") {
            return usageError("a password on the command line shows in process lists: use --password-file, "
                              "--password-env or --password-prompt");
        } else if (a == "--") {
            sources.insert(sources.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (std::string filterError;
                   TakeFilterOption(args, i, options.attachmentFilter, filterError, now) != FilterOption::NotFilter) {
            if (!filterError.empty()) return usageError(filterError);
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option " + a);
        } else {
            sources.push_back(a);
        }
    }

    if (std::string modeError; !ApplyAttachmentMode(mode, options, modeError)) return usageError(modeError);
    if (target.empty()) return usageError("--target DIR is required");
    if (sources.empty()) return usageError("no source PST file given");
    if (passwordSources > 1) return usageError("give the archive password one way only");
    if (passwordSources == 1 && options.replaceByArchive != 1)
        return usageError("an archive password is used only with --attachments archive or archive-backup");

    std::string error;
    if (!passwordFile.empty() && !readPasswordFile(passwordFile, options.archivePassword, error)) return usageError(error);
    if (!passwordEnv.empty()) {
        const char* v = std::getenv(passwordEnv.c_str());
        if (!v) return usageError("the variable " + passwordEnv + " is not set");
        options.archivePassword = v;
    }
    if (passwordPrompt && !promptPassword(options.archivePassword, error)) return usageError(error);

    target = attachments::AbsolutePath(target);
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (target.empty() || !std::filesystem::is_directory(target, ec))
        return usageError("the target folder " + target + " cannot be made");
    options.targetFolder = attachments::WithoutTrailingSlashes(target);
    if (options.targetFolder.empty()) options.targetFolder = "/";
    for (auto& s : sources) s = attachments::AbsolutePath(s);

    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    ConsoleObserver observer(isatty(STDOUT_FILENO) == 1);
    engine::RunDriver driver(observer);
    driver.start(sources, options);
    bool stopAsked = false;
    while (driver.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (interruptCount > 0 && !stopAsked) {
            stopAsked = true;
            driver.requestStop();
            observer.note("Stopping after the item in hand (press Ctrl-C again to end at once).");
        }
    }
    driver.wait();
    signal(SIGINT, SIG_DFL);

    const engine::RunSummary summary = driver.summary();
    std::printf("\n");
    printSummary(summary, summary.stopped);
    std::fflush(stdout);
    if (summary.stopped) return kExitStopped;
    return summary.hadFailures() ? kExitFailures : kExitCompleted;
}

} // namespace cli
