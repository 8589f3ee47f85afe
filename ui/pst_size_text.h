#pragma once
// The size text of the source page's grid.
#include <cstdint>

#include <QString>

namespace ui {

// Up to 1024 bytes (and an unknown size, -1): "<n> Byte". Above that, kilobytes
// with one decimal digit cut (not rounded), e.g. 1536 -> "1.5 KB", 2047 -> "1.9 KB".
QString FormatPstSize(int64_t size);

} // namespace ui
