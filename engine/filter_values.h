#pragma once
// The values of the attachment filter as people type them, shared by the
// command line and the options page, and the run's line about them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// "500K", "2M", "1G" or a plain number of bytes; K, M and G are 1024, 1024²
// and 1024³ and may be followed by "B" ("500KB"). Letters in either case.
std::optional<uint64_t> ParseSizeValue(const std::string& text);

// "2024-01-01" (midnight UTC of that day) or "730d" (that many days before
// now). Gives the moment in seconds since 1970 UTC.
std::optional<int64_t> ParseOlderThanValue(const std::string& text, int64_t now);

// Seconds since 1970 UTC of midnight at the start of a calendar day; nullopt
// for a day that does not exist.
std::optional<int64_t> DayStart(int year, int month, int day);

// "pdf,docx, .ZIP" -> {"pdf", "docx", "zip"}: lower-case, without dots,
// separated by commas or blanks. nullopt when a name holds other than
// letters, digits, '_', '-', '+' or '~', or when the list is empty.
std::optional<std::vector<std::string>> ParseTypeList(const std::string& text);

// Why a part size of a split cannot be used ("" when it can): a part can
// be no smaller than an empty PST file.
std::string PartSizeProblem(uint64_t bytes);

// The log line after each source of a filtered run: "0 attachments matched the filters".
std::string FilterMatchesLine(uint64_t matched);

} // namespace engine
