#pragma once
// The run's fixed texts: its log's headings, its labels, its final message
// and the stop question. A failure's red line is made in failure_text.h.
#include <cstdint>
#include <string>
#include <string_view>

namespace engine::text {

inline constexpr std::string_view kStartProcess = "Start Process : ";
inline constexpr std::string_view kCannotOpenPst = "Can not open PST File.";
// The leading carriage return sets every folder block off by an empty line.
inline constexpr std::string_view kFolderStart = "\rProcess Start Folder : ";
inline constexpr std::string_view kFolderEnd = "Process End Folder : ";
inline constexpr std::string_view kCompleted = "Process completed successfully.";
inline constexpr std::string_view kStoppedByUser = "Process stop by user.";
inline constexpr std::string_view kCompletedWithProblemsTemplate =
    "Process completed with <<N>> problems. The red lines in the log name them.";
inline constexpr std::string_view kCompletedWithOneProblem =
    "Process completed with 1 problem. The red line in the log names it.";
// Follows "The new PST file <path>" when a stop cut its source short.
inline constexpr std::string_view kPartialCopy = " holds the items copied before the stop";
inline constexpr std::string_view kConfirmStop = "Are you sure you want to stop current process?";
inline constexpr std::string_view kConfirmCaption = "Confirmation";
inline constexpr std::string_view kItemProgressTemplate = "Process \"<<P_COUNT>>\" Items From \"<<T_COUNT>>\"";

// The run's last word: stopped by the user, completed, or completed with
// `problems` failures (each one named by a red log line).
std::string FinalMessage(bool stopped, uint64_t problems);

// The item counter label: item `done` of `total` in the current folder.
std::string FormatItemProgress(int done, int total);

} // namespace engine::text
