#pragma once
// The maker's logo on white, shown once at the top-left corner.
#include <QWidget>

namespace ui {

class CDlgBaner : public QWidget {
    Q_OBJECT
public:
    explicit CDlgBaner(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ui
