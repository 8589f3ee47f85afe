// The desktop program as a user meets it: the log follows the run, the
// keyboard reaches every control and presses buttons with Enter, long paths
// and captions fit, a stopped run names its partial file, help always opens.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QPainter>
#include <QPaintEvent>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

#include "tests/support/fixtures.h"
#include "frame_fixture.h"
#include "ui/about_box.h"
#include "ui/elided_label.h"
#include "ui/help_window.h"
#include "ui/locked_splitter.h"
#include "ui/main_sheet.h"
#include "ui/options_page.h"
#include "ui/run_summary_log.h"
#include "ui/plain_text.h"
#include "ui/source_page.h"
#include "ui/status_page.h"
#include "ui/user_dialogs.h"

using namespace ui_test;

namespace {

// The frame around the list's current row is compared with this exact value, so a change of the
// shade drawn there has to be made here as well.
QColor AccentColourForTest()
{
    return QColor(0, 128, 192);
}

// 36 messages with 302 attachments: a run long enough to be stopped midway.
const QString kLongFixture =
    QString::fromStdString(test_support::FixturePath("simiden__pst2john__2003_high-encryption_quickquick.pst"));
// Milliseconds, for runs over the long fixture and for the short one in the Alt key test. Waits
// that need no run use Qt's default time instead.
constexpr int kRunTimeout = 120000;

// Each log entry is one text block, counted from zero, and the colour is that of its first piece
// of text. The line must exist and must not be empty. An index into toPlainText() split at line
// breaks fits, as long as no entry holds a break itself.
QColor colourOfLine(const QTextDocument* log, int line)
{
    return log->findBlockByNumber(line).begin().fragment().charFormat().foreground().color();
}

} // namespace

// Every test starts with a new window and an empty temporary folder. The user is played by
// fx->dialogs: a test sets the answers beforehand and afterwards reads which questions, messages
// and opened addresses were recorded. Runs are followed through the runStarted and runEnded
// signals.
class UsabilityTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FrameFixture> fx;
    std::unique_ptr<QTemporaryDir> dir;

    ui::CJXMainSheet* wizard() const { return fx->wizard(); }
    ui::CDlgStatusPage* status() const { return fx->wizard()->statusPage(); }

    // Lists a copy of the long fixture as in/box.pst and sets the target
    // folder out/, which it gives back; empty when the copy failed.
    QString listLongFixture()
    {
        const QString source = dir->filePath(QStringLiteral("in/box.pst"));
        QDir().mkpath(QFileInfo(source).absolutePath());
        // Fails when the fixture is missing and also when in/box.pst already exists, so this can
        // be called once per test.
        if (!QFile::copy(kLongFixture, source))
            return {};
        const QString target = dir->filePath(QStringLiteral("out"));
        QDir().mkpath(target);
        wizard()->sourcePage()->addChosenFiles({source});
        wizard()->optionsPage()->setTargetFolder(target);
        return target;
    }

    // Keyboard focus needs the active window: hasFocus() stays false in any other. Tests that send
    // keys or check focus call this first and fail here if the window cannot be activated.
    bool activate()
    {
        fx->frame->activateWindow();
        return QTest::qWaitForWindowActive(fx->frame.get());
    }

private slots:
    // Keeps Qt's standard locations away from the user's own settings while the tests run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        fx = std::make_unique<FrameFixture>();
        // If the window does not open, the failure here keeps the test function from running.
        QVERIFY(fx->open());
    }

    void cleanup()
    {
        // The window is destroyed while its files are still there; the temporary folder is deleted
        // after it.
        fx.reset();
        dir.reset();
    }

    // Drives AppendLogLine() directly, without a mailbox, and reads the scroll bar after each
    // step: at the end, with focus, scrolled up, and back at the end.
    void logFollowsUnlessScrolledUpAndWrapsLongLines()
    {
        ui::CDlgStatusPage* page = status();
        QTextEdit* log = page->log();
        QScrollBar* bar = log->verticalScrollBar();
        // The page shown runs an empty list, which ends at once.
        int ended = 0;
        // Connected before the page is shown, since the empty run starts with the page and could
        // end before a later connection.
        connect(page, &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        wizard()->gotoPage(2);
        // The run's own log lines must all be in before the test adds lines and moves the bar.
        QVERIFY(QTest::qWaitFor([&] { return ended == 1; }));
        for (int i = 0; i < 60; ++i)
            page->AppendLogLine(QStringLiteral("line %1").arg(i), Qt::black);
        // With everything in view the maximum would be 0 and the next comparison would hold as 0
        // == 0, whether the log follows or not.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // Having the focus does not stop the log from following.
        QVERIFY(activate());
        log->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return log->hasFocus(); }));
        page->AppendLogLine(QStringLiteral("with focus"), Qt::black);
        QCOMPARE(bar->value(), bar->maximum());

        // Scrolled up by hand: the view stays while lines arrive ...
        bar->setValue(3);
        page->AppendLogLine(QStringLiteral("while reading"), Qt::black);
        QCOMPARE(bar->value(), 3);
        // ... and follows again once scrolled back to the end.
        bar->setValue(bar->maximum());
        page->AppendLogLine(QStringLiteral("after reading"), Qt::black);
        QCOMPARE(bar->value(), bar->maximum());

        // A long line wraps: no sideways scrolling, more than one visual line.
        const QString longLine = QStringLiteral("Item \"x\" was not copied: ") + QString(400, QLatin1Char('w'));
        page->AppendLogLine(longLine, Qt::red);
        QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(log->horizontalScrollBar()->maximum(), 0);
        const QTextBlock last = log->document()->lastBlock();
        QCOMPARE(last.text(), longLine);
        // A block is one entry; its layout counts the visual lines it was broken into.
        QVERIFY(last.layout()->lineCount() > 1);
    }

    // A table normally uses Tab to step from cell to cell. With two rows there is a next cell to
    // go to, so an unchanged row together with the lost focus shows that Tab left the list.
    void tabLeavesTheGrid()
    {
        ui::CDlgSourcePage* source = wizard()->sourcePage();
        source->addChosenFiles({writeFile(dir->filePath(QStringLiteral("a.pst")), 10),
                                writeFile(dir->filePath(QStringLiteral("b.pst")), 10)});
        QVERIFY(activate());
        source->grid()->setFocus();
        source->grid()->setCurrentCell(0, 0);
        QVERIFY(QTest::qWaitFor([&] { return source->grid()->hasFocus(); }));
        // Sent to the widget that has the focus, as a real key press would be, and not to the list
        // by name.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(!source->grid()->hasFocus());
        QCOMPARE(source->grid()->currentRow(), 0);
    }

    void enterPressesTheFocusedButtonOnly()
    {
        ui::CDlgSourcePage* source = wizard()->sourcePage();
        source->addChosenFiles({writeFile(dir->filePath(QStringLiteral("a.pst")), 10)});
        QVERIFY(activate());
        // A page button: Remove All asks its question.
        source->removeAllButton()->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return source->removeAllButton()->hasFocus(); }));
        // Key_Return is the main key and Key_Enter the one on the number pad; the test uses one on
        // a page button and the other on a band button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(fx->dialogs.questions, QStringList({QStringLiteral("Are you sure you want to remove all PST files?")}));
        // A band button: Next>> moves on.
        wizard()->nextButton()->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return wizard()->nextButton()->hasFocus(); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QCOMPARE(wizard()->currentPage(), 1);
        // Enter elsewhere still does nothing.
        ui::CDlgOptionsPage* options = wizard()->optionsPage();
        options->excludeDuplicatesBox()->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return options->excludeDuplicatesBox()->hasFocus(); }));
        // Noted first, because what counts is that Enter leaves the box as it was, ticked or not.
        const bool checked = options->excludeDuplicatesBox()->isChecked();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(wizard()->currentPage(), 1);
        QCOMPARE(options->excludeDuplicatesBox()->isChecked(), checked);
        // The page number alone would not reveal a Next that was pressed and then refused with a
        // message.
        QVERIFY(fx->dialogs.informed.empty());
    }

    // Compares one pixel before and after the button gets the focus: the band's own colour first,
    // white afterwards.
    void focusedBandButtonShowsAWhiteRing()
    {
        QVERIFY(activate());
        QPushButton* next = wizard()->nextButton();
        const QRect ring = ui::CJXMainSheet::focusRing(next);
        // The ring's left edge, beside the button, on the band.
        const QPoint probe(ring.left(), next->geometry().center().y());
        QCOMPARE(wizard()->grab().toImage().pixelColor(probe), ui::AccentColour);
        // The focus comes as if by Tab, the way a keyboard user reaches the button.
        next->setFocus(Qt::TabFocusReason);
        QVERIFY(QTest::qWaitFor([&] { return next->hasFocus(); }));
        QCOMPARE(wizard()->grab().toImage().pixelColor(probe), QColor(Qt::white));
    }

    // The two places shorten differently. The list keeps the whole path as the cell's text and
    // cuts it while painting; the label stores the cut text in text() and keeps the original in
    // fullText().
    void longPathsAreElidedInTheMiddleWithTheWholePathAsTooltip()
    {
        // Far wider than the column, while no single folder or file name comes near the usual
        // limit of 255 bytes.
        const QString path = dir->filePath(QString(30, QLatin1Char('d')) + QStringLiteral("/") + QString(120, QLatin1Char('x'))
                                           + QStringLiteral("/mailbox of the year.pst"));
        ui::CDlgSourcePage* source = wizard()->sourcePage();
        source->addChosenFiles({writeFile(path, 10)});
        QTableWidget* grid = source->grid();
        QCOMPARE(grid->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(grid->item(0, 0)->text(), path);
        QCOMPARE(grid->item(0, 0)->toolTip(), ui::PlainToolTip(path));
        // Makes sure the path really is too wide, so that the elide mode has something to do.
        QVERIFY(grid->fontMetrics().horizontalAdvance(path) > grid->columnWidth(0));

        ui::ElidedLabel* label = status()->pstLabel();
        label->setFullText(path);
        QCOMPARE(label->fullText(), path);
        QVERIFY(label->text() != path);
        // U+2026 is the single ellipsis character, not three dots.
        QVERIFY(label->text().contains(QChar(0x2026)));
        // Cutting in the middle keeps the end, so the file name can still be read.
        QVERIFY(label->text().endsWith(QStringLiteral("mailbox of the year.pst")));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
        QCOMPARE(label->toolTip(), ui::PlainToolTip(path));
        label->setFullText(QStringLiteral("short.pst"));
        QCOMPARE(label->text(), QStringLiteral("short.pst"));
        // A text that fits needs no tooltip, and the one of the long path must not linger.
        QVERIFY(label->toolTip().isEmpty());
    }

    void messageBoxesAreWideEnoughForTheirCaption()
    {
        const QString caption = QStringLiteral("A caption much longer than the text of its message box");
        auto box = ui::QtUserDialogs::makeMessageBox(nullptr, caption, QStringLiteral("Done."), QMessageBox::Ok);
        // Shown without exec(), so the test goes on and can measure the box.
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        // The title is drawn by the window manager in a font Qt does not tell; the box's own font
        // in bold is the measure used here.
        QFont bold = box->font();
        bold.setBold(true);
        QVERIFY(box->width() > QFontMetrics(bold).horizontalAdvance(caption));
        box->close();
    }

    // Each click on Browse records the folder its dialog would start in. An existing target is
    // passed on; one that does not exist gives an empty start, so the expected list is the folder,
    // then an empty string.
    void browseStartsInTheCurrentTargetFolder()
    {
        ui::CDlgOptionsPage* options = wizard()->optionsPage();
        options->setTargetFolder(dir->path());
        options->browseButton()->click();
        options->setTargetFolder(dir->filePath(QStringLiteral("gone")));
        options->browseButton()->click();
        QCOMPARE(fx->dialogs.folderStarts, QStringList({dir->path(), QString()}));
    }

    void mainWindowAsksForNoMaximiseButton()
    {
        // Without CustomizeWindowHint a window manager adds its default buttons.
        const Qt::WindowFlags flags = fx->frame->windowFlags();
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
    }

    void helpFallsBackToTheProgramsOwnWindow()
    {
        const QString manual = dir->filePath(QStringLiteral("help/index.html"));
        QDir().mkpath(QFileInfo(manual).absolutePath());
        {
            // The inner block closes the file, which writes its text out before anything reads it.
            QFile file(manual);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<html><body><h1>Manual</h1><p>How to make a PST file smaller.</p></body></html>");
        }
        ui::FrameSettings settings;
        settings.helpFilePath = manual;
        // The path of the manual is given when the window opens, so the window made by init() is
        // replaced. The new fixture is built before the assignment destroys the old one.
        fx = std::make_unique<FrameFixture>();
        QVERIFY(fx->open(settings));
        QCOMPARE(fx->frame->helpAction()->shortcut(), QKeySequence(Qt::Key_F1));

        // The desktop opens it: no window of our own.
        fx->frame->helpAction()->trigger();
        // The whole list is compared, so the manual was opened exactly once.
        QCOMPARE(fx->dialogs.opened, QList<QUrl>({QUrl::fromLocalFile(manual)}));
        QVERIFY(!fx->frame->helpWindow());

        // No browser: the manual shows in the program's own window, once.
        fx->dialogs.desktopOpens = false;
        fx->frame->helpAction()->trigger();
        ui::HelpWindow* help = fx->frame->helpWindow();
        QVERIFY(help);
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QCOMPARE(help->browser()->source(), QUrl::fromLocalFile(manual));
        // source() would name the manual even if nothing was loaded; the text shows that it was
        // read.
        QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("How to make a PST file smaller.")));
        fx->frame->helpAction()->trigger();
        // The same pointer: a second request brings back the window already there instead of
        // adding another.
        QCOMPARE(fx->frame->helpWindow(), help);
        QVERIFY(fx->dialogs.informed.empty());
    }

    // Lays out one box without any links and one with home page, licence and address, and holds
    // both to the same limits for empty space.
    void aboutBoxHoldsWhatTheBuildGivesWithoutAnEmptyHalf()
    {
        ui::AppLinks none;
        ui::CDlgAbout bare(fx->dialogs, none, fx->frame.get());
        ui::AppLinks all;
        all.homePage = QStringLiteral("https://product.test/");
        all.licenceLine = QStringLiteral("Free software under a test licence.");
        all.supportEmail = QStringLiteral("help@product.test");
        ui::CDlgAbout full(fx->dialogs, all, fx->frame.get());
        for (ui::CDlgAbout* box : {&bare, &full}) {
            box->show();
            QVERIFY(QTest::qWaitForWindowExposed(box));
            // Nothing below the last shown text but the line and OK.
            int lowest = 0;
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->isVisible())
                    lowest = std::max(lowest, label->geometry().bottom());
            QPushButton* ok = box->findChild<QPushButton*>(QStringLiteral("ok"));
            // Less than 50 pixels from the last text to OK, and below less than 20 from OK to the
            // edge. The labels and the button must share a parent for their positions to be
            // comparable.
            QVERIFY(ok->geometry().top() - lowest < 50);
            QVERIFY(box->height() - ok->geometry().bottom() < 20);
            QVERIFY(box->findChild<QLabel*>(QStringLiteral("version"))->isVisible());
        }
        QVERIFY(full.height() > bare.height());
        // The label exists in the bare box as well and is merely hidden, so findChild() finds it
        // in both.
        QVERIFY(!bare.findChild<QLabel*>(QStringLiteral("licence"))->isVisible());
        QCOMPARE(full.findChild<QLabel*>(QStringLiteral("licence"))->text(), all.licenceLine);
        QVERIFY(full.homePageLink()->isVisible());
        // Emits the label's signal in place of a click on the link, which saves finding the link's
        // place in the text.
        emit full.homePageLink()->linkActivated(all.homePage);
        QCOMPARE(fx->dialogs.opened.last(), QUrl(all.homePage));
    }

    void bandButtonsAnswerAltAndTheirLetter()
    {
        wizard()->sourcePage()->addChosenFiles({writeFile(dir->filePath(QStringLiteral("a.pst")), 10)});
        QVERIFY(activate());
        QCOMPARE(wizard()->nextButton()->text(), QStringLiteral("&Next>>"));
        // The shown page has the keyboard from the start, so the keys reach the window.
        QVERIFY(QApplication::focusWidget());
        // QCOMPARE needs both sides of one type, hence the cast to QWidget.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(wizard()->sourcePage()->addButton()));
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::ALT | Qt::Key_N));
        QTRY_COMPARE(wizard()->currentPage(), 1);  // a mnemonic click takes a moment
        QCOMPARE(wizard()->backButton()->text(), QStringLiteral("<<&Back"));
        // The focus widget is asked for again, because the page has changed and the focus with it.
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::ALT | Qt::Key_B));
        QTRY_COMPARE(wizard()->currentPage(), 0);
        QCOMPARE(wizard()->stopButton()->text(), QStringLiteral("&Stop"));

        // A run (of a file that is no PST: it ends at once), then Finish by
        // its key. Its letter is its own: a letter the menu bar also takes
        // would only move the focus between the two.
        wizard()->optionsPage()->setTargetFolder(dir->path());
        int ended = 0;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        wizard()->OnNext();
        wizard()->OnNext();
        QVERIFY(QTest::qWaitFor([&] { return ended == 1; }, kRunTimeout));
        QCOMPARE(wizard()->currentPage(), 2);
        QStringList menuKeys;
        // A caption such as "&File" yields Alt+F, and one without an ampersand an empty key. Both
        // sides are compared as such strings.
        for (QAction* menu : fx->frame->menuBar()->actions())
            menuKeys << QKeySequence::mnemonic(menu->text()).toString();
        // Checked after the run, when the captions are those of the finished state; the buttons
        // change their text from page to page.
        for (QPushButton* button : {wizard()->backButton(), wizard()->nextButton(), wizard()->stopButton()}) {
            const QKeySequence key = QKeySequence::mnemonic(button->text());
            QVERIFY2(!key.isEmpty() && !menuKeys.contains(key.toString()), qPrintable(button->text()));
        }
        QVERIFY(QApplication::focusWidget());
        // The key is read from the caption itself, so the step holds for whatever letter Finish
        // carries.
        QTest::keySequence(QApplication::focusWidget(), QKeySequence::mnemonic(wizard()->nextButton()->text()));
        QTRY_COMPARE(wizard()->currentPage(), 0);
    }

    void theKeyboardsPlaceInTheListShowsAndSurvivesRemoval()
    {
        ui::CDlgSourcePage* source = wizard()->sourcePage();
        source->addChosenFiles({writeFile(dir->filePath(QStringLiteral("a.pst")), 10),
                                writeFile(dir->filePath(QStringLiteral("b.pst")), 10)});
        QVERIFY(activate());
        QTableWidget* grid = source->grid();
        // Tabbed into, the list has a current row, framed in the accent colour.
        source->removeAllButton()->setFocus();
        // Relies on the tab order: the list comes directly after Remove All.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QTest::qWaitFor([&] { return grid->hasFocus(); }));
        QCOMPARE(grid->currentRow(), 0);
        // Looks at one pixel, halfway along the cell and one below its top edge. visualRect()
        // counts from the viewport, so the viewport is what must be grabbed, not the whole table
        // with its header.
        auto framed = [grid](int row) {
            const QImage picture = grid->viewport()->grab().toImage();
            const QRect cell = grid->visualRect(grid->model()->index(row, 0));
            return picture.pixelColor(cell.center().x(), cell.top() + 1) == AccentColourForTest();
        };
        QVERIFY(framed(0));
        QVERIFY(!framed(1));
        // Remove All leaves the focus on Add, not nowhere.
        fx->dialogs.answers = {true};
        source->removeAllButton()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(grid->rowCount(), 0);
        // The pressed button has nothing left to remove; the focus has to land where the user can
        // go on.
        QVERIFY(source->addButton()->hasFocus());
    }

    void aMovedBandButtonTakesItsFocusRingAlong()
    {
        // The band paints the ring outside the button; when the button moves
        // (Finish becomes Next>> one place to the right) the old ring's place
        // must be painted again, or a stale ring stays there.
        QRegion painted;
        // Adds up the areas of all paint events the wizard receives. It returns false so that the
        // events still reach the wizard and the painting takes place. The region is declared
        // before the recorder and therefore outlives it; the filter is dropped when the recorder
        // is destroyed.
        struct PaintRecorder : QObject {
            QRegion* region;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    *region += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } recorder;
        recorder.region = &painted;
        wizard()->installEventFilter(&recorder);
        // The ring's place as it is on the first page. It serves as the old place after the move
        // below, so the button must stand at the same spot on both pages.
        const QRect before = ui::CJXMainSheet::focusRing(wizard()->nextButton());
        wizard()->sourcePage()->addChosenFiles({writeFile(dir->filePath(QStringLiteral("a.pst")), 10)});
        wizard()->OnNext();
        QVERIFY(QTest::qWaitForWindowExposed(fx->frame.get()));
        // Emptied once the page change has been shown, so that what is collected from here on
        // comes from the move.
        painted = QRegion();
        wizard()->LayoutButtons(0, 0);
        wizard()->nextButton()->move(wizard()->nextButton()->pos() - QPoint(110, 0));
        // Repaints are queued by Qt and arrive with the event loop, so the region fills a little
        // later than the move.
        QTRY_VERIFY(!painted.isEmpty());
        QVERIFY(painted.contains(before) || painted.boundingRect().contains(before));
    }

    void controlsLookLikeWhatTheyDo()
    {
        // A fixed window: no size grip. A locked bar: a plain line, no grip.
        QVERIFY(!fx->frame->statusBar()->isSizeGripEnabled());
        // Handle 1 lies between the first and the second part; handle 0 exists in every QSplitter
        // but is never shown.
        QSplitterHandle* handle = fx->frame->splitter()->handle(1);
        const QImage bar = handle->grab().toImage();
        const QColor window = handle->palette().color(QPalette::Window);
        // The plain line is one pixel wide in the middle: a bar 5 wide has it at x = 2, and the
        // columns 0, 1, 3 and 4 must show the window colour. Every seventh row is looked at.
        const int middle = bar.width() / 2;
        for (int y = 0; y < bar.height(); y += 7)
            for (int x = 0; x < bar.width(); ++x)
                if (x != middle)
                    QCOMPARE(bar.pixelColor(x, y), window);
    }

    void finalMessageLeavesTheSummaryInViewAndEscClosesIt()
    {
        // Placed below the part to keep in view, else above, else left alone.
        const QRect screen(0, 0, 1024, 768);
        const QSize box(300, 120);
        // Centred across: 100 + (500 - 300) / 2 = 200. Below with a gap of 8: 100 + 300 + 8 = 408,
        // and the box ends at 528, inside the 768 of the screen.
        QCOMPARE(ui::QtUserDialogs::placeBeside(QRect(100, 100, 500, 300), box, screen), std::optional(QPoint(200, 408)));
        // Below would end at 500 + 200 + 8 + 120 = 828, off the screen, so it goes above: 500 -
        // 120 - 8 = 372.
        QCOMPARE(ui::QtUserDialogs::placeBeside(QRect(100, 500, 500, 200), box, screen), std::optional(QPoint(200, 372)));
        // Neither side has room: below ends at 878, and above would start at 50 - 128, which is
        // negative. No place is given.
        QCOMPARE(ui::QtUserDialogs::placeBeside(QRect(0, 50, 1024, 700), box, screen), std::nullopt);
        // The real box: off the log, and Esc is OK.
        ui::QtUserDialogs dialogs;
        const QRect log(200, 100, 400, 220);
        QRect shownAt;
        // informOffering() waits for the user, so the key press is queued before it and runs while
        // the box is open.
        QTimer::singleShot(0, [&] {
            QWidget* shown = QApplication::activeModalWidget();
            if (!shown)
                return;
            // With the window's frame, as the title bar must not cover the log either.
            shownAt = shown->frameGeometry();
            QTest::keyClick(shown, Qt::Key_Escape);
        });
        // False means the offer was not taken: Esc closes the box without opening the folder.
        QVERIFY(!dialogs.informOffering(nullptr, QStringLiteral("Process completed successfully."),
                                        ui::kOpenTargetFolder, log));
        // Comes first because an empty rectangle intersects nothing, and the next check would pass
        // although no box was seen.
        QVERIFY(!shownAt.isEmpty());
        QVERIFY2(!shownAt.intersects(log), qPrintable(QStringLiteral("%1,%2").arg(shownAt.y()).arg(shownAt.height())));
    }

    void openTargetFolderWithoutAFileManagerSaysSo()
    {
        const QString target = listLongFixture();
        QVERIFY(!target.isEmpty());
        int ended = 0;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        // The user accepts the offer to open the folder, but the desktop cannot do it.
        fx->dialogs.takeOffer = true;
        fx->dialogs.desktopOpens = false;
        wizard()->OnNext();
        wizard()->OnNext();
        QVERIFY(QTest::qWaitFor([&] { return ended >= 1; }, kRunTimeout));
        // Opening was tried once, with the target folder, before the message gave its path
        // instead.
        QCOMPARE(fx->dialogs.opened, QList<QUrl>({QUrl::fromLocalFile(target)}));
        QCOMPARE(fx->dialogs.informedTexts().last(),
                 QStringLiteral("No file manager could be started to show the target folder. It is ") + target);
        // The box was kept off the log and its summary.
        const QRect log(status()->log()->mapToGlobal(QPoint(0, 0)), status()->log()->size());
        QCOMPARE(fx->dialogs.keptInView, QList<QRect>({log}));
        // A desktop with no opener at all has no file manager either.
        const QByteArray path = qgetenv("PATH");
        // The temporary folder holds no programs, so no opener can be found through PATH. The old
        // value is put back right after the call and before the check, because a failing QVERIFY
        // leaves the function at once.
        qputenv("PATH", dir->path().toLocal8Bit());
        const bool canShow = ui::desktopCanShowFolders();
        qputenv("PATH", path);
        QVERIFY(!canShow);
    }

    void helpWindowOpensBesideTheMainWindowAndClosesWithEsc()
    {
        const QRect screen(0, 0, 1920, 1080);
        const QSize help(720, 560);
        // The main window ends at 300 + 820 = 1120, and 1120 + 720 = 1840 still fits into 1920:
        // the help goes to its right, at the same height.
        QCOMPARE(ui::HelpWindow::placeBeside(QRect(300, 240, 820, 600), help, screen), QPoint(1120, 240));
        // To the right it would end at 1820 + 720 = 2540, so it goes to the left: 1000 - 720 =
        // 280.
        QCOMPARE(ui::HelpWindow::placeBeside(QRect(1000, 240, 820, 600), help, screen), QPoint(280, 240));
        // No room on either side: centred over it, not at the screen's corner.
        QCOMPARE(ui::HelpWindow::placeBeside(QRect(100, 100, 820, 600), help, QRect(0, 0, 1024, 768)),
                 QPoint(150, 120));
        const QString manual = dir->filePath(QStringLiteral("index.html"));
        writeFile(manual, 0);
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            // A new window for each key, as the one before was closed. It is destroyed at the end
            // of the round and takes itself out of its parent's children.
            ui::HelpWindow window(fx->dialogs, manual, fx->frame.get());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QVERIFY(QApplication::focusWidget());
            QTest::keySequence(QApplication::focusWidget(), keys);
            QTRY_VERIFY(!window.isVisible());
        }
    }

    void textFromOutsideIsNeverMarkup()
    {
        // A folder name is the mailbox's own text and can hold anything, tags included. Read as
        // rich text, this one would show as a large red heading without its tags.
        const QString folder = QStringLiteral("<h1 style='color:red'>BIG</h1>");
        ui::ElidedLabel* label = status()->folderLabel();
        status()->show();
        label->setFullText(folder);
        // Holds while the name fits the label uncut, since text() carries the shortened form
        // otherwise.
        QCOMPARE(label->text(), folder);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Nothing red is drawn: the name shows as the characters it has.
        const QImage picture = label->grab().toImage();
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // Markup would draw in (255, 0, 0), which meets all three conditions. Plain black
                // or grey text does not, nor does a light background.
                QVERIFY(!(c.red() > 150 && c.green() < 100 && c.blue() < 100));
            }
        // Tooltips have no plain text format, so the name is escaped. The apostrophe may be
        // escaped or left as it is; both show the same.
        QVERIFY(ui::PlainToolTip(folder).contains(QStringLiteral("&lt;h1 style=&#x27;color:red&#x27;&gt;BIG&lt;/h1&gt;"))
                || ui::PlainToolTip(folder).contains(QStringLiteral("&lt;h1 style='color:red'&gt;BIG&lt;/h1&gt;")));
        QCOMPARE(status()->itemLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(status()->progressLine()->textFormat(), Qt::PlainText);
        QCOMPARE(wizard()->optionsPage()->estimateLabel()->textFormat(), Qt::PlainText);
        // Message boxes, which show paths and folder names, take text as it is.
        QString format;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                format = box->textFormat() == Qt::PlainText ? QStringLiteral("plain") : QStringLiteral("other");
                box->button(QMessageBox::Ok)->click();
            }
        });
        // inform() returns when the box is closed, which the click queued above does after noting
        // the format.
        ui::QtUserDialogs().inform(nullptr, folder);
        QCOMPARE(format, QStringLiteral("plain"));
    }

    void aDoubleClickOnNextIsNotTakenAsStop()
    {
        if (!QFileInfo::exists(kLongFixture))
            QSKIP("the PST fixtures folder is not available");
        const QString target = listLongFixture();
        QVERIFY(!target.isEmpty());
        QVERIFY(activate());
        int ended = 0;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        // One step to the options page; the click on Next further down is what starts the run.
        wizard()->OnNext();

        // Both clicks of a double click on Next: the second lands on Stop,
        // which has taken Next's place, once the run has started.
        const QPoint spot = wizard()->nextButton()->geometry().center();
        QWidget* under = nullptr;
        // Runs at the very start of the run, when a user's second click would arrive. It asks what
        // now lies under the mouse instead of assuming that it is Stop.
        connect(status(), &ui::CDlgStatusPage::runStarted, this, [&] {
            under = wizard()->childAt(spot);
            QTest::mouseDClick(under, Qt::LeftButton);
            QTest::mouseClick(under, Qt::LeftButton);
        });
        QTest::mouseClick(wizard()->nextButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return under != nullptr; }));
        QCOMPARE(under, static_cast<QWidget*>(wizard()->stopButton()));
        // Pressing Stop in earnest asks a question first, so an empty list means that the clicks
        // were not taken as a wish to stop.
        QVERIFY(fx->dialogs.questions.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return ended >= 1; }, kRunTimeout));
        QVERIFY(!status()->lastSummary().stopped);
    }

    void focusGoesToStopAndTheStoppedFileIsNamedInRed()
    {
        if (!QFileInfo::exists(kLongFixture))
            QSKIP("the PST fixtures folder is not available");
        const QString target = listLongFixture();
        QVERIFY(!target.isEmpty());
        QVERIFY(activate());

        int ended = 0;
        bool stopFocused = false;
        QStringList logWhenTold;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        connect(status(), &ui::CDlgStatusPage::runStarted, this, [&] {
            // One turn of the event loop later, so that focus changes made after the signal in the
            // same turn are seen as well.
            QTimer::singleShot(0, this, [&] { stopFocused = wizard()->stopButton()->hasFocus(); });
        });
        // Stop with the keyboard once the first folder has started.
        bool stopAsked = false;
        // The log's changes serve as the clock: the handler runs with each new text and acts once,
        // when the first folder appears.
        QObject::connect(status()->log()->document(), &QTextDocument::contentsChanged, this, [&] {
            if (stopAsked || !status()->log()->toPlainText().contains(QStringLiteral("Process Start Folder")))
                return;
            // Set before the key is sent, since stopping may write to the log and call this
            // handler again from within.
            stopAsked = true;
            fx->dialogs.answers = {true};
            // Goes to whatever has the focus and thus stops the run just if the focus has moved to
            // Stop. The Yes for the question is queued before it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        // Keeps the log as it stands when the final message appears, which shows that the file was
        // named by then and not afterwards.
        fx->dialogs.onInform = [&](const QString&) { logWhenTold = status()->log()->toPlainText().split('\n'); };
        wizard()->OnNext();
        wizard()->OnNext();
        QVERIFY(QTest::qWaitFor([&] { return ended >= 1; }, kRunTimeout));
        QVERIFY(stopFocused);
        QCOMPARE(fx->dialogs.questions, QStringList({QStringLiteral("Are you sure you want to stop current process?")}));
        QVERIFY(status()->lastSummary().stopped);
        // At the end the focus is on Finish, not in the log.
        QVERIFY(wizard()->nextButton()->hasFocus());

        // The partial file is named exactly when the stop cut the source short.
        const QString line = QStringLiteral("The new PST file ") + target + QStringLiteral("/box (incomplete).pst")
                             + QStringLiteral(" holds the items copied before the stop");
        const auto summary = status()->lastSummary();
        QCOMPARE(summary.sources.size(), size_t(1));
        // The fixture has 36 messages. With 20 copied, 1 failed and none skipped, 21 is below 36
        // and the file is partial. A stop that comes after the last message leaves the sum at 36,
        // and no partial file may be named.
        const bool cutShort = summary.sources[0].itemsCopied + summary.sources[0].itemsFailed
                                  + summary.sources[0].duplicatesSkipped < 36;
        // Compares in both directions: the line must be there after a cut and must be absent
        // without one.
        QCOMPARE(logWhenTold.contains(line), cutShort);
        if (cutShort)
            QCOMPARE(colourOfLine(status()->log()->document(), int(logWhenTold.indexOf(line))), QColor(159, 0, 0));
    }
};

// Provides the QApplication for the widgets. The slots run in the order they are declared, with
// init() and cleanup() around each test.
QTEST_MAIN(UsabilityTest)
#include "tst_ui_usability.moc"
