#include "ui/user_dialogs.h"

#include <algorithm>

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>

#include "ui/app_info.h"

namespace ui {
namespace {

// Room in a title bar besides the caption: the window icon and three buttons.
constexpr int kTitleBarExtras = 140;

} // namespace

QStringList pstFilePatterns()
{
    QStringList patterns;
    for (int mask = 0; mask < 8; ++mask) {
        QString pattern = QStringLiteral("*.");
        const char letters[] = {'p', 's', 't'};
        for (int i = 0; i < 3; ++i) {
            const QChar c = QLatin1Char(letters[i]);
            pattern += (mask & (1 << (2 - i))) ? c.toUpper() : c;
        }
        patterns << pattern;
    }
    return patterns;
}

std::unique_ptr<QMessageBox> QtUserDialogs::makeMessageBox(QWidget* owner, const QString& caption, const QString& text,
                                                            QMessageBox::StandardButtons buttons)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, caption, text, buttons, owner);
    // A path or folder name in the text is shown as it is, never read as HTML.
    box->setTextFormat(Qt::PlainText);
    // A short text would make the box narrower than its caption, which the
    // window manager then cuts. The title bar also holds an icon and buttons.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const int captionWidth = QFontMetrics(titleFont).horizontalAdvance(caption) + kTitleBarExtras;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(captionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                      1, grid->columnCount());
    return box;
}

void QtUserDialogs::inform(QWidget* owner, const QString& text, const QString& caption)
{
    makeMessageBox(owner, caption.isEmpty() ? kApplicationTitle : caption, text, QMessageBox::Ok)->exec();
}

bool QtUserDialogs::informOffering(QWidget* owner, const QString& text, const QString& actionText,
                                   const QRect& keepInView)
{
    auto box = makeMessageBox(owner, kApplicationTitle, text, QMessageBox::Ok);
    QPushButton* action = box->addButton(actionText, QMessageBox::ActionRole);
    box->setDefaultButton(QMessageBox::Ok);
    // With a second button the box has no Esc answer of its own.
    box->setEscapeButton(QMessageBox::Ok);
    if (!keepInView.isEmpty()) {
        box->adjustSize();
        const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        const QSize size = box->frameGeometry().size().expandedTo(box->sizeHint());
        if (const auto place = placeBeside(keepInView, size, area))
            box->move(*place);
    }
    box->exec();
    return box->clickedButton() == action;
}

std::optional<QPoint> QtUserDialogs::placeBeside(const QRect& keepInView, const QSize& box, const QRect& screen)
{
    constexpr int kGap = 8;
    const int screenEnd = screen.y() + screen.height();
    const int x = std::clamp(keepInView.x() + keepInView.width() / 2 - box.width() / 2, screen.x(),
                             std::max(screen.x(), screen.x() + screen.width() - box.width()));
    const int below = keepInView.y() + keepInView.height() + kGap;
    if (below + box.height() <= screenEnd)
        return QPoint(x, below);
    const int above = keepInView.y() - kGap - box.height();
    if (above >= screen.y())
        return QPoint(x, above);
    return std::nullopt;
}

bool QtUserDialogs::confirm(QWidget* owner, const QString& question)
{
    auto box = makeMessageBox(owner, kConfirmationCaption, question, QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    openQuestions_.append(box.get());
    const int answer = box->exec();
    openQuestions_.removeAll(box.get());
    return answer == QMessageBox::Yes;
}

void QtUserDialogs::withdrawQuestions()
{
    // done() ends the question's own event loop; its confirm() then answers No.
    for (const QPointer<QMessageBox>& box : openQuestions_)
        if (box)
            box->done(QMessageBox::No);
}

std::optional<QString> QtUserDialogs::askPassword(QWidget* owner, const QString& prompt)
{
    QInputDialog dialog(owner);
    dialog.setWindowTitle(kApplicationTitle);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

QStringList QtUserDialogs::choosePstFiles(QWidget* owner)
{
    // The filter shows as "*.PST" and matches the extension in any letter case.
    const QString filter = QStringLiteral("*.PST (%1)").arg(pstFilePatterns().join(QLatin1Char(' ')));
    return QFileDialog::getOpenFileNames(owner, QString(), QString(), filter, nullptr,
                                         QFileDialog::HideNameFilterDetails);
}

QString QtUserDialogs::chooseFolder(QWidget* owner, const QString& title, const QString& startFolder)
{
    return QFileDialog::getExistingDirectory(owner, title, startFolder, QFileDialog::ShowDirsOnly);
}

bool QtUserDialogs::openUrl(const QUrl& url)
{
    // The desktop's opener starts in the background and cannot report a
    // missing program afterwards, so that is checked first for local files.
    if (url.isLocalFile() && !desktopCanOpen(url.toLocalFile()))
        return false;
    return QDesktopServices::openUrl(url);
}

namespace {

bool anyProgram(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (!QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            return true;
    return false;
}

// Whether xdg-mime names a program for the type.
bool registeredFor(const QString& mimeType)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return false;
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

bool desktopCanShowHtml()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return false;
    // xdg-open falls back to $BROWSER and the usual browser names when no
    // program is registered for HTML.
    const QString fromEnvironment = qEnvironmentVariable("BROWSER").section(QLatin1Char(':'), 0, 0);
    if (!fromEnvironment.isEmpty() && !QStandardPaths::findExecutable(fromEnvironment).isEmpty())
        return true;
    if (anyProgram({"x-www-browser", "www-browser", "sensible-browser", "firefox", "firefox-esr", "chromium",
                    "chromium-browser", "google-chrome", "epiphany", "konqueror", "falkon"}))
        return true;
    return registeredFor(QStringLiteral("text/html"));
}

bool desktopCanShowFolders()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return false;
    if (anyProgram({"nautilus", "dolphin", "thunar", "pcmanfm", "pcmanfm-qt", "nemo", "caja", "konqueror"}))
        return true;
    return registeredFor(QStringLiteral("inode/directory"));
}

bool desktopCanOpen(const QString& localPath)
{
    return QFileInfo(localPath).isDir() ? desktopCanShowFolders() : desktopCanShowHtml();
}

} // namespace ui
