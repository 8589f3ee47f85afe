#include "ui/pst_size_text.h"

#include "engine/summary_text.h"

namespace ui {

QString SizeText(uint64_t bytes)
{
    return QString::fromStdString(engine::text::FormatSize(bytes));
}

QString FormatPstSize(int64_t size)
{
    if (size < 0)
        return QStringLiteral("unknown");
    return SizeText(static_cast<uint64_t>(size));
}

} // namespace ui
