#include "ui/user_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "ui/app_info.h"

namespace ui {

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

void QtUserDialogs::inform(QWidget* owner, const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::NoIcon, caption.isEmpty() ? kApplicationTitle : caption, text,
                    QMessageBox::Ok, owner);
    box.exec();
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
    QMessageBox box(QMessageBox::NoIcon, kConfirmationCaption, question,
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QStringList QtUserDialogs::choosePstFiles(QWidget* owner)
{
    // The filter shows as "*.PST" and matches the extension in any letter case.
    const QString filter = QStringLiteral("*.PST (%1)").arg(pstFilePatterns().join(QLatin1Char(' ')));
    return QFileDialog::getOpenFileNames(owner, QString(), QString(), filter, nullptr,
                                         QFileDialog::HideNameFilterDetails);
}

QString QtUserDialogs::chooseFolder(QWidget* owner, const QString& title)
{
    return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
}

void QtUserDialogs::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

} // namespace ui
