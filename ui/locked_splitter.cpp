#include "ui/locked_splitter.h"

#include <QMouseEvent>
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
