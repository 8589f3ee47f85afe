#pragma once
// The exit statuses of pellicor-cli's commands and of the desktop program.
namespace engine {

inline constexpr int kExitCompleted = 0;
// Completed with failures (each told), or the one thing asked could not be
// done: verify found problems, inspect or sample failed, another instance of
// the desktop program runs.
inline constexpr int kExitFailures = 1;
// Wrong usage, or nothing could be started (copy and verify: the source
// could not be read at all).
inline constexpr int kExitUsage = 2;
// Ended by INT, TERM or HUP (128 + SIGINT).
inline constexpr int kExitStopped = 130;

} // namespace engine
