/*
 * Runs a wizard of three pages, source, options and status, with indexes 0 to 2. Moving sets
 * currentPage_ and calls ShowCurrentPage, which compares it with shownPage_, swaps the pages and
 * queues the new page's OnPageActivate. Next first asks the page's OnPageLeave and goes on only
 * when that returns 0. setRunButtons switches the buttons for a run, and commandStateChanged tells
 * listeners to ask the CanGoBack family again. The band behind the buttons and the focus rings are
 * painted here.
 */
#include "ui/main_sheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

#include "ui/app_info.h"
#include "ui/options_page.h"
#include "ui/restore_dialog.h"
#include "ui/source_page.h"
#include "ui/status_page.h"
#include "ui/steps_pane.h"
#include "ui/user_dialogs.h"

namespace ui {

CJXMainSheet::CJXMainSheet(UserDialogs& dialogs, CJXLeftView* stepsPane, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), stepsPane_(stepsPane)
{
    setObjectName(QStringLiteral("wizard"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    // Alt and the underlined letter press them, as in any dialog.
    back_ = new QPushButton(QStringLiteral("<<&Back"), this);
    next_ = new QPushButton(QStringLiteral("&Next>>"), this);
    stop_ = new QPushButton(QStringLiteral("&Stop"), this);
    back_->setObjectName(QStringLiteral("back"));
    next_->setObjectName(QStringLiteral("next"));
    stop_->setObjectName(QStringLiteral("stop"));
    for (QPushButton* button : {back_, next_, stop_}) {
        button->setAutoDefault(false);
        button->resize(buttonWidth, buttonHeight);
    }
    connect(back_, &QPushButton::clicked, this, &CJXMainSheet::OnBack);
    connect(next_, &QPushButton::clicked, this, &CJXMainSheet::OnNext);
    connect(stop_, &QPushButton::clicked, this, &CJXMainSheet::OnStop);
    stop_->installEventFilter(this);
    // The focus ring around a band button is drawn by the band itself.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        for (QWidget* button : {static_cast<QWidget*>(back_), static_cast<QWidget*>(next_), static_cast<QWidget*>(stop_)})
            if (button == old || button == now) {
                // The ring lies outside the button's own rectangle, so the button's repaint would
                // neither draw nor erase it.
                update();
                return;
            }
    });

    sourcePage_ = new CDlgSourcePage(this, dialogs_, this);
    optionsPage_ = new CDlgOptionsPage(this, dialogs_, this);
    statusPage_ = new CDlgStatusPage(this, dialogs_, this);
    for (PageFrame* each : {static_cast<PageFrame*>(sourcePage_), static_cast<PageFrame*>(optionsPage_),
                            static_cast<PageFrame*>(statusPage_)})
        each->hide();
    back_->hide();
    stop_->hide();
    // resizeEvent uses the pages and buttons, so it returns early until all of them exist.
    layoutReady_ = true;

    // Queued, so the first page comes up after the creator has put the sheet in its layout and
    // connected its signal. The slot is found by name at run time: renaming gotoPage would not
    // fail to compile.
    QMetaObject::invokeMethod(this, "gotoPage", Qt::QueuedConnection, Q_ARG(int, 0));
}

CJXMainSheet::~CJXMainSheet() = default;

// Gives null outside 0 to 2. ShowCurrentPage does not test for that, so currentPage_ must stay in
// the range.
PageFrame* CJXMainSheet::page(int index) const
{
    switch (index) {
    case 0: return sourcePage_;
    case 1: return optionsPage_;
    case 2: return statusPage_;
    default: return nullptr;
    }
}

bool CJXMainSheet::statusRunning() const
{
    return statusPage_->running();
}

void CJXMainSheet::gotoPage(int index)
{
    if (index == -1)
        return;
    currentPage_ = index;
    ShowCurrentPage();
}

void CJXMainSheet::ShowCurrentPage()
{
    // Steps count from 1, so page 0 is step 1.
    if (stepsPane_)
        stepsPane_->setCurrentStep(currentPage_ + 1);
    // A page already in view is not activated again; StartRestore calls OnPageActivate itself for
    // that case.
    if (shownPage_ == currentPage_)
        return;
    stopButtonShown_ = false;
    for (int index = 0; index < pageCount_; ++index)
        page(index)->hide();
    next_->setText(QStringLiteral("&Next>>"));

    PageFrame* current = page(currentPage_);
    current->show();
    // Activation runs from the event loop, after the rest of this method has laid out the buttons
    // and set the focus.
    QMetaObject::invokeMethod(current, [current] { current->OnPageActivate(); }, Qt::QueuedConnection);
    if (currentPage_ == 2) {
        stopButtonShown_ = true;
        stopShownFor_.start();
        // Alt+F is the File menu's: Finish takes its second letter.
        next_->setText(QStringLiteral("F&inish"));
    }
    // Must follow the setting of stopButtonShown_, which decides where Next and Back go.
    LayoutButtons(0, 0);
    shownPage_ = currentPage_;
    giveKeyboardTo(current);
    if (stepsPane_)
        stepsPane_->update();
    back_->setVisible(currentPage_ != 0);
    emit commandStateChanged();
}

void CJXMainSheet::giveKeyboardTo(PageFrame* page)
{
    // A window without a focused control takes no keys, not even Alt+N: the
    // page's first control gets it unless one of the window's has it.
    QWidget* focused = window()->focusWidget();
    if (focused && focused->isVisible() && focused->isEnabled())
        return;
    // The focus chain is a ring through the whole window. The walk stops at the first widget
    // outside the page, so the focus never lands on a control elsewhere.
    for (QWidget* each = page->nextInFocusChain(); each && each != page; each = each->nextInFocusChain()) {
        if (!page->isAncestorOf(each))
            break;
        // isVisibleTo asks whether the control is hidden within the page, whether or not the
        // window is on screen.
        if ((each->focusPolicy() & Qt::TabFocus) && each->isVisibleTo(page) && each->isEnabled()) {
            each->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// Places the buttons from the right; 0, 0 stands for the present size. At 550 by 500, y is 460 and
// the corner place starts at x 440. With Stop shown, Stop takes 440, Next 330 and Back 220;
// without it, Next takes 440 and Back 330.
void CJXMainSheet::LayoutButtons(int width, int height)
{
    if (width == 0 && height == 0) {
        width = this->width();
        height = this->height();
    }
    const int y = height - buttonHeight - buttonGap;
    int x = width - buttonWidth - buttonGap;
    if (stopButtonShown_) {
        stop_->setGeometry(x, y, buttonWidth, buttonHeight);
        stop_->show();
        x -= buttonWidth + buttonGap;
    } else {
        stop_->hide();
    }
    next_->setGeometry(x, y, buttonWidth, buttonHeight);
    back_->setGeometry(x - (buttonWidth + buttonGap), y, buttonWidth, buttonHeight);
    // The band draws the focus ring: where a button was, it goes too.
    update();
}

// The button's text is the only record that Next now means Finish, so the word set in
// ShowCurrentPage must match the one here.
bool CJXMainSheet::nextIsFinish() const
{
    // The text without its mnemonic marker, whatever its capitals.
    return next_->text().remove(QLatin1Char('&')).toLower() == QLatin1String("finish");
}

bool CJXMainSheet::CanGoBack() const
{
    return currentPage_ != 0 && !(currentPage_ == 2 && statusRunning());
}

bool CJXMainSheet::CanGoNext() const
{
    if (currentPage_ == 2 && statusRunning())
        return false;
    // The window's Next action is off on the last page, while the Finish button still works
    // through OnNext.
    if (nextIsFinish())
        return false;
    return currentPage_ + 1 != pageCount_;
}

bool CJXMainSheet::CanStop() const
{
    // Not once the run has ended and only its final message is still open.
    return statusPage_->stoppable() && currentPage_ == 2;
}

void CJXMainSheet::OnBack()
{
    if (currentPage_ == 0)
        return;
    page(currentPage_)->OnPageBack();
    --currentPage_;
    ShowCurrentPage();
}

void CJXMainSheet::OnNext()
{
    // Finish goes back to the first page without asking OnPageLeave.
    if (nextIsFinish()) {
        currentPage_ = 0;
        ShowCurrentPage();
        return;
    }
    if (currentPage_ + 1 == pageCount_)
        return;
    PageFrame* current = page(currentPage_);
    const int answer = current ? current->OnPageLeave() : 1;
    if (answer != 0)
        return;
    ++currentPage_;
    ShowCurrentPage();
}

void CJXMainSheet::OnStop()
{
    if (!CanStop())
        return;
    if (!dialogs_.confirm(this, QStringLiteral("Are you sure you want to stop current process?")))
        return;
    // The run may have ended while the question was open.
    if (CanStop())
        statusPage_->requestStop();
}

bool CJXMainSheet::CanRestore() const
{
    return !statusRunning();
}

void CJXMainSheet::StartRestore(RestoreRequest request)
{
    if (!CanRestore())
        return;
    // Stored before the page is activated, since activation is what starts the restore.
    statusPage_->setPendingRestore(std::move(request));
    if (shownPage_ == 2) {
        // Already in view with the end of the last run: it starts there again.
        statusPage_->OnPageActivate();
        return;
    }
    currentPage_ = 2;
    ShowCurrentPage();
}

void CJXMainSheet::setRunButtons(bool running)
{
    // Read before the buttons change: disabling the widget that has the focus takes the focus from
    // it.
    const bool stopHadFocus = stop_->hasFocus();
    back_->setEnabled(!running);
    next_->setEnabled(!running);
    stop_->setEnabled(running);
    // Focus goes where the next key press is useful, never into the log, so
    // the keyboard can stop the run and then finish it.
    if (running && stop_->isVisible())
        stop_->setFocus(Qt::OtherFocusReason);
    else if (!running && (stopHadFocus || !focusWidget() || !focusWidget()->isEnabled()) && next_->isVisible())
        next_->setFocus(Qt::OtherFocusReason);
    emit commandStateChanged();
}

void CJXMainSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(AccentColour);
    // A 1-pixel outline reaches one pixel past the rectangle's size, hence the - 1: the band fills
    // exactly the bottom 50 rows.
    painter.drawRect(QRect(0, height() - bandHeight, width() - 1, bandHeight - 1));
    // The style's own focus frame is blue and vanishes on the blue band.
    for (const QPushButton* button : {back_, next_, stop_}) {
        if (!button->isVisible() || !button->hasFocus())
            continue;
        painter.setPen(QPen(Qt::white, kFocusRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(focusRing(button));
    }
}

// A button at 440, 460 of 100 by 30 gives 437, 457 of 105 by 35. The pen is centred on that edge
// and stays clear of the button.
QRect CJXMainSheet::focusRing(const QPushButton* button)
{
    const int gap = kFocusRingWidth + 1;
    return button->geometry().adjusted(-gap, -gap, gap - 1, gap - 1);
}

// The pages' lower edge depends on buttonWidth: 100 - 20 is 80, the band's 50 and the 30 above it.
// A new button width moves that edge too.
void CJXMainSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!layoutReady_)
        return;
    LayoutButtons(width(), height());
    // Pages fill the width and end 30 pixels above the button band.
    for (int index = 0; index < pageCount_; ++index)
        page(index)->setGeometry(0, 0, width(), height() - (buttonWidth - 20));
}

// Swallows mouse events on Stop that come too soon after it appeared. With a double-click interval
// of 400 ms, a press after 150 ms is dropped and one after 600 ms gets through. Keys are not held
// back.
bool CJXMainSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == stop_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            if (stopShownFor_.isValid() && stopShownFor_.elapsed() < QApplication::doubleClickInterval())
                return true;
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CJXMainSheet::keyPressEvent(QKeyEvent* event)
{
    if (PageFrame::pressFocusedButton(this, event))
        return;
    // Enter and Escape that pressed no button end here instead of going on to the parent widget.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace ui
