#include "engine/summary_text.h"

#include <algorithm>

namespace engine::text {
namespace {

std::string count(uint64_t n)
{
    return std::to_string(n);
}

// value / 2^shift with one decimal, rounded to the nearest tenth.
std::string oneDecimal(uint64_t bytes, unsigned shift)
{
    const uint64_t unit = 1ull << shift;
    const uint64_t t = bytes / unit * 10 + ((bytes % unit) * 10 + unit / 2) / unit;
    return std::to_string(t / 10) + "." + std::to_string(t % 10);
}

// part * 100 / whole in whole percent, rounded down, without overflow.
uint64_t shareOf(uint64_t part, uint64_t whole)
{
    if (part <= UINT64_MAX / 100) return part * 100 / whole;
    return part / (whole / 100 + (whole % 100 != 0));
}

} // namespace

std::string FormatSize(uint64_t bytes)
{
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < (1ull << 20)) return std::to_string((bytes + 512) >> 10) + " KiB";
    if (bytes < (1ull << 30)) return oneDecimal(bytes, 20) + " MiB";
    if (bytes < (1ull << 40)) return oneDecimal(bytes, 30) + " GiB";
    return oneDecimal(bytes, 40) + " TiB";
}

std::string FormatSizeChange(uint64_t before, uint64_t after)
{
    std::string text = FormatSize(before) + " \u2192 " + FormatSize(after);
    if (before == after) return text + ", the same size";
    if (before == 0) return text + ", larger";
    // Whole percent, rounded down, so that the share saved is never overstated.
    if (after < before) {
        const uint64_t percent = shareOf(before - after, before);
        return text + ", " + std::to_string(percent) + "% smaller";
    }
    const uint64_t percent = shareOf(after - before, before);
    return text + ", " + std::to_string(percent) + "% larger";
}

namespace {

bool HasFailure(const SourceSummary& s, const char* what)
{
    return std::any_of(s.failures.begin(), s.failures.end(), [&](const Failure& f) { return f.what == what; });
}

} // namespace

bool NotTreated(const SourceSummary& s)
{
    return s.started && !s.opened && !HasFailure(s, Failure::kWriteNewFile);
}

std::vector<std::string> SourceSummaryLines(const SourceSummary& s, bool newFileExists)
{
    std::vector<std::string> lines;
    lines.push_back("Summary of " + s.sourcePath);
    if (!s.started) {
        lines.push_back("Not started: the run was stopped before its turn.");
        return lines;
    }
    if (NotTreated(s)) {
        // Nothing was made for it, so there is nothing to count or measure.
        lines.push_back(HasFailure(s, Failure::kOpenSource)      ? "Not treated: the source could not be opened as a PST."
                        : HasFailure(s, Failure::kCreateNewFile) ? "Not treated: its new file could not be created."
                                                                 : "Not treated: the source or its new file could not be opened.");
        lines.push_back("No new file was made.");
        return lines;
    }
    // A new file that failed as it was finished (a full disk) came after
    // the source was read through: that is what went wrong.
    if (!s.opened) lines.push_back("Not finished: its new file could not be written.");
    const bool incomplete = newFileExists && s.incomplete;
    if (incomplete)
        lines.push_back("Stopped after " + count(s.itemsCopied + s.duplicatesSkipped + s.itemsFailed) + " of " +
                        count(s.itemsInSource) + " items: the new file holds only the items copied before the stop.");
    if (!s.parts.empty() && newFileExists) {
        // A split new file: every part, in the order they were made.
        lines.push_back("New files: " + count(s.parts.size()) + (s.parts.size() == 1 ? " part" : " parts"));
        for (const PartSummary& p : s.parts)
            lines.push_back("  " + p.path + ": " + count(p.items) + (p.items == 1 ? " item, " : " items, ") +
                            FormatSize(p.size) + (p.complete ? "" : ", incomplete") +
                            (p.oversized ? ", alone: larger than the part size" : ""));
    } else if (incomplete) lines.push_back("New file (incomplete): " + s.destinationPath);
    else if (newFileExists) lines.push_back("New file: " + s.destinationPath);
    else if (s.attachmentsBackedUp != 0 && !s.backupFolder.empty())
        lines.push_back("No new file was made. The backups already written for it are in " + s.backupFolder + ".");
    else lines.push_back("No new file was made.");
    lines.push_back("Items copied: " + count(s.itemsCopied) + ", duplicates left out: " + count(s.duplicatesSkipped) +
                    ", items failed: " + count(s.itemsFailed));
    lines.push_back("Attachments removed: " + count(s.attachmentsRemoved) + ", archived: " +
                    count(s.attachmentsArchived) + ", backed up: " + count(s.attachmentsBackedUp) +
                    ", kept because they failed: " + count(s.attachmentsKept));
    if (s.backupBytesLinked)
        lines.push_back("Identical backups stored once: " + FormatSize(s.backupBytesLinked) + " saved");
    if (s.foldersFailed) lines.push_back("Folders that could not be read: " + count(s.foldersFailed));
    if (s.partsLost) lines.push_back("Parts that could not be written: " + count(s.partsLost));
    // An incomplete file is no smaller copy: its size is not compared.
    if (incomplete) lines.push_back("Size: the source " + FormatSize(s.sizeBefore) + ", the incomplete new file " +
                                    FormatSize(s.sizeAfter));
    else if (newFileExists) lines.push_back("Size: " + FormatSizeChange(s.sizeBefore, s.sizeAfter));
    return lines;
}

} // namespace engine::text
