#include "engine/run_progress.h"

#include "engine/summary_text.h"

namespace engine {

void ProgressMeter::startRun(uint64_t bytesOfAllSources, Clock::time_point now)
{
    *this = ProgressMeter{};
    bytesTotal_ = bytesOfAllSources;
    paceFrom_ = paceNext_ = now;
}

void ProgressMeter::startSource(uint64_t sourceBytes)
{
    sourceBytes_ = sourceBytes;
    items_ = 0;
    itemsDone_ = 0;
}

void ProgressMeter::setSourceItems(uint64_t items)
{
    items_ = items;
    itemsDone_ = 0;
}

void ProgressMeter::itemDone()
{
    if (itemsDone_ < items_) ++itemsDone_;
}

void ProgressMeter::endSource()
{
    bytesOfEndedSources_ += sourceBytes_;
    sourceBytes_ = 0;
    itemsDone_ = items_;
}

uint64_t ProgressMeter::bytesDone() const
{
    if (items_ == 0) return bytesOfEndedSources_;
    // sourceBytes_ * itemsDone_ / items_ without overflow for any file size.
    const double share = static_cast<double>(itemsDone_) / static_cast<double>(items_);
    return bytesOfEndedSources_ + static_cast<uint64_t>(static_cast<double>(sourceBytes_) * share);
}

bool ProgressMeter::due(Clock::time_point now)
{
    if (now - lastReport_ < kReportEvery) return false;
    lastReport_ = now;
    return true;
}

RunProgress ProgressMeter::progress(Clock::time_point now)
{
    RunProgress p;
    p.itemsDone = itemsDone_;
    p.itemsTotal = items_;
    const uint64_t done = bytesDone();
    // Two overlapping stretches: the pace is read over the older one, which
    // is kPaceWindow to twice that long, and the newer takes its place.
    if (now - paceNext_ >= kPaceWindow) {
        paceFrom_ = paceNext_;
        paceBytesFrom_ = paceBytesNext_;
        paceNext_ = now;
        paceBytesNext_ = done;
    }
    const double seconds = std::chrono::duration<double>(now - paceFrom_).count();
    if (seconds >= 1.0 && done > paceBytesFrom_) {
        const double pace = static_cast<double>(done - paceBytesFrom_) / seconds;
        p.bytesPerSecond = static_cast<uint64_t>(pace);
        const uint64_t left = bytesTotal_ > done ? bytesTotal_ - done : 0;
        p.secondsLeft = static_cast<uint64_t>(static_cast<double>(left) / pace + 0.5);
    }
    return p;
}

namespace text {

std::string FormatDuration(uint64_t seconds)
{
    if (seconds < 60) return std::to_string(seconds) + " s";
    const uint64_t minutes = (seconds + 30) / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    const uint64_t rest = minutes % 60;
    return std::to_string(minutes / 60) + " h " + (rest < 10 ? "0" : "") + std::to_string(rest) + " min";
}

std::string FormatRunProgress(const RunProgress& p)
{
    if (p.itemsTotal == 0) return {};
    std::string line = "Items " + std::to_string(p.itemsDone) + " of " + std::to_string(p.itemsTotal);
    if (p.bytesPerSecond) line += ", " + FormatSize(*p.bytesPerSecond) + "/s";
    if (p.secondsLeft) line += ", about " + FormatDuration(*p.secondsLeft) + " left";
    return line;
}

} // namespace text
} // namespace engine
