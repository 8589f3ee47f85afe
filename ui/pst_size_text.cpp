#include "ui/pst_size_text.h"

namespace ui {

QString FormatPstSize(int64_t size)
{
    if (size < 0 || size <= 1024)
        return QString::number(size) + QStringLiteral(" Byte");
    const int64_t whole = size / 1024;
    const int64_t tenths = (size % 1024) * 10 / 1024;
    return QString::number(whole) + QLatin1Char('.') + QString::number(tenths) + QStringLiteral(" KB");
}

} // namespace ui
