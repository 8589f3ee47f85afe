#pragma once
// Sizes as the desktop program shows them, in the units of the log and the
// command line.
#include <cstdint>

#include <QString>

namespace ui {

// "734 bytes", "512 KiB", "8.2 MiB", "2.0 GiB".
QString SizeText(uint64_t bytes);

// The size column of the source page's grid: SizeText, or "unknown" for a
// size that could not be read (-1).
QString FormatPstSize(int64_t size);

} // namespace ui
