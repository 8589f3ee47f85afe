#include "ui/help_window.h"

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
}

} // namespace ui
