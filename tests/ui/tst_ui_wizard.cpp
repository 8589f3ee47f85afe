// The main window and the wizard: start-up, navigation and button states, a
// real run on a fixture copy with its log, Stop, the close rules, help and
// About, the single-instance lock and the real message boxes.
#include <atomic>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

#include "frame_fixture.h"
#include "ui/about_box.h"
#include "tests/support/fixtures.h"
#include "ui/desktop_program.h"
#include "ui/locked_splitter.h"
#include "engine/summary_text.h"
#include "ui/options_page.h"
#include "ui/run_summary_log.h"
#include "ui/single_instance.h"
#include "ui/source_page.h"
#include "ui/status_page.h"
#include "ui/steps_pane.h"

using namespace ui_test;

namespace {

// Drives the main frame and its wizard through clicks, menu commands and direct calls, while the
// fixture's dialogs record what the user is told or asked and give prepared answers. A typical run
// test lists a copied PST with prepareRun(), moves on twice, and lets the status page start the
// run as it is shown. The page's runStarted and runEnded signals and the dialogs' hooks let a test
// act or take snapshots in mid-run, so they must be set before the second Next. init() gives each
// test a new fixture and temporary folder; saved settings are cleared once for the whole program.
const QString kFixture = QString::fromStdString(test_support::FixturePath("emk__pstsdk__sample1.pst"));
const QString kCompleted = QStringLiteral("Process completed successfully.");
const QString kStopped = QStringLiteral("Process stop by user.");
const QString kStopQuestion = QStringLiteral("Are you sure you want to stop current process?");
const QString kCloseQuestion = QStringLiteral("Are you sure you want to close the application?");
const QString kStopFirst = QStringLiteral("Please stop current process and then close application.");
// Milliseconds, so two minutes. It is only an upper bound: the waits return as soon as their
// condition holds.
constexpr int kRunTimeout = 120000;

// What the wizard and the frame's commands show at one moment.
struct Buttons {
    // Field order matters, as the tests fill this by position. {false, true, true, false, true,
    // "Next>>", false, true, false} reads: Back hidden but enabled, Next enabled, Stop hidden but
    // enabled, and of the three commands only Next available.
    bool backVisible, backEnabled, nextEnabled, stopVisible, stopEnabled;
    QString nextText;
    bool backCommand, nextCommand, stopCommand;
    bool operator==(const Buttons&) const = default;
};

// Takes the snapshot from two sources, the wizard's own buttons and the frame's actions, because
// the two can differ at the same moment. The wizard must already exist, and the frame must be on
// screen for the visible flags to mean anything: isVisible() is false for a child of a hidden
// window.
Buttons buttonsOf(const ui::CMainFrame& frame)
{
    const ui::CJXMainSheet* w = frame.wizard();
    // The ampersand marks the keyboard shortcut in a button text. It is taken out so that expected
    // texts can be written as the user reads them.
    return Buttons{w->backButton()->isVisible(), w->backButton()->isEnabled(), w->nextButton()->isEnabled(),
                   w->stopButton()->isVisible(), w->stopButton()->isEnabled(),
                   w->nextButton()->text().remove(QLatin1Char('&')),
                   frame.backAction()->isEnabled(), frame.nextAction()->isEnabled(),
                   frame.stopAction()->isEnabled()};
}

// Turns the flags into digits, so the start-up state becomes "back 0/1 next 1 'Next>>' stop 0/1
// commands 010". The last three digits are Back, Next and Stop.
QString describe(const Buttons& b)
{
    return QStringLiteral("back %1/%2 next %3 '%4' stop %5/%6 commands %7%8%9")
        .arg(b.backVisible).arg(b.backEnabled).arg(b.nextEnabled).arg(b.nextText)
        .arg(b.stopVisible).arg(b.stopEnabled).arg(b.backCommand).arg(b.nextCommand).arg(b.stopCommand);
}

// Comparing the descriptions makes a failed check print both whole states. An expected value
// written in braces needs its own parentheses, or the preprocessor would split it at the commas.
#define COMPARE_BUTTONS(actual, expected) QCOMPARE(describe(actual), describe(expected))

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each data row. A slot whose name ends in _data supplies the rows for the test of the same name.
class WizardTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FrameFixture> fx;
    std::unique_ptr<QTemporaryDir> dir;
    QString target;

    // Looked up through the fixture at each call, so it stays right when a test replaces the
    // fixture. It can be used only once the wizard has been created.
    ui::CDlgStatusPage* status() const { return fx->wizard()->statusPage(); }

    // Lists a fresh copy of the fixture and sets the target folder.
    QString prepareRun(const QString& name = QStringLiteral("sample.pst"))
    {
        // Sources go to "in" and results to "out", so a result that takes its source's name cannot
        // collide with the source.
        const QString copy = dir->filePath(QStringLiteral("in/") + name);
        QDir().mkpath(QFileInfo(copy).absolutePath());
        // QFile::copy never overwrites, so using the same name twice in one test ends here too.
        // Callers can tell failure by the empty path.
        if (!QFile::copy(kFixture, copy))
            return {};
        // The copy takes over the fixture's permissions; setting them here keeps a read-only
        // fixture from giving a read-only source.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        fx->wizard()->sourcePage()->addChosenFiles({copy});
        fx->wizard()->optionsPage()->setTargetFolder(target);
        return copy;
    }

    // Keeps the event loop running while it watches a counter that the caller raises in its
    // runEnded handler. The counter goes on over several runs of one test, so a second run is
    // awaited with 2, not 1.
    bool waitForRunEnd(int& endedCount, int expected)
    {
        return QTest::qWaitFor([&] { return endedCount >= expected; }, kRunTimeout);
    }

private slots:
    void initTestCase()
    {
        // Test mode moves the standard user folders to a separate place, so it has to be switched
        // on before the settings are first opened.
        QStandardPaths::setTestModeEnabled(true);
        // Removes what an earlier execution saved, such as a hidden status bar. It happens once,
        // so within one execution saved state passes from one window to the next, which the
        // closing test relies on.
        QSettings(QStringLiteral("Corvell4"), QStringLiteral("Kelvane Pellicor")).clear();
        // A skip at this point leaves out the whole class, including the tests that need no PST.
        if (!QFileInfo::exists(kFixture))
            QSKIP("the PST fixtures folder is not available");
    }

    void init()
    {
        // A folder for this test alone; QTemporaryDir deletes it with its contents when it is
        // destroyed.
        dir = std::make_unique<QTemporaryDir>();
        target = dir->filePath(QStringLiteral("out"));
        QDir().mkpath(target);
        // The frame is not opened here, because some tests need their own settings or want to see
        // the state before the wizard exists.
        fx = std::make_unique<FrameFixture>();
    }

    void cleanup()
    {
        // The window goes first, so that the folder it works in is removed only after it is gone.
        fx.reset();
        dir.reset();
    }

    void startUpShowsTheSourcePage()
    {
        // Built by hand instead of through open(), to catch the moments before CreateWizard() and
        // before the first page appears.
        fx->frame = std::make_unique<ui::CMainFrame>(fx->dialogs, ui::FrameSettings{});
        // No wizard yet: the commands do nothing and are disabled.
        QVERIFY(!fx->wizard());
        QVERIFY(!fx->frame->backAction()->isEnabled());
        QVERIFY(!fx->frame->nextAction()->isEnabled());
        fx->frame->nextAction()->trigger();
        fx->frame->CreateWizard();
        // The first page is shown by a posted request; until then no step is lit.
        QCOMPARE(fx->frame->stepsPane()->currentStep(), 0);
        // Pages count from 0, with -1 for none shown yet, while steps count from 1, with 0 for
        // none lit. Page 0 therefore goes with step 1.
        QCOMPARE(fx->wizard()->shownPage(), -1);
        fx->frame->show();
        QVERIFY(QTest::qWaitFor([&] { return fx->wizard()->shownPage() == 0; }));
        QCOMPARE(fx->frame->stepsPane()->currentStep(), 1);
        QCOMPARE(fx->frame->windowTitle(), QStringLiteral("Kelvane Pellicor"));
        // Stop is enabled but hidden at this point, while its menu command is disabled: a hidden
        // button cannot be clicked, but a command would still be within reach.
        COMPARE_BUTTONS(buttonsOf(*fx->frame),
                        (Buttons{false, true, true, false, true, "Next>>", false, true, false}));
        QVERIFY(fx->wizard()->sourcePage()->isVisible());
        QVERIFY(!fx->wizard()->optionsPage()->isVisible());
    }

    void navigationKeepsListsAndAsksPagesBeforeMovingOn()
    {
        QVERIFY(fx->open());
        ui::CJXMainSheet* w = fx->wizard();
        // The list is still empty, so the source page refuses and the wizard stays on page 0.
        w->nextButton()->click();
        QCOMPARE(w->currentPage(), 0);
        QCOMPARE(fx->frame->stepsPane()->currentStep(), 1);
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({QStringLiteral("Please select at least one PST file")}));

        QVERIFY(!prepareRun().isEmpty());
        // prepareRun() has filled in a target folder. It is emptied again so that the options page
        // has a reason to refuse further down.
        w->optionsPage()->setTargetFolder(QString());
        fx->frame->nextAction()->trigger();
        QCOMPARE(w->currentPage(), 1);
        QCOMPARE(fx->frame->stepsPane()->currentStep(), 2);
        COMPARE_BUTTONS(buttonsOf(*fx->frame),
                        (Buttons{true, true, true, false, true, "Next>>", true, true, false}));
        fx->frame->backAction()->trigger();
        QCOMPARE(w->currentPage(), 0);
        QCOMPARE(w->sourcePage()->grid()->rowCount(), 1);
        w->nextButton()->click();
        QCOMPARE(w->currentPage(), 1);
        // The options page refuses without a target folder.
        w->nextButton()->click();
        QCOMPARE(w->currentPage(), 1);
        QCOMPARE(fx->dialogs.informedTexts().last(), QStringLiteral("Please select a target folder."));
        // The page frame: white page, title in bold white on the band.
        QLabel* title = w->optionsPage()->titleLabel();
        QCOMPARE(title->text(), QStringLiteral("Pellicor Operations"));
        QVERIFY(title->font().bold());
        QCOMPARE(title->palette().color(QPalette::WindowText), QColor(Qt::white));
        QVERIFY(title->geometry().bottom() < ui::PageFrame::kTitleBandHeight);
    }

    void runShowsButtonsLogAndEnd()
    {
        QVERIFY(fx->open());
        ui::CJXMainSheet* w = fx->wizard();
        const QString source = prepareRun();
        int started = 0, ended = 0;
        // Both states are gone by the time the run is over, so they are captured inside the
        // handlers and compared afterwards.
        Buttons duringRun{}, whileFinishing{};
        bool runningWhileFinishing = false;
        QString labelsWhileFinishing;
        connect(status(), &ui::CDlgStatusPage::runStarted, this, [&] {
            ++started;
            duringRun = buttonsOf(*fx->frame);
        });
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        // Called while the end message is up, which is the only time to see the state between the
        // end of the work and runEnded.
        fx->dialogs.onInform = [&](const QString&) {
            whileFinishing = buttonsOf(*fx->frame);
            runningWhileFinishing = status()->running();
            // The three texts are joined so that one check for an empty string covers them all.
            labelsWhileFinishing = status()->pstLabel()->text() + status()->folderLabel()->text()
                                   + status()->itemLabel()->text();
        };
        // The first click leads from the source page to the options, the second to the status
        // page, which starts the run by being shown.
        w->nextButton()->click();
        w->nextButton()->click();
        QCOMPARE(w->currentPage(), 2);
        QCOMPARE(fx->frame->stepsPane()->currentStep(), 3);
        QVERIFY(waitForRunEnd(ended, 1));
        QCOMPARE(started, 1);
        COMPARE_BUTTONS(duringRun, (Buttons{true, false, false, true, true, "Finish", false, false, true}));
        // While the end message is open the run still counts as going on: the
        // buttons are back and Back stays off; Stop is off everywhere, as
        // nothing is left to stop.
        QVERIFY(runningWhileFinishing);
        COMPARE_BUTTONS(whileFinishing, (Buttons{true, true, true, true, false, "Finish", false, false, false}));
        QVERIFY(labelsWhileFinishing.isEmpty());
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({kCompleted}));
        // Compared with the moment of the message, only the Back command has changed, from off to
        // on. The Next command stays off although the Finish button works.
        COMPARE_BUTTONS(buttonsOf(*fx->frame),
                        (Buttons{true, true, true, true, false, "Finish", true, false, false}));

        // The log: green start line, then black folder lines, each folder start
        // after an empty line.
        const QTextDocument* log = status()->log()->document();
        const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("Start Process : ") + source);
        QVERIFY(lines.size() > 3);
        bool sawFolderStart = false;
        for (int i = 1; i < lines.size(); ++i) {
            if (lines[i].startsWith(QStringLiteral("Process Start Folder : "))) {
                QVERIFY2(lines[i - 1].isEmpty(), qPrintable(lines[i - 1]));
                sawFolderStart = true;
            }
        }
        QVERIFY(sawFolderStart);
        QVERIFY(lines.contains(QStringLiteral("Process End Folder : Sample1")));
        // Reads the colour of the first piece of text in a line, so it tells something only for
        // lines that are not empty.
        auto colourOfLine = [log](int line) {
            const QTextBlock block = log->findBlockByNumber(line);
            return block.begin().fragment().charFormat().foreground().color();
        };
        QCOMPARE(colourOfLine(0), QColor(0, 159, 0));
        QCOMPARE(colourOfLine(lines.indexOf(QStringLiteral("Process End Folder : Sample1"))), QColor(0, 0, 0));
        QCOMPARE(status()->filesBar()->value(), 100);
        QVERIFY(status()->lastSummary().sources.size() == 1 && status()->lastSummary().sources[0].opened);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/sample.pst")));
        QVERIFY(status()->pstLabel()->text().isEmpty());

        // Finish leads back with list and options kept; Next, Next runs again.
        w->nextButton()->click();
        QCOMPARE(w->currentPage(), 0);
        QCOMPARE(w->sourcePage()->grid()->rowCount(), 1);
        w->nextButton()->click();
        QCOMPARE(w->optionsPage()->targetEdit()->text(), target);
        w->nextButton()->click();
        // The counter still holds the first run's end, so two ends are expected in all.
        QVERIFY(waitForRunEnd(ended, 2));
        QCOMPARE(started, 2);
        // The second run wrote a second file next to the first.
        QCOMPARE(QDir(target).entryList({QStringLiteral("*.pst")}, QDir::Files).size(), 2);
        w->backButton()->click();
        QCOMPARE(w->currentPage(), 1);
    }

    void stop_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("Yes on the button") << true << false;
        QTest::newRow("No on the button") << false << false;
        QTest::newRow("Yes from the menu") << true << true;
    }

    // Yes must end the run as stopped with the stop message; No must let it go on to the normal
    // end. Either way one question is asked and one message is shown.
    void stop()
    {
        QFETCH(bool, answer);
        QFETCH(bool, fromMenu);
        QVERIFY(fx->open());
        prepareRun();
        int ended = 0;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        // Stop is pressed from the runStarted handler to get it in at the very beginning. The
        // fixture is so small that a press made later from the test body could come after the end.
        connect(status(), &ui::CDlgStatusPage::runStarted, this, [&] {
            fx->dialogs.answers = {answer};
            if (fromMenu)
                fx->frame->stopAction()->trigger();
            else
                fx->wizard()->stopButton()->click();
        });
        fx->wizard()->OnNext();
        fx->wizard()->OnNext();
        QVERIFY(waitForRunEnd(ended, 1));
        QCOMPARE(fx->dialogs.questions, QStringList({kStopQuestion}));
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({answer ? kStopped : kCompleted}));
        QCOMPARE(status()->lastSummary().stopped, answer);
        // The request must not outlive its run, or the next run would begin with a stop already
        // asked for.
        QVERIFY(!status()->stopRequested());
        // Stop after the run asks nothing.
        fx->wizard()->OnStop();
        QCOMPARE(fx->dialogs.questions.size(), 1);
    }

    void stopQuestionStillOpenWhenTheRunEndsIsWithdrawn()
    {
        QVERIFY(fx->open());
        prepareRun();
        int ended = 0;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        // Starts as true, so the final check also fails if the end message never comes.
        bool questionOpenAtEnd = true;
        fx->dialogs.onInform = [&](const QString&) { questionOpenAtEnd = fx->dialogs.questionOpen; };
        // The user leaves the question open until the run has ended, then says Yes.
        fx->dialogs.onConfirm = [&](const QString&) {
            // Waits inside the question, which keeps events flowing so that the run can finish
            // behind it. The wait is over once a message has been recorded; only then does the
            // prepared Yes come back.
            QVERIFY(QTest::qWaitFor([&] { return !fx->dialogs.informed.empty(); }, kRunTimeout));
        };
        connect(status(), &ui::CDlgStatusPage::runStarted, this, [&] {
            fx->dialogs.answers = {true};
            fx->wizard()->stopButton()->click();
        });
        fx->wizard()->OnNext();
        fx->wizard()->OnNext();
        QVERIFY(waitForRunEnd(ended, 1));
        QCOMPARE(fx->dialogs.questions, QStringList({kStopQuestion}));
        // The question was withdrawn before the end message appeared, and the late Yes has no
        // effect: the run counts as completed, and no stop request is left behind.
        QCOMPARE(fx->dialogs.withdrawnQuestions, 1);
        QVERIFY(!questionOpenAtEnd);
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({kCompleted}));
        QVERIFY(!status()->lastSummary().stopped);
        QVERIFY(!status()->stopRequested());
    }

    void progressLineUnderTheBarsAndBothBarsFullAtTheEnd()
    {
        QVERIFY(fx->open());
        prepareRun();
        // Deleted Items left out: the folder count includes it, the walk does not.
        fx->wizard()->optionsPage()->excludeDeletedBox()->setChecked(true);
        int ended = 0;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        QStringList seen;
        // The log changing serves as a clock for reading the progress line during the run. Empty
        // texts are passed over, as are those already collected.
        connect(status()->log()->document(), &QTextDocument::contentsChanged, this, [&] {
            const QString line = status()->progressLine()->text();
            if (!line.isEmpty() && !seen.contains(line))
                seen << line;
        });
        fx->wizard()->OnNext();
        fx->wizard()->OnNext();
        QVERIFY(waitForRunEnd(ended, 1));
        const engine::RunSummary summary = status()->lastSummary();
        const auto& source = summary.sources.at(0);
        // Each item met by the run ends as copied, as a skipped duplicate or as failed, so the sum
        // is the number the progress line must give after "of".
        const uint64_t total = source.itemsCopied + source.duplicatesSkipped + source.itemsFailed;
        QVERIFY(total > 0);
        // The remaining time is optional: both "Items 1 of 1" and the same text followed by a
        // comma, some words and "left" are accepted.
        const QRegularExpression told(QStringLiteral("^Items (\\d+) of (\\d+)(, .* left)?$"));
        // Without this check an empty list would pass, because the loop below would have nothing
        // to look at.
        QVERIFY2(!seen.isEmpty(), "no progress line while the run went on");
        for (const QString& line : seen) {
            const auto match = told.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QCOMPARE(match.captured(2).toULongLong(), total);
        }
        // Once over: the line is empty like the labels, and both bars are full.
        QVERIFY(status()->progressLine()->text().isEmpty());
        QCOMPARE(status()->filesBar()->value(), 100);
        // The left-out folder is counted but not walked, so counting finished folders alone would
        // leave this bar short of 100.
        QCOMPARE(status()->foldersBar()->value(), 100);
    }

    void closingIsRefusedDuringARunAndAskedAfterIt()
    {
        QVERIFY(fx->open());
        prepareRun();
        int ended = 0;
        bool closedDuringRun = true;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        // close() returns false when the window refuses, and closedDuringRun starts as true, so
        // the check also notices a handler that never ran.
        connect(status(), &ui::CDlgStatusPage::runStarted, this,
                [&] { closedDuringRun = fx->frame->close(); });
        fx->wizard()->OnNext();
        fx->wizard()->OnNext();
        QVERIFY(waitForRunEnd(ended, 1));
        QVERIFY(!closedDuringRun);
        // The order shows that the refusal came during the run and that the run then completed
        // undisturbed. No closing question was asked in between.
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({kStopFirst, kCompleted}));
        QVERIFY(fx->dialogs.questions.isEmpty());

        const QString logBefore = status()->log()->toPlainText();
        fx->dialogs.answers = {false};
        fx->frame->exitAction()->trigger();
        QVERIFY(fx->frame->isVisible());
        QCOMPARE(status()->log()->toPlainText(), logBefore);
        // The bar state is kept for the next start.
        fx->frame->statusBarAction()->trigger();
        fx->dialogs.answers = {true};
        QVERIFY(fx->frame->close());
        // One question comes from the Exit command answered with No, the other from close()
        // answered with Yes.
        QCOMPARE(fx->dialogs.questions, QStringList(2, kCloseQuestion));
        QVERIFY(!fx->frame->isVisible());
        // A second window in the same process stands for the next start, as it reads the settings
        // the first one left.
        FrameFixture next;
        QVERIFY(next.open());
        QVERIFY(!next.frame->statusBarAction()->isChecked());
        QVERIFY(!next.frame->statusBar()->isVisible());
        // The bar is switched on again and the window closed properly, so that the tests after
        // this one do not start with a hidden status bar.
        next.frame->statusBarAction()->trigger();
        next.dialogs.answers = {true};
        QVERIFY(next.frame->close());
    }

    void logFollowsTheEndUnlessScrolledUp()
    {
        QVERIFY(fx->open());
        ui::CDlgStatusPage* page = status();
        // Showing the page starts a run, here on an empty list: it ends at once.
        int ended = 0;
        connect(page, &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        // Jumps straight to the status page, because Next would be refused by the source page
        // while its list is empty.
        fx->wizard()->gotoPage(2);
        QVERIFY(waitForRunEnd(ended, 1));
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({kCompleted}));
        QVERIFY(page->log()->document()->isEmpty());
        page->AppendLogLine(QStringLiteral("first"), Qt::red);
        QCOMPARE(page->log()->toPlainText(), QStringLiteral("first"));
        // A leading carriage return asks for an empty line before the text, so "first" followed by
        // "\rfolder" reads as first, an empty line, folder. Folder starts are set apart in this
        // way.
        page->AppendLogLine(QStringLiteral("\rfolder"), Qt::black);
        QCOMPARE(page->log()->toPlainText(), QStringLiteral("first\n\nfolder"));
        // Sixty lines are more than the view can show, which gives the scroll bar a range; the
        // check on its maximum confirms it.
        for (int i = 0; i < 60; ++i)
            page->AppendLogLine(QStringLiteral("line %1").arg(i), Qt::black);
        QScrollBar* bar = page->log()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        fx->frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fx->frame.get()));
        // The log needs the focus to act as one that is being read, and a widget gets it only in
        // an active window, hence the wait before.
        page->log()->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return page->log()->hasFocus(); }));
        bar->setValue(0);
        page->AppendLogLine(QStringLiteral("while reading"), Qt::black);
        // With the focus in the log and the view scrolled up, a new line must not pull the reader
        // away from the place.
        QCOMPARE(bar->value(), 0);

        // Back at the end, the log follows again, focus or not.
        bar->setValue(bar->maximum());
        page->AppendLogLine(QStringLiteral("after reading"), Qt::black);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void frameHasFixedSizeLockedSplitterAndBars()
    {
        QVERIFY(fx->open());
        ui::CMainFrame& frame = *fx->frame;
        QCOMPARE(frame.size(), QSize(820, 600));
        QCOMPARE(frame.minimumSize(), QSize(820, 600));
        QCOMPARE(frame.maximumSize(), QSize(820, 600));
        QVERIFY(!(frame.windowFlags() & Qt::WindowMaximizeButtonHint));
        // The frame is 820 by 600, so on a screen 800 wide x is (800 - 820) / 2 = -10. A small
        // screen gives a negative position instead of one held at the edge.
        QCOMPARE(ui::CMainFrame::centredPosition(QRect(0, 0, 800, 600)), QPoint(-10, 0));
        // The origin of the available area counts as well: x is (1920 - 820) / 2 = 550, and y is
        // 30 + (1050 - 600) / 2 = 255.
        QCOMPARE(ui::CMainFrame::centredPosition(QRect(0, 30, 1920, 1050)), QPoint(550, 255));

        QVERIFY(frame.splitter()->barLocked());
        QCOMPARE(frame.stepsPane()->width(), 270);
        QSplitterHandle* handle = frame.splitter()->handle(1);
        // A drag of well over a hundred pixels on the splitter bar; the steps pane must keep its
        // 270 pixels.
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 100));
        QTest::mouseMove(handle, QPoint(120, 100));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(120, 100));
        QCOMPARE(frame.stepsPane()->width(), 270);

        // Buttons: 100 x 30, right-aligned 10 pixels from the edges, in the band.
        ui::CJXMainSheet* w = fx->wizard();
        const QRect next = w->nextButton()->geometry();
        QCOMPARE(next.size(), QSize(100, 30));
        // The button is 100 wide and 30 high with a margin of 10, so its corner lies 110 from the
        // right edge and 40 from the bottom.
        QCOMPARE(next.topLeft(), QPoint(w->width() - 110, w->height() - 40));
        QCOMPARE(w->sourcePage()->height(), w->height() - 80);

        QList<QString> toolbar;
        // Separators have no text of their own, so they are written as "|" to let the comparison
        // cover the grouping too.
        for (QAction* action : frame.findChild<QToolBar*>()->actions())
            toolbar << (action->isSeparator() ? QStringLiteral("|") : action->text());
        QCOMPARE(toolbar, (QList<QString>{"Back", "Next", "Stop", "|", "About Pellicor...", "Help", "Home Page",
                                          "|", "E&xit"}));
        QCOMPARE(frame.findChild<QToolBar*>()->iconSize(), QSize(32, 32));
        QCOMPARE(frame.statusBar()->findChild<QLabel*>(QStringLiteral("messagePane"))->text(),
                 QStringLiteral("Ready"));
        // The offscreen platform tells no lock-key state: no indicators.
        QVERIFY(!frame.statusBar()->findChild<QLabel*>(QStringLiteral("CAP")));
        frame.statusBarAction()->trigger();
        QVERIFY(!frame.statusBar()->isVisible());
    }

    void helpHomePageAndAbout()
    {
        const QString help = writeFile(dir->filePath(QStringLiteral("help/index.html")), 10);
        ui::FrameSettings settings;
        // Names a file that does not exist: Help must then show a message and open nothing.
        settings.helpFilePath = dir->filePath(QStringLiteral("missing.html"));
        QVERIFY(fx->open(settings));
        QVERIFY(!fx->frame->homePageAction()->isVisible());
        fx->frame->helpAction()->trigger();
        QCOMPARE(fx->dialogs.informedTexts(),
                 QStringList({QStringLiteral("Help file not found please reinstall the software.")}));
        QVERIFY(fx->dialogs.opened.isEmpty());

        // Settings are handed over when the frame is opened, so other settings need a new frame.
        // Its dialogs also start with empty records.
        fx = std::make_unique<FrameFixture>();
        settings.helpFilePath = help;
        settings.links.homePage = QStringLiteral("https://product.test/");
        settings.links.supportEmail = QStringLiteral("help@product.test");
        QVERIFY(fx->open(settings));
        fx->frame->helpAction()->trigger();
        fx->frame->homePageAction()->trigger();
        QVERIFY(fx->frame->homePageAction()->isVisible());
        QCOMPARE(fx->dialogs.opened,
                 (QList<QUrl>{QUrl::fromLocalFile(help), QUrl(QStringLiteral("https://product.test/"))}));

        // The program's own manual is found beside its folder, as installed.
        QVERIFY2(QFileInfo(ui::defaultHelpFilePath()).isFile(), qPrintable(ui::defaultHelpFilePath()));
        QVERIFY(ui::defaultHelpFilePath().endsWith(QStringLiteral("/share/pellicor/help/index.html")));

        ui::CDlgAbout about(fx->dialogs, settings.links, fx->frame.get());
        QCOMPARE(about.windowTitle(), QStringLiteral("About Kelvane Pellicor"));
        QCOMPARE(about.findChild<QLabel*>(QStringLiteral("version"))->text(), QStringLiteral("Version: 16.0"));
        about.show();
        // No company or sales address was set, and the box hides a link that has no target.
        QVERIFY(!about.companyLink()->isVisible());
        QVERIFY(!about.salesLink()->isVisible());
        QVERIFY(about.supportLink()->isVisible());
        // Emitting the label's signal does the work of a click on the link, without having to hit
        // the text with the mouse.
        emit about.supportLink()->linkActivated(QStringLiteral("mailto:help@product.test"));
        QCOMPARE(fx->dialogs.opened.last(), QUrl(QStringLiteral("mailto:help@product.test")));
    }

    void secondInstanceIsRefused()
    {
        // The lock is placed in the test's folder, so a copy of the program running on the same
        // desktop has no influence.
        auto first = std::make_unique<ui::SingleInstanceLock>(dir->path());
        QVERIFY(first->tryAcquire());
        QVERIFY(first->filePath().endsWith(QStringLiteral("/CORVELL-82C1-4f80-97C5-006FF4A4E302.lock")));
        ui::SingleInstanceLock second(dir->path());
        QVERIFY(!ui::checkSingleInstance(second, fx->dialogs));
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({QStringLiteral("Another instance running.")}));
        // Once the first copy has ended, the next one starts.
        first.reset();
        QVERIFY(ui::checkSingleInstance(second, fx->dialogs));
        // Still the one message from the refusal: a successful check tells the user nothing.
        QCOMPARE(fx->dialogs.informed.size(), size_t(1));
        ui::SingleInstanceLock third(dir->path());
        // The second lock has been held since the check above, and it keeps out others within the
        // same process too.
        QVERIFY(!third.tryAcquire());

        // Nobody listens: the second start is told so at once.
        QVERIFY(!ui::InstanceActivation::askToShow(second.socketPath()));
        ui::InstanceActivation activation(second.socketPath());
        QVERIFY(activation.listening());
        // Asked to come to the front, a minimised window comes back, raised.
        QWidget window;
        window.showMinimized();
        QVERIFY(window.windowState() & Qt::WindowMinimized);
        ui::bringToFront(window);
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
        QVERIFY(window.isVisible());
    }

    void aSecondStartBringsTheRunningCopyUpOnlyAfterItsMessage()
    {
        ui::SingleInstanceLock first(dir->path());
        QVERIFY(first.tryAcquire());
        // The running copy's ear, on a thread of its own as in another process.
        struct Ear {
            // The member order counts: home is destroyed before thread, and by then the destructor
            // has already ended the thread.
            QThread thread;
            QObject home;
            ~Ear()
            {
                // The children live on the other thread and have to be deleted there. The blocking
                // call makes sure that is done before the thread's event loop is told to quit.
                QMetaObject::invokeMethod(&home, [this] { qDeleteAll(home.children()); }, Qt::BlockingQueuedConnection);
                thread.quit();
                thread.wait();
            }
        } ear;
        ear.home.moveToThread(&ear.thread);
        ear.thread.start();
        std::atomic<int> asked{0};
        ui::InstanceActivation* activation = nullptr;
        // Creating the listener on its own thread lets it answer while the test thread is busy in
        // checkSingleInstance(). The blocking call guarantees that the pointer is set before it is
        // used below.
        QMetaObject::invokeMethod(
            &ear.home,
            [&] {
                activation = new ui::InstanceActivation(first.socketPath(), &ear.home);
                // The direct connection raises the counter on the listener's thread, which is why
                // the counter is atomic.
                connect(activation, &ui::InstanceActivation::showRequested, activation, [&] { ++asked; },
                        Qt::DirectConnection);
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(activation->listening());
        // The value -1 tells "no message was shown" apart from "shown with no request yet", which
        // is the 0 expected below.
        int askedWhileTold = -1;
        fx->dialogs.onInform = [&](const QString&) { askedWhileTold = asked; };
        ui::SingleInstanceLock second(dir->path());
        QVERIFY(!ui::checkSingleInstance(second, fx->dialogs));
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({QStringLiteral("Another instance running.")}));
        QCOMPARE(askedWhileTold, 0);
        // The request travels between threads, so it may arrive after checkSingleInstance() has
        // returned; the check is repeated until it does.
        QTRY_COMPARE(asked.load(), 1);
    }

    void runningProgramHoldsTheLockUntilItEnds()
    {
        // The real program, started with its runtime folder in a temporary place.
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Sends the program's lock file to the test folder, where the locks made below look for
        // the same name.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir->path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PELLICOR_GUI), {});
        QVERIFY(program.waitForStarted());
        const QString lockPath = ui::SingleInstanceLock(dir->path()).filePath();
        // waitForStarted() only tells that the process exists. The lock file shows that the
        // program has come far enough to claim its place.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(lockPath); }, 20000));
        ui::SingleInstanceLock second(dir->path());
        QVERIFY(!second.tryAcquire());
        // A second start asks the running copy to come to the front, and it answers.
        QVERIFY(QTest::qWaitFor([&] { return ui::InstanceActivation::askToShow(second.socketPath()); }, 20000));
        // A copy that died without cleaning up does not keep others out.
        program.kill();
        // A killed process gets no chance to clean up, so its lock file is still there. The lock
        // that was refused before must now be granted in spite of that file.
        QVERIFY(program.waitForFinished());
        QVERIFY(QFileInfo::exists(lockPath));
        QVERIFY(second.tryAcquire());
    }

    void realMessageBoxesAnswerAndCaption()
    {
        ui::QtUserDialogs dialogs;
        QString seenTitle, seenText;
        // Has to be called before the dialog is opened, because confirm() and inform() return only
        // after an answer. The zero timer fires inside the dialog's own event loop, when the box
        // is the active modal widget. The button is captured by value, as the timer runs after
        // this function has returned.
        auto answerWith = [&](QMessageBox::StandardButton button) {
            QTimer::singleShot(0, [&, button] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                seenTitle = box->windowTitle();
                seenText = box->text();
                box->button(button)->click();
            });
        };
        answerWith(QMessageBox::Yes);
        QVERIFY(dialogs.confirm(nullptr, kStopQuestion));
        QCOMPARE(seenTitle, QStringLiteral("Confirmation"));
        QCOMPARE(seenText, kStopQuestion);
        answerWith(QMessageBox::No);
        QVERIFY(!dialogs.confirm(nullptr, kCloseQuestion));

        // No is the default button and Esc's; a withdrawn question answers No.
        bool noIsDefault = false, noOnEscape = false, closed = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            noOnEscape = box->escapeButton() == box->button(QMessageBox::No);
            dialogs.withdrawQuestions();
            // Looks again one turn of the event loop later, when the box has had time to close. It
            // may even have been deleted by then, so a guarded pointer is used, and a null one
            // counts as closed.
            QTimer::singleShot(0, [&, box = QPointer<QMessageBox>(box)] { closed = !box || !box->isVisible(); });
        });
        QVERIFY(!dialogs.confirm(nullptr, kStopQuestion));
        QVERIFY(noIsDefault);
        QVERIFY(noOnEscape);
        // The inner timer may fire only after confirm() has returned, so the flag is waited for.
        QTRY_VERIFY(closed);
        answerWith(QMessageBox::Ok);
        dialogs.inform(nullptr, kCompleted);
        QCOMPARE(seenTitle, QStringLiteral("Kelvane Pellicor"));
        QCOMPARE(seenText, kCompleted);

        // The end message's second button: pressed, or OK.
        for (const bool pressAction : {true, false}) {
            QStringList buttons;
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                for (QAbstractButton* b : box->buttons())
                    buttons << b->text().remove(QLatin1Char('&'));
                // The offered button is found by its role, not its text, so the text is checked
                // independently below.
                QAbstractButton* action = nullptr;
                for (QAbstractButton* b : box->buttons())
                    if (box->buttonRole(b) == QMessageBox::ActionRole)
                        action = b;
                (pressAction && action ? action : box->button(QMessageBox::Ok))->click();
            });
            // True is returned only for the offered action; OK gives false.
            QCOMPARE(dialogs.informOffering(nullptr, kCompleted, ui::kOpenTargetFolder), pressAction);
            // The order of buttons in a box depends on the platform's style. Sorted, "OK" comes
            // before "Open Target Folder", because a capital K sorts before a small p.
            buttons.sort();
            QCOMPARE(buttons, QStringList({QStringLiteral("OK"), QStringLiteral("Open Target Folder")}));
        }
    }

    void endOfRunSummaryInTheLogAndOpenTargetFolder_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("Open Target Folder") << true;
        QTest::newRow("OK") << false;
    }

    void endOfRunSummaryInTheLogAndOpenTargetFolder()
    {
        QFETCH(bool, open);
        QVERIFY(fx->open());
        const QString source = prepareRun();
        int ended = 0;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        QString logWhileAsked;
        // Keeps the log as it is while the message is open, to be compared with the final one:
        // equal texts mean that nothing was added after the message.
        fx->dialogs.onInform = [&](const QString&) { logWhileAsked = status()->log()->toPlainText(); };
        fx->dialogs.takeOffer = open;
        fx->wizard()->OnNext();
        fx->wizard()->OnNext();
        QVERIFY(waitForRunEnd(ended, 1));
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({kCompleted}));
        QCOMPARE(fx->dialogs.offeredActions, QStringList({QStringLiteral("Open Target Folder")}));
        QCOMPARE(fx->dialogs.opened, open ? QList<QUrl>({QUrl::fromLocalFile(target)}) : QList<QUrl>());
        if (open)
            QCOMPARE(fx->dialogs.opened.first().toString(), QStringLiteral("file://") + target);

        // The block is in the log before the message shows, after an empty
        // line, in black, in the words the command line prints.
        const QTextDocument* log = status()->log()->document();
        QCOMPARE(logWhileAsked, log->toPlainText());
        const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
        const int first = lines.indexOf(QStringLiteral("Summary of ") + source);
        // More than 0, not just found, since the line before it is read next.
        QVERIFY2(first > 0, qPrintable(log->toPlainText()));
        QVERIFY(lines[first - 1].isEmpty());
        // Takes everything from the heading to the end of the log, so the count of five also
        // proves that nothing follows the block.
        const QStringList block = lines.mid(first);
        QCOMPARE(block.size(), 5);
        QCOMPARE(block[1], QStringLiteral("New file: ") + target + QStringLiteral("/sample.pst"));
        QCOMPARE(block[2], QStringLiteral("Items copied: 1, duplicates left out: 0, items failed: 0"));
        QCOMPARE(block[3], QStringLiteral("Attachments removed: 1, archived: 0, backed up: 1, "
                                          "kept because they failed: 0"));
        // The expected sizes are read from the files on disk after the run, so the logged figures
        // are held against the real result.
        const qint64 before = QFileInfo(source).size();
        const qint64 after = QFileInfo(target + QStringLiteral("/sample.pst")).size();
        QCOMPARE(block[4], QStringLiteral("Size: ")
                               + QString::fromStdString(engine::text::FormatSizeChange(
                                   static_cast<uint64_t>(before), static_cast<uint64_t>(after))));
        // U+2192 is the arrow between the two sizes. Finding it as one character shows that the
        // text came through its conversion intact.
        QVERIFY(block[4].contains(QChar(0x2192)));
        for (int i = first; i < lines.size(); ++i)
            QCOMPARE(log->findBlockByNumber(i).begin().fragment().charFormat().foreground().color(),
                     QColor(0, 0, 0));
    }
};

// Supplies main() with an application object. The moc file is included below because the class
// with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(WizardTest)
#include "tst_ui_wizard.moc"
