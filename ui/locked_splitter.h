#pragma once
// A splitter whose bar can be locked in place: then it takes no drag and shows
// no resize cursor.
#include <QSplitter>

namespace ui {

class CUsefulSplitterWnd : public QSplitter {
    Q_OBJECT
public:
    explicit CUsefulSplitterWnd(QWidget* parent = nullptr);

    bool barLocked() const { return barLocked_; }
    void setBarLocked(bool locked);

protected:
    QSplitterHandle* createHandle() override;

private:
    bool barLocked_ = false;
};

} // namespace ui
