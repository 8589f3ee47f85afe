#include "ui/help_window.h"

#include <algorithm>

#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/app_info.h"
#include "ui/user_dialogs.h"

namespace ui {

HelpWindow::HelpWindow(UserDialogs& dialogs, const QString& manualPath, QWidget* parent)
    : QWidget(parent, Qt::Window), dialogs_(dialogs), browser_(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(kApplicationTitle + QStringLiteral(" Help"));
    browser_->setObjectName(QStringLiteral("manual"));
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(false);
    browser_->setSource(QUrl::fromLocalFile(manualPath));
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        // QTextBrowser follows local links itself; a web or mail address is
        // the desktop's, and the page stays where it was.
        if (!link.isLocalFile() && !link.isRelative()) {
            dialogs_.openUrl(link);
            browser_->setSource(browser_->source());
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(720, 560);
    browser_->setFocus(Qt::OtherFocusReason);
    // Closed as any viewer window is: Esc, or Ctrl+W.
    QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        if (!closeKeys.contains(keys))
            closeKeys << keys;
    for (const QKeySequence& keys : closeKeys) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    if (parent) {
        const QWidget* main = parent->window();
        const QScreen* screen = main->screen();
        move(placeBeside(main->frameGeometry(), size(), screen ? screen->availableGeometry() : main->frameGeometry()));
    }
}

QPoint HelpWindow::placeBeside(const QRect& mainWindow, const QSize& size, const QRect& screen)
{
    const int top = std::clamp(mainWindow.y(), screen.y(), std::max(screen.y(), screen.y() + screen.height() - size.height()));
    const int rightOfMain = mainWindow.x() + mainWindow.width();
    if (rightOfMain + size.width() <= screen.x() + screen.width())
        return QPoint(rightOfMain, top);
    if (mainWindow.x() - size.width() >= screen.x())
        return QPoint(mainWindow.x() - size.width(), top);
    return QPoint(mainWindow.x() + (mainWindow.width() - size.width()) / 2,
                  mainWindow.y() + (mainWindow.height() - size.height()) / 2);
}

} // namespace ui
