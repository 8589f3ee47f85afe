#include "ui/locked_splitter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>

namespace ui {
namespace {

class LockableHandle : public QSplitterHandle {
public:
    LockableHandle(Qt::Orientation orientation, CUsefulSplitterWnd* parent)
        : QSplitterHandle(orientation, parent), owner_(parent)
    {
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (owner_->barLocked())
            event->ignore();
        else
            QSplitterHandle::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (owner_->barLocked())
            event->ignore();
        else
            QSplitterHandle::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (owner_->barLocked())
            event->ignore();
        else
            QSplitterHandle::mouseReleaseEvent(event);
    }

    // A locked bar is a plain line: the style's grip would promise a drag.
    void paintEvent(QPaintEvent* event) override
    {
        if (!owner_->barLocked()) {
            QSplitterHandle::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.setPen(palette().color(QPalette::Mid));
        if (orientation() == Qt::Horizontal)
            painter.drawLine(width() / 2, 0, width() / 2, height());
        else
            painter.drawLine(0, height() / 2, width(), height() / 2);
    }

private:
    CUsefulSplitterWnd* owner_;
};

} // namespace

CUsefulSplitterWnd::CUsefulSplitterWnd(QWidget* parent) : QSplitter(Qt::Horizontal, parent)
{
    setChildrenCollapsible(false);
}

void CUsefulSplitterWnd::setBarLocked(bool locked)
{
    barLocked_ = locked;
    for (int index = 1; index < count(); ++index) {
        handle(index)->update();
        if (locked)
            handle(index)->setCursor(Qt::ArrowCursor);
        else
            handle(index)->setCursor(orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    }
}

QSplitterHandle* CUsefulSplitterWnd::createHandle()
{
    return new LockableHandle(orientation(), this);
}

} // namespace ui
