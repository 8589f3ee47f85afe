#include "ui/status_page.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextEdit>

#include "engine/status_texts.h"
#include "ui/dialog_units.h"
#include "ui/elided_label.h"
#include "ui/main_sheet.h"
#include "ui/options_page.h"
#include "ui/run_summary_log.h"
#include "ui/source_page.h"
#include "ui/user_dialogs.h"

namespace ui {

void QueuedRunObserver::logLine(const std::string& text, engine::Rgb colour)
{
    emit lineLogged(QString::fromStdString(text), QColor(colour.red, colour.green, colour.blue));
}

void QueuedRunObserver::setLabel(engine::StatusLabel label, const std::string& text)
{
    emit labelSet(static_cast<int>(label), QString::fromStdString(text));
}

void QueuedRunObserver::setProgress(engine::ProgressBar bar, int position)
{
    emit progressSet(static_cast<int>(bar), position);
}

void QueuedRunObserver::runProgress(const engine::RunProgress& progress)
{
    emit progressTold(QString::fromStdString(engine::text::FormatRunProgress(progress)));
}

void QueuedRunObserver::runFinished(bool stopped)
{
    emit finished(stopped);
}

namespace {

template <typename Label = QLabel>
Label* makeLabel(const QString& text, const QRect& area, QWidget* parent)
{
    auto* label = new Label(text, parent);
    // Keep the text whole when the font is taller than the layout's 8 units.
    label->setGeometry(area.x(), area.y(), area.width(),
                       std::max(area.height(), label->fontMetrics().height() + 1));
    return label;
}

QProgressBar* makeBar(const QRect& area, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setGeometry(area);
    return bar;
}

} // namespace

CDlgStatusPage::CDlgStatusPage(CJXMainSheet* wizard, UserDialogs& dialogs, QWidget* parent)
    : PageFrame(wizard, QStringLiteral("Pellicor Status"), parent), dialogs_(dialogs)
{
    log_ = new QTextEdit(this);
    log_->setObjectName(QStringLiteral("log"));
    log_->setReadOnly(true);
    log_->setAcceptRichText(true);
    // Long lines wrap, so the reason at the end of a red line is in view.
    log_->setLineWrapMode(QTextEdit::WidgetWidth);
    log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    log_->document()->setUndoRedoEnabled(false);
    log_->setGeometry(dluRect(7, 27, 333, 136));

    pstLabel_ = makeLabel<ElidedLabel>(QStringLiteral("Curent PST File Name"), dluRect(7, 170, 333, 8), this);
    folderLabel_ = makeLabel<ElidedLabel>(QStringLiteral("Folder Name"), dluRect(7, 183, 140, 8), this);
    itemLabel_ = makeLabel(QStringLiteral("Item Count"), dluRect(162, 183, 178, 8), this);
    itemLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    itemLabel_->setTextFormat(Qt::PlainText);
    pstLabel_->setObjectName(QStringLiteral("currentPst"));
    folderLabel_->setObjectName(QStringLiteral("folderName"));
    itemLabel_->setObjectName(QStringLiteral("itemCount"));
    foldersBar_ = makeBar(dluRect(7, 199, 333, 14), this);
    filesBar_ = makeBar(dluRect(7, 220, 333, 14), this);
    foldersBar_->setObjectName(QStringLiteral("foldersBar"));
    filesBar_->setObjectName(QStringLiteral("filesBar"));
    progressLine_ = makeLabel(QString(), dluRect(7, 238, 333, 8), this);
    progressLine_->setObjectName(QStringLiteral("runProgress"));
    progressLine_->setTextFormat(Qt::PlainText);

    // Reports arrive from the run's worker; queue them onto this thread.
    connect(&observer_, &QueuedRunObserver::lineLogged, this, &CDlgStatusPage::AppendLogLine,
            Qt::QueuedConnection);
    connect(&observer_, &QueuedRunObserver::labelSet, this, &CDlgStatusPage::showLabel,
            Qt::QueuedConnection);
    connect(&observer_, &QueuedRunObserver::progressSet, this, &CDlgStatusPage::showProgress,
            Qt::QueuedConnection);
    connect(&observer_, &QueuedRunObserver::progressTold, progressLine_, &QLabel::setText, Qt::QueuedConnection);
    connect(&observer_, &QueuedRunObserver::finished, this, &CDlgStatusPage::OnRunFinished,
            Qt::QueuedConnection);
}

CDlgStatusPage::~CDlgStatusPage()
{
    // The driver's destructor waits for the worker; make that wait short.
    if (driver_.running())
        driver_.requestStop();
    restoreStop_ = true;
    if (restoreWorker_.joinable())
        restoreWorker_.join();
}

int CDlgStatusPage::OnPageActivate()
{
    if (!wizard())
        return 1;
    filesBar_->setValue(0);
    foldersBar_->setValue(0);
    pstLabel_->setFullText({});
    folderLabel_->setFullText({});
    itemLabel_->clear();
    progressLine_->clear();
    log_->clear();
    stopRequested_ = false;
    if (pendingRestore_) {
        RestoreRequest request = std::move(*pendingRestore_);
        pendingRestore_.reset();
        startRestore(std::move(request));
        return 0;
    }
    restoring_ = false;

    QStringList paths;
    wizard()->sourcePage()->CollectPstPaths(paths);
    std::vector<std::string> pstPaths;
    pstPaths.reserve(paths.size());
    for (const QString& path : paths)
        pstPaths.push_back(QFile::encodeName(path).toStdString());

    running_ = true;
    runTarget_ = wizard()->optionsPage()->options().targetFolder;
    wizard()->setRunButtons(true);
    if (!driver_.start(std::move(pstPaths), wizard()->optionsPage()->options())) {
        // The previous worker has not ended yet; this cannot start a second one.
        QMetaObject::invokeMethod(this, &CDlgStatusPage::OnRunFinished, Qt::QueuedConnection);
    }
    emit runStarted();
    return 0;
}

void CDlgStatusPage::startRestore(RestoreRequest request)
{
    restoring_ = true;
    running_ = true;
    restoreStop_ = false;
    runTarget_ = request.options.targetFolder;
    wizard()->setRunButtons(true);
    if (restoreWorker_.joinable())
        restoreWorker_.join();  // one that ended; its end has been shown
    restoreWorker_ = std::thread([this, request = std::move(request)] {
        // The restore tells its end to the observer as its last report.
        restoreSummary_ = engine::RunRestore(request.files, request.options, observer_,
                                             [this] { return restoreStop_.load(); });
    });
    emit runStarted();
}

void CDlgStatusPage::requestStop()
{
    if (!stoppable())
        return;
    stopRequested_ = true;
    if (restoring_)
        restoreStop_ = true;
    else
        driver_.requestStop();
}

void CDlgStatusPage::AppendLogLine(const QString& text, const QColor& colour)
{
    QString line = text;
    // The log keeps one paragraph per line; a carriage return opens an empty one.
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!log_->document()->isEmpty())
        line.prepend(QLatin1Char('\n'));

    // The log follows the newest line unless its reader has scrolled up.
    QScrollBar* vertical = log_->verticalScrollBar();
    const int keptVertical = vertical->value();
    const bool follow = keptVertical >= vertical->maximum();

    QTextCharFormat format;
    format.setForeground(colour);
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line, format);

    vertical->setValue(follow ? vertical->maximum() : keptVertical);
}

void CDlgStatusPage::showLabel(int label, const QString& text)
{
    switch (static_cast<engine::StatusLabel>(label)) {
    case engine::StatusLabel::CurrentPst: pstLabel_->setFullText(text); break;
    case engine::StatusLabel::FolderPath: folderLabel_->setFullText(text); break;
    case engine::StatusLabel::ItemCounter: itemLabel_->setText(text); break;
    }
}

void CDlgStatusPage::showProgress(int bar, int position)
{
    switch (static_cast<engine::ProgressBar>(bar)) {
    case engine::ProgressBar::Files: filesBar_->setValue(position); break;
    case engine::ProgressBar::Folders: foldersBar_->setValue(position); break;
    }
}

void CDlgStatusPage::OnRunFinished()
{
    // The worker reported its end as its last act; joining it is quick.
    if (restoring_) {
        if (restoreWorker_.joinable())
            restoreWorker_.join();
    } else {
        driver_.wait();
    }
    ending_ = true;
    // A Stop question still open asks about a run that is over: it goes
    // before the final message shows.
    dialogs_.withdrawQuestions();
    if (wizard())
        wizard()->setRunButtons(false);
    pstLabel_->setFullText({});
    folderLabel_->setFullText({});
    itemLabel_->clear();
    progressLine_->clear();
    // A run that went to its end shows both bars full, whatever the folder
    // count left out (Deleted Items) or could not open.
    if (!(restoring_ ? restoreSummary_.stopped : driver_.summary().stopped)) {
        filesBar_->setValue(filesBar_->maximum());
        foldersBar_->setValue(foldersBar_->maximum());
    }
    appendSummary();
    const QString message = finalMessage();
    // The box leaves the log with its summary in view.
    const QRect logOnScreen(log_->mapToGlobal(QPoint(0, 0)), log_->size());
    if (dialogs_.informOffering(this, message, kOpenTargetFolder, logOnScreen) && !runTarget_.empty()
        && !dialogs_.openUrl(TargetFolderUrl(runTarget_)))
        dialogs_.inform(this, QStringLiteral("No file manager could be started to show the target folder. "
                                             "It is %1").arg(QFile::decodeName(runTarget_.c_str())));
    stopRequested_ = false;
    running_ = false;
    ending_ = false;
    if (wizard())
        emit wizard()->commandStateChanged();
    emit runEnded();
}

void CDlgStatusPage::appendSummary()
{
    if (!restoring_) {
        AppendSummaryBlocks(*this, driver_.summary());
        return;
    }
    AppendRestoreBlocks(*this, restoreSummary_);
}

QString CDlgStatusPage::finalMessage() const
{
    if (restoring_)
        return QString::fromStdString(engine::text::RestoreFinalMessage(restoreSummary_));
    return QString::fromStdString(engine::text::FinalMessage(stopRequested_, driver_.summary().problemCount()));
}

} // namespace ui
