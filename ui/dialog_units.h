#pragma once
// The pages were laid out in dialog units of an 8-point dialog font: one
// horizontal unit is 6/4 pixel and one vertical unit 13/8 pixel at 96 dpi.
#include <algorithm>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QRect>

namespace ui {

constexpr int dluX(int units) { return (units * 6 + 2) / 4; }
constexpr int dluY(int units) { return (units * 13 + 4) / 8; }

inline QRect dluRect(int x, int y, int width, int height)
{
    return QRect(dluX(x), dluY(y), dluX(width), dluY(height));
}

// Places a control at its dialog-unit position; check boxes, radio buttons and
// texts grow to their text when the font is wider than the layout's.
template <typename Control>
Control* place(Control* control, const QString& name, int x, int y, int width, int height)
{
    control->setObjectName(name);
    QRect area = dluRect(x, y, width, height);
    const bool sizedByText = qobject_cast<QLabel*>(control)
                             || (qobject_cast<QAbstractButton*>(control) && !qobject_cast<QPushButton*>(control));
    if (sizedByText)
        area.setWidth(std::max(area.width(), control->sizeHint().width()));
    control->setGeometry(area);
    return control;
}

} // namespace ui
