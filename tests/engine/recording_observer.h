#pragma once
// A RunObserver that records what a run reports, for the engine's tests.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/run_observer.h"

namespace testmail {

class RecordingObserver : public engine::RunObserver {
public:
    struct Line {
        std::string text;
        engine::Rgb colour;
    };

    void logLine(const std::string& text, engine::Rgb colour) override
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_);
            lines.push_back({text, colour});
            hook = onLine;
        }
        if (hook) hook(text);
    }
    void setLabel(engine::StatusLabel label, const std::string& text) override
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (label == engine::StatusLabel::ItemCounter) counters.push_back(text);
            if (label == engine::StatusLabel::FolderPath) folderLabels.push_back(text);
            if (label == engine::StatusLabel::CurrentPst) pstLabels.push_back(text);
            if (label == engine::StatusLabel::ItemCounter) hook = onCounter;
        }
        if (hook) hook(text);
    }
    void setProgress(engine::ProgressBar bar, int position) override
    {
        std::lock_guard<std::mutex> lock(m_);
        (bar == engine::ProgressBar::Files ? fileBar : folderBar).push_back(position);
    }
    void runProgress(const engine::RunProgress& progress) override
    {
        std::lock_guard<std::mutex> lock(m_);
        progressReports.push_back(progress);
    }
    void runFinished(bool stopped) override
    {
        std::lock_guard<std::mutex> lock(m_);
        finished.push_back(stopped);
    }

    // Texts of the log lines in the given colour (all when none is given).
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.text);
        return out;
    }
    std::vector<std::string> texts(engine::Rgb colour) const
    {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.colour == colour) out.push_back(l.text);
        return out;
    }

    std::vector<Line> lines;
    std::vector<std::string> counters, folderLabels, pstLabels;
    std::vector<int> fileBar, folderBar;
    std::vector<engine::RunProgress> progressReports;
    std::vector<bool> finished;
    std::function<void(const std::string&)> onCounter;  // called on the worker thread
    std::function<void(const std::string&)> onLine;     // each log line, on the worker thread

private:
    std::mutex m_;
};

} // namespace testmail
