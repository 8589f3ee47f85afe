#include "ui/page_frame.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QPainter>

#include "ui/app_info.h"
#include "ui/dialog_units.h"

namespace ui {

PageFrame::PageFrame(CJXMainSheet* wizard, const QString& title, QWidget* parent)
    : QWidget(parent), wizard_(wizard), title_(makeTitle(title, this))
{
}

QLabel* PageFrame::makeTitle(const QString& title, QWidget* owner)
{
    owner->setAutoFillBackground(true);
    QPalette page = owner->palette();
    page.setColor(QPalette::Window, Qt::white);
    owner->setPalette(page);

    auto* label = new QLabel(title, owner);
    label->setObjectName(QStringLiteral("pageTitle"));
    label->setGeometry(dluRect(12, 3, 328, 11));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    QPalette onBand = label->palette();
    onBand.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(onBand);
    return label;
}

int PageFrame::OnPageActivate() { return wizard_ ? 0 : 1; }
int PageFrame::OnPageBack() { return 0; }
int PageFrame::OnPageLeave() { return wizard_ ? 0 : 1; }

void PageFrame::paintEvent(QPaintEvent*)
{
    paintTitleBand(*this);
}

void PageFrame::paintTitleBand(QWidget& owner)
{
    QPainter painter(&owner);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(AccentColour);
    // Outline inside the band, as a 1-pixel pen draws a filled rectangle.
    painter.drawRect(QRect(0, 0, owner.width() - 1, kTitleBandHeight - 1));
}

bool PageFrame::pressFocusedButton(QWidget* owner, QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (!button || !button->isEnabled() || !button->isVisible() || !owner->isAncestorOf(button))
        return false;
    event->accept();
    button->click();
    return true;
}

void PageFrame::keyPressEvent(QKeyEvent* event)
{
    if (pressFocusedButton(this, event))
        return;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();  // a page is never closed or left by these keys
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace ui
