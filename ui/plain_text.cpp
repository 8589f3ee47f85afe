#include "ui/plain_text.h"

namespace ui {

QString PlainToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Marked as rich text so that Qt does not guess, with every character escaped.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace ui
