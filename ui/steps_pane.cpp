/*
 * Paints the steps pane directly, without label widgets, and keeps the logo banner, a child
 * widget, positioned as the pane changes size. The wizard's step number is only stored by its
 * setter, so a new highlight appears at the next paint, which reads it afresh.
 */
#include "ui/steps_pane.h"

#include <QPainter>
#include <QResizeEvent>

#include "ui/app_info.h"
#include "ui/banner.h"

namespace ui {

CJXLeftView::CJXLeftView(QWidget* parent) : QWidget(parent), banner_(new CDlgBaner(this))
{
    setObjectName(QStringLiteral("stepsPane"));
    banner_->setGeometry(0, 0, width(), height());
    banner_->show();
    bannerCreated_ = true;
}

// The order matters: painting shows entry 0 as step 1, and its loop expects three entries.
QStringList CJXLeftView::stepTitles()
{
    return {QStringLiteral("Multiple PST Files Selection"), QStringLiteral("Pellicor Options"),
            QStringLiteral("Pellicor Status")};
}

namespace {

void drawOneLine(QPainter& painter, const QRect& area, const QString& text)
{
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace

void CJXLeftView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor windowColour = palette().color(QPalette::Base);
    const int right = width();
    painter.fillRect(QRect(0, 0, right, bandHeight), AccentColour);
    painter.fillRect(QRect(0, bandHeight, right, height() - bandHeight), windowColour);

    // Text runs from 4 pixels in to the band height plus 4 short of the right edge.
    const int textWidth = right - bandHeight - 4 - 4;
    painter.setPen(Qt::white);
    drawOneLine(painter, QRect(4, 0, textWidth, bandHeight), QStringLiteral("Pellicor Steps"));

    const QStringList titles = stepTitles();
    for (int step = 1; step <= 3; ++step) {
        // Tops fall at 75, 125 and 175; with bands 25 pixels high, that leaves 25 pixels between
        // titles.
        const int top = 25 + 50 * step;
        painter.fillRect(QRect(0, top, right, bandHeight), windowColour);
        // With the current step at 0 no title matches, so all three are black.
        painter.setPen(step == currentStep_ ? AccentColour : QColor(Qt::black));
        drawOneLine(painter, QRect(4, top, textWidth, bandHeight), titles[step - 1]);
    }
}

// At a height of 350 or less the banner keeps its previous geometry; at 400 its top moves to 310.
void CJXLeftView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize size = event->size();
    // The banner reaches past the bottom edge; its logo starts 90 pixels above it.
    if (bannerCreated_ && size.height() > 350)
        banner_->setGeometry(5, size.height() - 90, size.width(), size.height() - 10);
}

} // namespace ui
