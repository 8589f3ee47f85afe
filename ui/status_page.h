#pragma once
// Wizard page 2: starts a run when it becomes current and shows it: the
// coloured log, the current PST, folder and item counter, and two bars.
#include <atomic>
#include <optional>
#include <thread>

#include <QColor>
#include <QObject>
#include <QString>

#include "engine/restore_run.h"
#include "engine/run_driver.h"
#include "engine/run_observer.h"
#include "ui/elided_label.h"
#include "ui/page_frame.h"
#include "ui/restore_dialog.h"

class QLabel;
class QProgressBar;
class QTextEdit;

namespace ui {

class UserDialogs;

// Hands the run's reports from its worker thread to the window thread.
class QueuedRunObserver : public QObject, public engine::RunObserver {
    Q_OBJECT
public:
    void logLine(const std::string& text, engine::Rgb colour) override;
    void setLabel(engine::StatusLabel label, const std::string& text) override;
    void setProgress(engine::ProgressBar bar, int position) override;
    void runProgress(const engine::RunProgress& progress) override;
    void runFinished(bool stopped) override;

signals:
    void lineLogged(const QString& text, const QColor& colour);
    void labelSet(int label, const QString& text);
    void progressSet(int bar, int position);
    void progressTold(const QString& text);
    void finished(bool stopped);
};

class CDlgStatusPage : public PageFrame {
    Q_OBJECT
public:
    CDlgStatusPage(CJXMainSheet* wizard, UserDialogs& dialogs, QWidget* parent);
    ~CDlgStatusPage() override;

    int OnPageActivate() override;  // starts a run, or the restore set before

    // The next activation starts this restore instead of a run.
    void setPendingRestore(RestoreRequest request) { pendingRestore_ = std::move(request); }
    // The page shows a restore (its run or its end) rather than a run.
    bool showsRestore() const { return restoring_; }
    // The figures of the last restore, once it has finished.
    const engine::RestoreSummary& lastRestoreSummary() const { return restoreSummary_; }

    // True from a run's start until its completion message has been closed.
    bool running() const { return running_; }
    bool stopRequested() const { return stopRequested_; }
    // A run is going on that a stop can still reach (its end not yet told).
    bool stoppable() const { return running_ && !ending_; }
    // The run stops at its next check point.
    void requestStop();

    void AppendLogLine(const QString& text, const QColor& colour);

    QTextEdit* log() const { return log_; }
    ElidedLabel* pstLabel() const { return pstLabel_; }
    ElidedLabel* folderLabel() const { return folderLabel_; }
    QLabel* itemLabel() const { return itemLabel_; }
    QProgressBar* filesBar() const { return filesBar_; }
    QProgressBar* foldersBar() const { return foldersBar_; }
    // Under the bars: items done of the source's total, the pace, the time left.
    QLabel* progressLine() const { return progressLine_; }
    // The figures of the last run (complete once it has finished).
    engine::RunSummary lastSummary() const { return driver_.summary(); }

signals:
    void runStarted();
    // The completion message has been closed and the page is idle again.
    void runEnded();

private slots:
    void OnRunFinished();
    void showLabel(int label, const QString& text);
    void showProgress(int bar, int position);

private:
    void startRestore(RestoreRequest request);
    // The end of the run or restore in the log: a block per file.
    void appendSummary();
    QString finalMessage() const;

    UserDialogs& dialogs_;
    QTextEdit* log_;
    ElidedLabel* pstLabel_;
    ElidedLabel* folderLabel_;
    QLabel* itemLabel_;
    QProgressBar* foldersBar_;
    QProgressBar* filesBar_;
    QLabel* progressLine_;
    bool running_ = false;
    bool stopRequested_ = false;
    bool ending_ = false;  // the run is over; its final message is open
    std::string runTarget_;  // the target folder of the run in hand, for "Open Target Folder"
    // The observer outlives the driver, whose destructor waits for the worker.
    QueuedRunObserver observer_;
    engine::RunDriver driver_{observer_};
    // A restore runs on a thread of its own and reports through the same observer.
    std::optional<RestoreRequest> pendingRestore_;
    bool restoring_ = false;
    std::atomic<bool> restoreStop_{false};
    engine::RestoreSummary restoreSummary_;  // written by the restore's thread, read once it is joined
    std::thread restoreWorker_;
};

} // namespace ui
