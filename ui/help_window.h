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

private:
    UserDialogs& dialogs_;
    QTextBrowser* browser_;
};

} // namespace ui
