#pragma once
// Text that comes from outside (folder names, paths, subjects) is shown as it
// is: a folder named "<h1>BIG</h1>" never turns into a heading.
#include <QString>

namespace ui {

// A tooltip that shows text as plain text (Qt would take text that looks like
// HTML for HTML); empty text gives no tooltip.
QString PlainToolTip(const QString& text);

} // namespace ui
