#pragma once
// What the options page checks about the target folder before a run starts:
// that a file can be made there, and how much room its file system has left.
#include <cstdint>
#include <optional>

#include <QString>

namespace ui {

// Why no file can be made in folder (the system's reason), or empty when one
// can. It is checked by making, and at once removing, a hidden file there.
QString TargetWriteProblem(const QString& folder);

// Bytes an unprivileged writer may still put on folder's file system;
// nothing when the system cannot tell.
std::optional<uint64_t> TargetFreeBytes(const QString& folder);

} // namespace ui
