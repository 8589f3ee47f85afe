#include "ui/user_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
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

bool QtUserDialogs::informOffering(QWidget* owner, const QString& text, const QString& actionText)
{
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, owner);
    QPushButton* action = box.addButton(actionText, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == action;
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
    // missing browser afterwards, so that is checked first for local pages.
    if (url.isLocalFile() && !desktopCanShowHtml())
        return false;
    return QDesktopServices::openUrl(url);
}

bool desktopCanShowHtml()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return false;
    // xdg-open falls back to $BROWSER and the usual browser names when no
    // program is registered for HTML.
    const QString fromEnvironment = qEnvironmentVariable("BROWSER").section(QLatin1Char(':'), 0, 0);
    if (!fromEnvironment.isEmpty() && !QStandardPaths::findExecutable(fromEnvironment).isEmpty())
        return true;
    for (const char* browser : {"x-www-browser", "www-browser", "sensible-browser", "firefox", "firefox-esr",
                                "chromium", "chromium-browser", "google-chrome", "epiphany", "konqueror", "falkon"})
        if (!QStandardPaths::findExecutable(QString::fromLatin1(browser)).isEmpty())
            return true;
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return false;
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace ui
