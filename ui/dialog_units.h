#pragma once
// The pages were laid out in dialog units of an 8-point dialog font: one
// horizontal unit is 6/4 pixel and one vertical unit 13/8 pixel at 96 dpi.
#include <QRect>

namespace ui {

constexpr int dluX(int units) { return (units * 6 + 2) / 4; }
constexpr int dluY(int units) { return (units * 13 + 4) / 8; }

inline QRect dluRect(int x, int y, int width, int height)
{
    return QRect(dluX(x), dluY(y), dluX(width), dluY(height));
}

} // namespace ui
