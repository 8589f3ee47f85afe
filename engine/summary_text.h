#pragma once
// The end-of-run summary of one source, in the words both front ends show:
// the desktop program appends these lines to its log, the command line
// prints them.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/source_summary.h"

namespace engine::text {

// "8.2 MiB", "512 KiB", "734 bytes": binary units, one decimal from MiB up.
std::string FormatSize(uint64_t bytes);

// "8.2 MiB → 1.2 MiB, 85% smaller" (or "larger", or "the same size").
std::string FormatSizeChange(uint64_t before, uint64_t after);

// The block of one source, one line each:
//   Summary of SOURCE
//   Not started: ...                    (a stop came before its turn; nothing follows)
//   Not treated: ...                    (it could not be treated; only "No new file was made." follows)
//   Not finished: ...                   (its new file could not be written)
//   Stopped after N of M items: ...     (a stop cut it short)
//   New file: PATH            (or "New file (incomplete): PATH", or "No new file was made."
//                              naming the folder of the backups already written)
//   Items copied: N, duplicates left out: N, items failed: N
//   Attachments removed: N, archived: N, backed up: N, kept because they failed: N
//   Folders that could not be read: N   (only when there were any)
//   Size: BEFORE → AFTER, N% smaller    (only when the new file exists; an
//                                        incomplete one's size is not compared)
// newFileExists tells whether the new file is on disk now.
std::vector<std::string> SourceSummaryLines(const SourceSummary& source, bool newFileExists);

// Whether a source that was started could not be treated at all (nothing
// was made for it).
bool NotTreated(const SourceSummary& source);

} // namespace engine::text
