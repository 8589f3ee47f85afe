#pragma once
// The left pane: "Pellicor Steps" band, the three step titles with the current
// one in the accent colour, and the logo banner near the bottom.
#include <QWidget>

namespace ui {

class CDlgBaner;

class CJXLeftView : public QWidget {
    Q_OBJECT
public:
    static constexpr int bandHeight = 25;

    explicit CJXLeftView(QWidget* parent = nullptr);

    // 0 none, 1 to 3 the page index + 1. Written by the wizard.
    int currentStep() const { return currentStep_; }
    void setCurrentStep(int step) { currentStep_ = step; }
    CDlgBaner* banner() const { return banner_; }

    static QStringList stepTitles();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CDlgBaner* banner_;
    int currentStep_ = 0;
    bool bannerCreated_ = false;
};

} // namespace ui
