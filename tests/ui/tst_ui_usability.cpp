// The desktop program as a user meets it: the log follows the run, the
// keyboard reaches every control and presses buttons with Enter, long paths
// and captions fit, a stopped run names its partial file, help always opens.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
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
#include "ui/options_page.h"
#include "ui/source_page.h"
#include "ui/status_page.h"
#include "ui/user_dialogs.h"

using namespace ui_test;

namespace {

// 36 messages with 302 attachments: a run long enough to be stopped midway.
const QString kLongFixture =
    QString::fromStdString(test_support::FixturePath("simiden__pst2john__2003_high-encryption_quickquick.pst"));
constexpr int kRunTimeout = 120000;

QColor colourOfLine(const QTextDocument* log, int line)
{
    return log->findBlockByNumber(line).begin().fragment().charFormat().foreground().color();
}

} // namespace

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
        if (!QFile::copy(kLongFixture, source))
            return {};
        const QString target = dir->filePath(QStringLiteral("out"));
        QDir().mkpath(target);
        wizard()->sourcePage()->addChosenFiles({source});
        wizard()->optionsPage()->setTargetFolder(target);
        return target;
    }

    bool activate()
    {
        fx->frame->activateWindow();
        return QTest::qWaitForWindowActive(fx->frame.get());
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        fx = std::make_unique<FrameFixture>();
        QVERIFY(fx->open());
    }

    void cleanup()
    {
        fx.reset();
        dir.reset();
    }

    void logFollowsUnlessScrolledUpAndWrapsLongLines()
    {
        ui::CDlgStatusPage* page = status();
        QTextEdit* log = page->log();
        QScrollBar* bar = log->verticalScrollBar();
        // The page shown runs an empty list, which ends at once.
        int ended = 0;
        connect(page, &ui::CDlgStatusPage::runEnded, this, [&] { ++ended; });
        wizard()->gotoPage(2);
        QVERIFY(QTest::qWaitFor([&] { return ended == 1; }));
        for (int i = 0; i < 60; ++i)
            page->AppendLogLine(QStringLiteral("line %1").arg(i), Qt::black);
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
        QVERIFY(last.layout()->lineCount() > 1);
    }

    void tabLeavesTheGrid()
    {
        ui::CDlgSourcePage* source = wizard()->sourcePage();
        source->addChosenFiles({writeFile(dir->filePath(QStringLiteral("a.pst")), 10),
                                writeFile(dir->filePath(QStringLiteral("b.pst")), 10)});
        QVERIFY(activate());
        source->grid()->setFocus();
        source->grid()->setCurrentCell(0, 0);
        QVERIFY(QTest::qWaitFor([&] { return source->grid()->hasFocus(); }));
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
        const bool checked = options->excludeDuplicatesBox()->isChecked();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(wizard()->currentPage(), 1);
        QCOMPARE(options->excludeDuplicatesBox()->isChecked(), checked);
        QVERIFY(fx->dialogs.informed.empty());
    }

    void focusedBandButtonShowsAWhiteRing()
    {
        QVERIFY(activate());
        QPushButton* next = wizard()->nextButton();
        const QRect ring = ui::CJXMainSheet::focusRing(next);
        // The ring's left edge, beside the button, on the band.
        const QPoint probe(ring.left(), next->geometry().center().y());
        QCOMPARE(wizard()->grab().toImage().pixelColor(probe), ui::AccentColour);
        next->setFocus(Qt::TabFocusReason);
        QVERIFY(QTest::qWaitFor([&] { return next->hasFocus(); }));
        QCOMPARE(wizard()->grab().toImage().pixelColor(probe), QColor(Qt::white));
    }

    void longPathsAreElidedInTheMiddleWithTheWholePathAsTooltip()
    {
        const QString path = dir->filePath(QString(30, QLatin1Char('d')) + QStringLiteral("/") + QString(120, QLatin1Char('x'))
                                           + QStringLiteral("/mailbox of the year.pst"));
        ui::CDlgSourcePage* source = wizard()->sourcePage();
        source->addChosenFiles({writeFile(path, 10)});
        QTableWidget* grid = source->grid();
        QCOMPARE(grid->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(grid->item(0, 0)->text(), path);
        QCOMPARE(grid->item(0, 0)->toolTip(), path);
        QVERIFY(grid->fontMetrics().horizontalAdvance(path) > grid->columnWidth(0));

        ui::ElidedLabel* label = status()->pstLabel();
        label->setFullText(path);
        QCOMPARE(label->fullText(), path);
        QVERIFY(label->text() != path);
        QVERIFY(label->text().contains(QChar(0x2026)));
        QVERIFY(label->text().endsWith(QStringLiteral("mailbox of the year.pst")));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
        QCOMPARE(label->toolTip(), path);
        label->setFullText(QStringLiteral("short.pst"));
        QCOMPARE(label->text(), QStringLiteral("short.pst"));
        QVERIFY(label->toolTip().isEmpty());
    }

    void messageBoxesAreWideEnoughForTheirCaption()
    {
        const QString caption = QStringLiteral("A caption much longer than the text of its message box");
        auto box = ui::QtUserDialogs::makeMessageBox(nullptr, caption, QStringLiteral("Done."), QMessageBox::Ok);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QFont bold = box->font();
        bold.setBold(true);
        QVERIFY(box->width() > QFontMetrics(bold).horizontalAdvance(caption));
        box->close();
    }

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
            QFile file(manual);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<html><body><h1>Manual</h1><p>How to make a PST file smaller.</p></body></html>");
        }
        ui::FrameSettings settings;
        settings.helpFilePath = manual;
        fx = std::make_unique<FrameFixture>();
        QVERIFY(fx->open(settings));
        QCOMPARE(fx->frame->helpAction()->shortcut(), QKeySequence(Qt::Key_F1));

        // The desktop opens it: no window of our own.
        fx->frame->helpAction()->trigger();
        QCOMPARE(fx->dialogs.opened, QList<QUrl>({QUrl::fromLocalFile(manual)}));
        QVERIFY(!fx->frame->helpWindow());

        // No browser: the manual shows in the program's own window, once.
        fx->dialogs.desktopOpens = false;
        fx->frame->helpAction()->trigger();
        ui::HelpWindow* help = fx->frame->helpWindow();
        QVERIFY(help);
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QCOMPARE(help->browser()->source(), QUrl::fromLocalFile(manual));
        QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("How to make a PST file smaller.")));
        fx->frame->helpAction()->trigger();
        QCOMPARE(fx->frame->helpWindow(), help);
        QVERIFY(fx->dialogs.informed.empty());
    }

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
            QVERIFY(ok->geometry().top() - lowest < 50);
            QVERIFY(box->height() - ok->geometry().bottom() < 20);
            QVERIFY(box->findChild<QLabel*>(QStringLiteral("version"))->isVisible());
        }
        QVERIFY(full.height() > bare.height());
        QVERIFY(!bare.findChild<QLabel*>(QStringLiteral("licence"))->isVisible());
        QCOMPARE(full.findChild<QLabel*>(QStringLiteral("licence"))->text(), all.licenceLine);
        QVERIFY(full.homePageLink()->isVisible());
        emit full.homePageLink()->linkActivated(all.homePage);
        QCOMPARE(fx->dialogs.opened.last(), QUrl(all.homePage));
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
        wizard()->OnNext();

        // Both clicks of a double click on Next: the second lands on Stop,
        // which has taken Next's place, once the run has started.
        const QPoint spot = wizard()->nextButton()->geometry().center();
        QWidget* under = nullptr;
        connect(status(), &ui::CDlgStatusPage::runStarted, this, [&] {
            under = wizard()->childAt(spot);
            QTest::mouseDClick(under, Qt::LeftButton);
            QTest::mouseClick(under, Qt::LeftButton);
        });
        QTest::mouseClick(wizard()->nextButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return under != nullptr; }));
        QCOMPARE(under, static_cast<QWidget*>(wizard()->stopButton()));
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
            QTimer::singleShot(0, this, [&] { stopFocused = wizard()->stopButton()->hasFocus(); });
        });
        // Stop with the keyboard once the first folder has started.
        bool stopAsked = false;
        QObject::connect(status()->log()->document(), &QTextDocument::contentsChanged, this, [&] {
            if (stopAsked || !status()->log()->toPlainText().contains(QStringLiteral("Process Start Folder")))
                return;
            stopAsked = true;
            fx->dialogs.answers = {true};
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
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
        const QString line = QStringLiteral("The new PST file ") + target + QStringLiteral("/box.pst")
                             + QStringLiteral(" holds the items copied before the stop");
        const auto summary = status()->lastSummary();
        QCOMPARE(summary.sources.size(), size_t(1));
        const bool cutShort = summary.sources[0].itemsCopied + summary.sources[0].itemsFailed
                                  + summary.sources[0].duplicatesSkipped < 36;
        QCOMPARE(logWhenTold.contains(line), cutShort);
        if (cutShort)
            QCOMPARE(colourOfLine(status()->log()->document(), int(logWhenTold.indexOf(line))), QColor(159, 0, 0));
    }
};

QTEST_MAIN(UsabilityTest)
#include "tst_ui_usability.moc"
