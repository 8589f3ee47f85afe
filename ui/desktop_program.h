#pragma once
// Starts the desktop program in an existing QApplication.
class QApplication;

namespace ui {

class SingleInstanceLock;
class UserDialogs;

// Names the application and sets its font and style.
void prepareApplication(QApplication& app);
// False (after telling the user) when another copy already runs.
bool checkSingleInstance(SingleInstanceLock& lock, UserDialogs& dialogs);
// The whole program: lock, main window, event loop. Returns the exit code.
int runDesktopProgram(QApplication& app);

} // namespace ui
