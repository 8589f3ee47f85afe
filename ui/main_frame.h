#pragma once
// The main window: menu bar, toolbar, status bar, and a locked splitter with
// the steps pane on the left and the wizard on the right.
#include <QMainWindow>

#include "ui/app_info.h"

class QAction;
class QLabel;
class QTimer;

namespace ui {

class CJXLeftView;
class CJXMainSheet;
class CUsefulSplitterWnd;
class HelpWindow;
class UserDialogs;

struct FrameSettings {
    AppLinks links;
    QString helpFilePath;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 820;
    static constexpr int kHeight = 600;
    static constexpr int kStepsPaneWidth = 270;

    CMainFrame(UserDialogs& dialogs, FrameSettings settings, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The wizard, created once the window has been shown; null before that.
    CJXMainSheet* wizard() const { return wizard_; }
    CJXLeftView* stepsPane() const { return stepsPane_; }
    CUsefulSplitterWnd* splitter() const { return splitter_; }

    QAction* backAction() const { return back_; }
    QAction* nextAction() const { return next_; }
    QAction* stopAction() const { return stop_; }
    QAction* restoreAction() const { return restore_; }
    QAction* exitAction() const { return exit_; }
    QAction* aboutAction() const { return about_; }
    QAction* helpAction() const { return help_; }
    QAction* homePageAction() const { return homePage_; }
    QAction* statusBarAction() const { return statusBarToggle_; }
    // The program's own manual window, once Help has needed it.
    HelpWindow* helpWindow() const { return helpWindow_; }

    // Where the window's top-left corner goes on a screen area of that size.
    static QPoint centredPosition(const QRect& available);

public slots:
    void CreateWizard();
    void updateCommands();
    void OnHelp();
    void OnHomePage();
    void OnAbout();
    // "Restore Attachments…": the dialog, then the restore on the status page.
    void OnRestore();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void restoreWorkspace();
    void saveWorkspace();
    void updateLockIndicators();

    UserDialogs& dialogs_;
    FrameSettings settings_;
    CUsefulSplitterWnd* splitter_ = nullptr;
    CJXLeftView* stepsPane_ = nullptr;
    QWidget* wizardHost_ = nullptr;
    CJXMainSheet* wizard_ = nullptr;
    bool wizardPosted_ = false;

    QAction* back_ = nullptr;
    QAction* next_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* restore_ = nullptr;
    QAction* exit_ = nullptr;
    QAction* about_ = nullptr;
    QAction* help_ = nullptr;
    HelpWindow* helpWindow_ = nullptr;
    QAction* homePage_ = nullptr;
    QAction* statusBarToggle_ = nullptr;
    QLabel* capsIndicator_ = nullptr;
    QLabel* numIndicator_ = nullptr;
    QLabel* scrollIndicator_ = nullptr;
    QTimer* lockKeyTimer_ = nullptr;
};

} // namespace ui
