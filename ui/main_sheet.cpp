#include "ui/main_sheet.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

#include "ui/app_info.h"
#include "ui/options_page.h"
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

    back_ = new QPushButton(QStringLiteral("<<Back"), this);
    next_ = new QPushButton(QStringLiteral("Next>>"), this);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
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

    sourcePage_ = new CDlgSourcePage(this, dialogs_, this);
    optionsPage_ = new CDlgOptionsPage(this, dialogs_, this);
    statusPage_ = new CDlgStatusPage(this, dialogs_, this);
    for (PageFrame* each : {static_cast<PageFrame*>(sourcePage_), static_cast<PageFrame*>(optionsPage_),
                            static_cast<PageFrame*>(statusPage_)})
        each->hide();
    back_->hide();
    stop_->hide();
    layoutReady_ = true;

    QMetaObject::invokeMethod(this, "gotoPage", Qt::QueuedConnection, Q_ARG(int, 0));
}

CJXMainSheet::~CJXMainSheet() = default;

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
    if (stepsPane_)
        stepsPane_->setCurrentStep(currentPage_ + 1);
    if (shownPage_ == currentPage_)
        return;
    stopButtonShown_ = false;
    for (int index = 0; index < pageCount_; ++index)
        page(index)->hide();
    next_->setText(QStringLiteral("Next>>"));

    PageFrame* current = page(currentPage_);
    current->show();
    QMetaObject::invokeMethod(current, [current] { current->OnPageActivate(); }, Qt::QueuedConnection);
    if (currentPage_ == 2) {
        stopButtonShown_ = true;
        next_->setText(QStringLiteral("Finish"));
    }
    LayoutButtons(0, 0);
    shownPage_ = currentPage_;
    if (stepsPane_)
        stepsPane_->update();
    back_->setVisible(currentPage_ != 0);
    emit commandStateChanged();
}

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
}

bool CJXMainSheet::CanGoBack() const
{
    return currentPage_ != 0 && !(currentPage_ == 2 && statusRunning());
}

bool CJXMainSheet::CanGoNext() const
{
    if (currentPage_ == 2 && statusRunning())
        return false;
    if (next_->text().toLower() == QLatin1String("finish"))
        return false;
    return currentPage_ + 1 != pageCount_;
}

bool CJXMainSheet::CanStop() const
{
    return statusRunning() && currentPage_ == 2;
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
    if (next_->text().toLower() == QLatin1String("finish")) {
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
    if (!statusRunning() || currentPage_ != 2)
        return;
    if (!dialogs_.confirm(this, QStringLiteral("Are you sure you want to stop current process?")))
        return;
    // The run may have ended while the question was open.
    if (statusRunning())
        statusPage_->requestStop();
}

void CJXMainSheet::setRunButtons(bool running)
{
    back_->setEnabled(!running);
    next_->setEnabled(!running);
    stop_->setEnabled(running);
    emit commandStateChanged();
}

void CJXMainSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(AccentColour);
    painter.drawRect(QRect(0, height() - bandHeight, width() - 1, bandHeight - 1));
}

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

void CJXMainSheet::keyPressEvent(QKeyEvent* event)
{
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
