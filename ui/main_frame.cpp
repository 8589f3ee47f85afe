#include "ui/main_frame.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "ui/about_box.h"
#include "ui/help_window.h"
#include "ui/images.h"
#include "ui/locked_splitter.h"
#include "ui/lock_keys.h"
#include "ui/main_sheet.h"
#include "ui/restore_dialog.h"
#include "ui/status_page.h"
#include "ui/steps_pane.h"
#include "ui/user_dialogs.h"

namespace ui {

CMainFrame::CMainFrame(UserDialogs& dialogs, FrameSettings settings, QWidget* parent)
    // CustomizeWindowHint makes the window manager honour the list: no maximise button.
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      settings_(std::move(settings))
{
    setObjectName(QStringLiteral("mainFrame"));
    setWindowTitle(kApplicationTitle);
    setWindowIcon(applicationIcon());
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(centredPosition(screen->availableGeometry()));

    createActions();
    createMenus();
    createToolBar();
    createStatusBar();

    splitter_ = new CUsefulSplitterWnd(this);
    stepsPane_ = new CJXLeftView(splitter_);
    stepsPane_->setFixedWidth(kStepsPaneWidth);
    wizardHost_ = new QWidget(splitter_);
    wizardHost_->setObjectName(QStringLiteral("wizardPane"));
    auto* hostLayout = new QVBoxLayout(wizardHost_);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    splitter_->addWidget(stepsPane_);
    splitter_->addWidget(wizardHost_);
    splitter_->setStretchFactor(1, 1);
    splitter_->setBarLocked(true);
    setCentralWidget(splitter_);

    restoreWorkspace();
    updateCommands();
}

CMainFrame::~CMainFrame() = default;

QPoint CMainFrame::centredPosition(const QRect& available)
{
    // Integer division truncates toward zero, so a small screen gives a negative place.
    return QPoint(available.x() + (available.width() - kWidth) / 2,
                  available.y() + (available.height() - kHeight) / 2);
}

void CMainFrame::createActions()
{
    back_ = new QAction(commandIcon(QStringLiteral("back")), QStringLiteral("Back"), this);
    next_ = new QAction(commandIcon(QStringLiteral("next")), QStringLiteral("Next"), this);
    stop_ = new QAction(commandIcon(QStringLiteral("stop")), QStringLiteral("Stop"), this);
    restore_ = new QAction(QStringLiteral("&Restore Attachments\u2026"), this);
    restore_->setStatusTip(QStringLiteral("Put the attachments a run took out back into new PST files"));
    exit_ = new QAction(commandIcon(QStringLiteral("exit")), QStringLiteral("E&xit"), this);
    about_ = new QAction(commandIcon(QStringLiteral("about")), QStringLiteral("About Pellicor..."), this);
    help_ = new QAction(commandIcon(QStringLiteral("help")), QStringLiteral("Help"), this);
    help_->setShortcut(QKeySequence(Qt::Key_F1));
    help_->setShortcutContext(Qt::ApplicationShortcut);
    homePage_ = new QAction(commandIcon(QStringLiteral("home")), QStringLiteral("Home Page"), this);
    statusBarToggle_ = new QAction(QStringLiteral("&Status Bar"), this);
    statusBarToggle_->setCheckable(true);
    statusBarToggle_->setChecked(true);

    exit_->setStatusTip(QStringLiteral("Quit the application"));
    about_->setStatusTip(QStringLiteral("Display program information and version number"));
    statusBarToggle_->setStatusTip(QStringLiteral("Show or hide the status bar"));

    // Without an address there is no page to open.
    homePage_->setVisible(!settings_.links.homePage.isEmpty());

    connect(back_, &QAction::triggered, this, [this] { if (wizard_) wizard_->OnBack(); });
    connect(next_, &QAction::triggered, this, [this] { if (wizard_) wizard_->OnNext(); });
    connect(stop_, &QAction::triggered, this, [this] { if (wizard_) wizard_->OnStop(); });
    connect(restore_, &QAction::triggered, this, &CMainFrame::OnRestore);
    connect(exit_, &QAction::triggered, this, &QWidget::close);
    connect(about_, &QAction::triggered, this, &CMainFrame::OnAbout);
    connect(help_, &QAction::triggered, this, &CMainFrame::OnHelp);
    connect(homePage_, &QAction::triggered, this, &CMainFrame::OnHomePage);
    connect(statusBarToggle_, &QAction::toggled, this, [this](bool shown) { statusBar()->setVisible(shown); });
}

void CMainFrame::createMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(back_);
    file->addAction(next_);
    file->addAction(stop_);
    file->addSeparator();
    file->addAction(restore_);
    file->addSeparator();
    file->addAction(exit_);
    connect(file, &QMenu::aboutToShow, this, &CMainFrame::updateCommands);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(statusBarToggle_);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(about_);
    help->addAction(help_);
    help->addAction(homePage_);
}

void CMainFrame::createToolBar()
{
    QToolBar* bar = addToolBar(QStringLiteral("Standard"));
    bar->setObjectName(QStringLiteral("standardToolBar"));
    bar->setIconSize(QSize(32, 32));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->toggleViewAction()->setEnabled(false);
    bar->addAction(back_);
    bar->addAction(next_);
    bar->addAction(stop_);
    bar->addSeparator();
    bar->addAction(about_);
    bar->addAction(help_);
    bar->addAction(homePage_);
    bar->addSeparator();
    bar->addAction(exit_);
}

void CMainFrame::createStatusBar()
{
    QStatusBar* bar = statusBar();
    // The window has a fixed size: a grip would promise otherwise.
    bar->setSizeGripEnabled(false);
    auto* ready = new QLabel(QStringLiteral("Ready"), bar);
    ready->setObjectName(QStringLiteral("messagePane"));
    bar->addWidget(ready, 1);

    // Lock keys show only where the platform tells their state.
    if (!LockKeys::available())
        return;
    auto indicator = [bar](const QString& text) {
        auto* label = new QLabel(bar);
        label->setObjectName(text);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 12);
        bar->addPermanentWidget(label);
        return label;
    };
    capsIndicator_ = indicator(QStringLiteral("CAP"));
    numIndicator_ = indicator(QStringLiteral("NUM"));
    scrollIndicator_ = indicator(QStringLiteral("SCRL"));
    lockKeyTimer_ = new QTimer(this);
    connect(lockKeyTimer_, &QTimer::timeout, this, &CMainFrame::updateLockIndicators);
    lockKeyTimer_->start(250);
    updateLockIndicators();
}

void CMainFrame::updateLockIndicators()
{
    const LockKeys::State state = LockKeys::read();
    capsIndicator_->setText(state.caps ? QStringLiteral("CAP") : QString());
    numIndicator_->setText(state.num ? QStringLiteral("NUM") : QString());
    scrollIndicator_->setText(state.scroll ? QStringLiteral("SCRL") : QString());
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!wizardPosted_) {
        wizardPosted_ = true;
        QMetaObject::invokeMethod(this, &CMainFrame::CreateWizard, Qt::QueuedConnection);
    }
}

void CMainFrame::CreateWizard()
{
    if (wizard_)
        return;
    wizard_ = new CJXMainSheet(dialogs_, stepsPane_, wizardHost_);
    wizardHost_->layout()->addWidget(wizard_);
    connect(wizard_, &CJXMainSheet::commandStateChanged, this, &CMainFrame::updateCommands);
    setWindowTitle(kApplicationTitle);
    updateCommands();
}

void CMainFrame::updateCommands()
{
    back_->setEnabled(wizard_ && wizard_->CanGoBack());
    next_->setEnabled(wizard_ && wizard_->CanGoNext());
    stop_->setEnabled(wizard_ && wizard_->CanStop());
    restore_->setEnabled(wizard_ && wizard_->CanRestore());
}

void CMainFrame::OnRestore()
{
    if (!wizard_ || !wizard_->CanRestore())
        return;
    RestoreDialog dialog(dialogs_, this);
    if (dialog.exec() == QDialog::Accepted && wizard_->CanRestore())
        wizard_->StartRestore(dialog.request());
}

void CMainFrame::OnHelp()
{
    if (!QFileInfo(settings_.helpFilePath).isFile()) {
        dialogs_.inform(this, QStringLiteral("Help file not found please reinstall the software."));
        return;
    }
    if (dialogs_.openUrl(QUrl::fromLocalFile(settings_.helpFilePath)))
        return;
    // No browser to hand the manual to: show it here rather than nothing.
    if (!helpWindow_)
        helpWindow_ = new HelpWindow(dialogs_, settings_.helpFilePath, this);
    helpWindow_->show();
    helpWindow_->raise();
    helpWindow_->activateWindow();
}

void CMainFrame::OnHomePage()
{
    if (!settings_.links.homePage.isEmpty())
        dialogs_.openUrl(QUrl(settings_.links.homePage));
}

void CMainFrame::OnAbout()
{
    CDlgAbout about(dialogs_, settings_.links, this);
    about.exec();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (wizard_ && wizard_->statusPage()->running()) {
        dialogs_.inform(this, QStringLiteral("Please stop current process and then close application."));
        event->ignore();
        return;
    }
    if (!dialogs_.confirm(this, QStringLiteral("Are you sure you want to close the application?"))) {
        event->ignore();
        return;
    }
    saveWorkspace();
    event->accept();
}

void CMainFrame::restoreWorkspace()
{
    QSettings settings(kSettingsOrganisation, kApplicationTitle);
    restoreState(settings.value(QStringLiteral("Workspace/BarState")).toByteArray());
    statusBarToggle_->setChecked(settings.value(QStringLiteral("Workspace/StatusBar"), true).toBool());
}

void CMainFrame::saveWorkspace()
{
    QSettings settings(kSettingsOrganisation, kApplicationTitle);
    settings.setValue(QStringLiteral("Workspace/BarState"), saveState());
    settings.setValue(QStringLiteral("Workspace/StatusBar"), statusBarToggle_->isChecked());
}

} // namespace ui
