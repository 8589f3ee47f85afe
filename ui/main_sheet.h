#pragma once
// The wizard: three pages above a band with the "<<Back", "Next>>" and "Stop"
// buttons. It decides which page shows and asks a page before moving on.
#include <array>

#include <QElapsedTimer>

#include <QWidget>

class QPushButton;

namespace ui {

struct RestoreRequest;
class CDlgOptionsPage;
class CDlgSourcePage;
class CDlgStatusPage;
class CJXLeftView;
class PageFrame;
class UserDialogs;

class CJXMainSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int buttonWidth = 100;
    static constexpr int buttonHeight = 30;
    static constexpr int buttonGap = 10;
    static constexpr int bandHeight = 50;
    static constexpr int kFocusRingWidth = 2;

    // Where the band draws the focus ring of one of its buttons.
    static QRect focusRing(const QPushButton* button);

    CJXMainSheet(UserDialogs& dialogs, CJXLeftView* stepsPane, QWidget* parent);
    ~CJXMainSheet() override;

    void ShowCurrentPage();
    void LayoutButtons(int width, int height);
    bool CanGoBack() const;
    bool CanGoNext() const;
    bool CanStop() const;

    int currentPage() const { return currentPage_; }
    int shownPage() const { return shownPage_; }
    CDlgSourcePage* sourcePage() const { return sourcePage_; }
    CDlgOptionsPage* optionsPage() const { return optionsPage_; }
    CDlgStatusPage* statusPage() const { return statusPage_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* stopButton() const { return stop_; }
    UserDialogs& dialogs() const { return dialogs_; }

    // The status page's run: Back and Next off and Stop on while it goes.
    void setRunButtons(bool running);
    // Whether a restore may start now: no run or restore is going on.
    bool CanRestore() const;
    // Shows the status page and starts the restore there.
    void StartRestore(RestoreRequest request);

public slots:
    void OnBack();
    void OnNext();
    void OnStop();
    // Shows the page with that index; -1 does nothing.
    void gotoPage(int index);

signals:
    // The page, a button state or the run state changed: commands may follow.
    void commandStateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PageFrame* page(int index) const;
    bool nextIsFinish() const;
    void giveKeyboardTo(PageFrame* page);
    bool statusRunning() const;

    UserDialogs& dialogs_;
    CJXLeftView* stepsPane_;
    CDlgSourcePage* sourcePage_;
    CDlgOptionsPage* optionsPage_;
    CDlgStatusPage* statusPage_;
    QPushButton* back_;
    QPushButton* next_;
    QPushButton* stop_;
    int currentPage_ = 0;
    int shownPage_ = -1;
    const int pageCount_ = 3;
    bool stopButtonShown_ = false;
    bool layoutReady_ = false;
    // Since Stop took Next's place: the second click of a double click on
    // Next lands there and is not taken as Stop.
    QElapsedTimer stopShownFor_;
};

} // namespace ui
