#include "ui/banner.h"

#include <QPainter>

#include "ui/images.h"

namespace ui {

CDlgBaner::CDlgBaner(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("banner"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
}

void CDlgBaner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, productLogo());
}

} // namespace ui
