#pragma once
// The look every wizard page shares: white page, 25-pixel title band in the
// accent colour with the title in bold white, and Enter and Esc ignored.
#include <QWidget>

class QKeyEvent;
class QLabel;

namespace ui {

class CJXMainSheet;

class PageFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleBandHeight = 25;

    PageFrame(CJXMainSheet* wizard, const QString& title, QWidget* parent);

    // What the wizard asks a page; 0 lets it go on. A page without a wizard answers 1.
    virtual int OnPageActivate();
    virtual int OnPageBack();
    virtual int OnPageLeave();

    CJXMainSheet* wizard() const { return wizard_; }

    // Enter on a focused push button below owner presses it, as in any
    // dialog; true when it did. Other Enter and Esc presses stay without effect.
    static bool pressFocusedButton(QWidget* owner, QKeyEvent* event);
    QLabel* titleLabel() const { return title_; }

    // The same look for a window that is not a page: its title, bold white
    // on the band, and the band itself, painted by the window's paintEvent.
    static QLabel* makeTitle(const QString& title, QWidget* owner);
    static void paintTitleBand(QWidget& owner);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CJXMainSheet* wizard_;
    QLabel* title_;
};

} // namespace ui
