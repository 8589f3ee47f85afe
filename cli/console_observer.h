#pragma once
// The console of run and restore: log lines as they come and, on a
// terminal, one live status line below them (the bars, the items done, the
// labels) that is wiped before each log line and drawn again after.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/terminal_text.h"
#include "engine/run_observer.h"
#include "engine/run_progress.h"

namespace cli {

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

} // namespace cli
