#pragma once
// How far a run has got, for the line under the bars and the command line's
// live line: the items of the current source done of its total, and the
// run's pace in source bytes per second with the time that is left.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace engine {

struct RunProgress {
    uint64_t itemsDone = 0;   // of the current source, whatever became of them
    uint64_t itemsTotal = 0;  // of the current source, in the folders the run walks
    // Source bytes a second over the last stretch; nothing until it can be told.
    std::optional<uint64_t> bytesPerSecond;
    std::optional<uint64_t> secondsLeft;
    bool operator==(const RunProgress&) const = default;
};

// Keeps the run's figures. A source's bytes count as done in proportion to
// its items done; a source that is over counts whole.
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    void startRun(uint64_t bytesOfAllSources, Clock::time_point now = Clock::now());
    // A source's turn begins; its items are known once it is open.
    void startSource(uint64_t sourceBytes);
    void setSourceItems(uint64_t items);
    void itemDone();
    // The source counts whole from now on, however far it got.
    void endSource();

    // Whether enough time has passed since the last report to give another.
    bool due(Clock::time_point now = Clock::now());
    RunProgress progress(Clock::time_point now = Clock::now());

    static constexpr std::chrono::milliseconds kReportEvery{250};
    // The pace is taken over about this long, so it follows a change soon.
    static constexpr std::chrono::seconds kPaceWindow{20};

private:
    uint64_t bytesDone() const;

    uint64_t bytesTotal_ = 0;
    uint64_t bytesOfEndedSources_ = 0;
    uint64_t sourceBytes_ = 0;
    uint64_t items_ = 0;
    uint64_t itemsDone_ = 0;
    Clock::time_point lastReport_{};
    // Where the pace is measured from: a time and the bytes done then.
    Clock::time_point paceFrom_{};
    uint64_t paceBytesFrom_ = 0;
    Clock::time_point paceNext_{};
    uint64_t paceBytesNext_ = 0;
};

namespace text {

// "Items 1234 of 56789, 12.3 MiB/s, about 4 min left" (the pace and the time
// left once they are known); "" when the source has no items.
std::string FormatRunProgress(const RunProgress& progress);

// "45 s", "4 min", "2 h 05 min".
std::string FormatDuration(uint64_t seconds);

} // namespace text
} // namespace engine
