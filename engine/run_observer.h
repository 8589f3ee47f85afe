#pragma once
// How a run reports to whoever shows it (the status page, the command line).
// Every call comes from the run's worker thread; a window must hand them over
// to its own thread.
#include <cstdint>
#include <string>

#include "engine/run_progress.h"

namespace engine {

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

namespace LogColour {
constexpr Rgb PstStart{0, 159, 0};
constexpr Rgb Failure{159, 0, 0};
constexpr Rgb Folder{0, 0, 0};
} // namespace LogColour

enum class StatusLabel { CurrentPst, FolderPath, ItemCounter };  // controls 1024, 1025, 1026
enum class ProgressBar { Files, Folders };                         // controls 1022, 1023

class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void logLine(const std::string& text, Rgb colour) = 0;
    virtual void setLabel(StatusLabel label, const std::string& text) = 0;
    virtual void setProgress(ProgressBar bar, int position) = 0;  // 0..100
    // Items done, pace and time left, a few times a second at most.
    virtual void runProgress(const RunProgress&) {}
    // The run has ended; stopped is true when a stop request ended it.
    virtual void runFinished(bool stopped) = 0;
};

} // namespace engine
