#pragma once
// The manual in a window of the program's own, for a desktop that has no
// program to show HTML pages. Links within the manual stay here; addresses
// outside it go to the desktop.
#include <QWidget>

class QTextBrowser;

namespace ui {

class UserDialogs;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    HelpWindow(UserDialogs& dialogs, const QString& manualPath, QWidget* parent);

    QTextBrowser* browser() const { return browser_; }
    // Where a window of that size goes beside the main window: to its right,
    // else to its left, where the screen has room; else centred over it.
    static QPoint placeBeside(const QRect& mainWindow, const QSize& size, const QRect& screen);

private:
    UserDialogs& dialogs_;
    QTextBrowser* browser_;
};

} // namespace ui
