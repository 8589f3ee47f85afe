#pragma once
// Everything the windows ask of the person in front of them or of the desktop:
// message boxes, file and folder choosers, opening an address. The program uses
// QtUserDialogs; tests put in their own answers.
#include <memory>
#include <optional>

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace ui {

class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    // A message box with an OK button; an empty caption means the application title.
    virtual void inform(QWidget* owner, const QString& text, const QString& caption = {}) = 0;
    // A message box with OK and a second button offering an action (such as
    // "Open Target Folder"); true when that button was pressed. Esc is OK.
    // The box stays off keepInView (global coordinates), which the user wants
    // to read beside it, where the screen has room.
    virtual bool informOffering(QWidget* owner, const QString& text, const QString& actionText,
                                const QRect& keepInView = {}) = 0;
    // A question captioned "Confirmation" with Yes and No; true for Yes. No is
    // the default button: Enter, or a click meant for something else, loses nothing.
    virtual bool confirm(QWidget* owner, const QString& question) = 0;
    // Closes every question still open as if No had been pressed: what it
    // asked about has ended meanwhile (a run asked to stop has finished).
    virtual void withdrawQuestions() = 0;
    // Asks for a password with a masked box; nothing on Cancel.
    virtual std::optional<QString> askPassword(QWidget* owner, const QString& prompt) = 0;
    // The file-open dialog for PST files, several at once; empty on Cancel.
    virtual QStringList choosePstFiles(QWidget* owner) = 0;
    // The folder dialog with the given title, opened in startFolder when that
    // is given; empty on Cancel.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& startFolder = {}) = 0;
    // Opens a file or address with the desktop's program for it; false when
    // no such program can be started.
    virtual bool openUrl(const QUrl& url) = 0;
};

// Patterns for the file-open dialog: every letter-case spelling of "*.pst",
// since file names on Linux are case-sensitive.
QStringList pstFilePatterns();

class QtUserDialogs : public UserDialogs {
public:
    void inform(QWidget* owner, const QString& text, const QString& caption = {}) override;
    bool informOffering(QWidget* owner, const QString& text, const QString& actionText,
                        const QRect& keepInView = {}) override;
    bool confirm(QWidget* owner, const QString& question) override;
    void withdrawQuestions() override;
    std::optional<QString> askPassword(QWidget* owner, const QString& prompt) override;
    QStringList choosePstFiles(QWidget* owner) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& startFolder = {}) override;
    bool openUrl(const QUrl& url) override;

    // A message box whose width leaves its whole caption readable.
    static std::unique_ptr<QMessageBox> makeMessageBox(QWidget* owner, const QString& caption, const QString& text,
                                                       QMessageBox::StandardButtons buttons);
    // Where a box of that size goes to leave keepInView free: below it, else
    // above it, on the screen area given; nothing when neither fits.
    static std::optional<QPoint> placeBeside(const QRect& keepInView, const QSize& box, const QRect& screen);

private:
    QList<QPointer<QMessageBox>> openQuestions_;
};

// True when the desktop has a program that shows a local HTML page.
bool desktopCanShowHtml();
// True when the desktop has a file manager to show a folder in.
bool desktopCanShowFolders();
// The one of the two that opening localPath needs.
bool desktopCanOpen(const QString& localPath);

} // namespace ui
