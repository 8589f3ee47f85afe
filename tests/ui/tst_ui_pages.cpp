// The source page (list rules, messages, sizes) and the options page
// (validation, enabling rules, the options record) of the desktop program.
#include <cerrno>

#include <QCheckBox>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "frame_fixture.h"
#include "ui/file_large.h"
#include "ui/options_page.h"
#include "ui/pst_size_text.h"
#include "ui/source_page.h"
#include "ui/user_dialogs.h"

using namespace ui_test;

namespace {

const QString kSelectOne = QStringLiteral("Please select at least one PST file");

QStringList gridPaths(const ui::CDlgSourcePage* page)
{
    QStringList paths;
    page->CollectPstPaths(paths);
    return paths;
}

QString sizeText(const ui::CDlgSourcePage* page, int row)
{
    return page->grid()->item(row, 1)->text();
}

} // namespace

class PagesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FrameFixture> fx;
    std::unique_ptr<QTemporaryDir> dir;
    ui::CDlgSourcePage* source() const { return fx->wizard()->sourcePage(); }
    ui::CDlgOptionsPage* options() const { return fx->wizard()->optionsPage(); }
    QString file(const QString& name, qint64 size = 100) { return writeFile(dir->filePath(name), size); }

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

    void formatPstSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << "0 Byte";
        QTest::newRow("unknown") << qint64(-1) << "-1 Byte";
        QTest::newRow("exactly 1 KB stays bytes") << qint64(1024) << "1024 Byte";
        QTest::newRow("just over 1 KB") << qint64(1025) << "1.0 KB";
        QTest::newRow("one and a half") << qint64(1536) << "1.5 KB";
        QTest::newRow("digit is cut, not rounded") << qint64(2047) << "1.9 KB";
        QTest::newRow("two") << qint64(2048) << "2.0 KB";
        QTest::newRow("first tenth") << qint64(1127) << "1.1 KB";
        QTest::newRow("2 GiB, no larger unit") << qint64(2147483648LL) << "2097152.0 KB";
        QTest::newRow("beyond 32 bits") << qint64(10737418240LL + 512) << "10485760.5 KB";
    }

    void formatPstSize()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QCOMPARE(ui::FormatPstSize(size), text);
    }

    void systemErrorText()
    {
        QCOMPARE(ui::SystemErrorText(ENOENT), QStringLiteral("No such file or directory"));
        QCOMPARE(ui::SystemErrorText(EACCES), QStringLiteral("Permission denied"));
        QCOMPARE(ui::SystemErrorText(987654), QStringLiteral("Unknown Error"));
    }

    void fileFilterMatchesAnyLetterCase()
    {
        const QStringList patterns = ui::pstFilePatterns();
        auto matches = [&](const QString& name) {
            for (const QString& pattern : patterns) {
                const QRegularExpression exact(QRegularExpression::wildcardToRegularExpression(pattern));
                if (exact.match(name).hasMatch())
                    return true;
            }
            return false;
        };
        for (const char* name : {"a.pst", "a.PST", "a.Pst", "a.pSt", "a.psT", "a.PsT", "a.PSt", "a.pST"})
            QVERIFY2(matches(QString::fromLatin1(name)), name);
        QVERIFY(!matches(QStringLiteral("a.ost")));
        QVERIFY(!matches(QStringLiteral("a.pst.bak")));
    }

    void addListsPathAndSizeAndEnablesRemoval()
    {
        QVERIFY(!source()->removeButton()->isEnabled());
        QVERIFY(!source()->removeAllButton()->isEnabled());
        QVERIFY(source()->addButton()->isEnabled());
        const QString a = file(QStringLiteral("a.pst"), 1536);
        const QString b = file(QStringLiteral("b.PST"), 0);
        fx->dialogs.chosenFiles = {a, b};
        source()->addButton()->click();
        QCOMPARE(gridPaths(source()), QStringList({a, b}));
        QCOMPARE(sizeText(source(), 0), QStringLiteral("1.5 KB"));
        QCOMPARE(sizeText(source(), 1), QStringLiteral("0 Byte"));
        QVERIFY(source()->removeButton()->isEnabled());
        QVERIFY(source()->removeAllButton()->isEnabled());
        QVERIFY(fx->dialogs.informed.empty());
        // The grid cannot be edited.
        QCOMPARE(source()->grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void duplicatesAreSkippedWithoutMessage()
    {
        const QString a = file(QStringLiteral("one/mail.pst"));
        const QString sameNameElsewhere = file(QStringLiteral("two/mail.pst"));
        source()->addChosenFiles({a});
        // The same path again, in other letter case, or with blanks around it.
        source()->addChosenFiles({a, a.toUpper(), QStringLiteral("  ") + a + QStringLiteral(" "), sameNameElsewhere});
        QCOMPARE(gridPaths(source()), QStringList({a, sameNameElsewhere}));
        QVERIFY(fx->dialogs.informed.empty());
        QVERIFY(source()->IsPstListed(a.toUpper()));
        QVERIFY(!source()->IsPstListed(dir->filePath(QStringLiteral("three/mail.pst"))));
    }

    void severalChosenAtOnceKeepTheirOrder()
    {
        QStringList five;
        for (const char* name : {"e.pst", "c.pst", "a.pst", "d.pst", "b.pst"})
            five << file(QString::fromLatin1(name));
        source()->addChosenFiles({five[2]});
        source()->addChosenFiles(five);
        QCOMPARE(gridPaths(source()), QStringList({five[2], five[0], five[1], five[3], five[4]}));
    }

    void unreadableFilesAreRefusedAndTheOthersAdded()
    {
        const QString good = file(QStringLiteral("good.pst"));
        const QString missing = dir->filePath(QStringLiteral("missing.pst"));
        QDir(dir->path()).mkdir(QStringLiteral("folder.pst"));
        const QString folder = dir->filePath(QStringLiteral("folder.pst"));
        source()->addChosenFiles({missing, good, folder});
        QCOMPARE(gridPaths(source()), QStringList({good}));
        QCOMPARE(fx->dialogs.informedTexts(),
                 QStringList({QStringLiteral("No such file or directory"), QStringLiteral("Is a directory")}));
        QVERIFY(fx->dialogs.informed[0].caption.isEmpty());  // the application title
    }

    void removeAsksAboutTheLastSelectedRowOnly()
    {
        QStringList paths;
        for (int i = 0; i < 6; ++i)
            paths << file(QStringLiteral("f%1.pst").arg(i));
        source()->addChosenFiles(paths);
        QTableWidget* grid = source()->grid();
        grid->clearSelection();
        grid->selectionModel()->select(grid->model()->index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        grid->selectionModel()->select(grid->model()->index(5, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);

        fx->dialogs.answers = {false};
        source()->removeButton()->click();
        const QString question = QStringLiteral("Are you sure you want to remove \"%1\" PST file?").arg(paths[5]);
        QCOMPARE(fx->dialogs.questions, QStringList({question}));
        QCOMPARE(gridPaths(source()).size(), 6);

        fx->dialogs.answers = {true};
        source()->removeButton()->click();
        QStringList left = paths;
        left.removeAt(5);
        QCOMPARE(gridPaths(source()), left);
    }

    void removeWithoutSelectionTellsTheUser()
    {
        source()->addChosenFiles({file(QStringLiteral("a.pst"))});
        source()->grid()->clearSelection();
        source()->removeButton()->click();
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({kSelectOne}));
        QVERIFY(fx->dialogs.questions.isEmpty());
        QCOMPARE(gridPaths(source()).size(), 1);
    }

    void removeAllAsksFirst()
    {
        // On an empty list nothing is asked.
        source()->OnRemoveAll();
        QVERIFY(fx->dialogs.questions.isEmpty());

        source()->addChosenFiles({file(QStringLiteral("a.pst")), file(QStringLiteral("b.pst"))});
        fx->dialogs.answers = {false, true};
        source()->removeAllButton()->click();
        QCOMPARE(gridPaths(source()).size(), 2);
        source()->removeAllButton()->click();
        QCOMPARE(fx->dialogs.questions,
                 QStringList(2, QStringLiteral("Are you sure you want to remove all PST files?")));
        QCOMPARE(source()->grid()->rowCount(), 0);
        QVERIFY(!source()->removeButton()->isEnabled());
        QVERIFY(!source()->removeAllButton()->isEnabled());
    }

    void sortingBySizeUsesBytesAndRunsTakeTheShownOrder()
    {
        const QString big = file(QStringLiteral("big.pst"), 2048);
        const QString small = file(QStringLiteral("small.pst"), 512);
        const QString mid = file(QStringLiteral("mid.pst"), 1536);
        source()->addChosenFiles({big, small, mid});
        QHeaderView* header = source()->grid()->horizontalHeader();
        QVERIFY(header->sectionsMovable());
        // By text "512 Byte" would come last; by size it comes first.
        emit header->sectionClicked(1);
        QCOMPARE(gridPaths(source()), QStringList({small, mid, big}));
        emit header->sectionClicked(1);
        QCOMPARE(gridPaths(source()), QStringList({big, mid, small}));
        emit header->sectionClicked(0);
        QCOMPARE(gridPaths(source()), QStringList({big, mid, small}));
        // A row added later goes to the bottom.
        const QString added = file(QStringLiteral("added.pst"), 1);
        source()->addChosenFiles({added});
        QCOMPARE(gridPaths(source()).last(), added);
    }

    void leavingWithAnEmptyListIsRefused()
    {
        fx->wizard()->OnNext();
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({kSelectOne}));
        QCOMPARE(fx->wizard()->currentPage(), 0);
    }

    void enterAndEscChangeNothing()
    {
        source()->addChosenFiles({file(QStringLiteral("a.pst"))});
        QTest::keyClick(source()->grid(), Qt::Key_Escape);
        QTest::keyClick(source()->grid(), Qt::Key_Return);
        QCOMPARE(fx->wizard()->currentPage(), 0);
        QVERIFY(source()->isVisible());
        fx->wizard()->OnNext();
        QCOMPARE(fx->wizard()->currentPage(), 1);
        options()->archiveModeButton()->click();
        options()->passwordFlagBox()->click();
        QTest::keyClicks(options()->passwordEdit(), QStringLiteral("pw"));
        QTest::keyClick(options()->passwordEdit(), Qt::Key_Return);
        QTest::keyClick(options()->passwordEdit(), Qt::Key_Escape);
        QCOMPARE(fx->wizard()->currentPage(), 1);
        QVERIFY(options()->isVisible());
        QVERIFY(fx->dialogs.informed.empty());
        QCOMPARE(options()->passwordEdit()->text(), QStringLiteral("pw"));
    }

    // --- options page ---

    void optionsStartEmpty()
    {
        const engine::ProcessingOptions& record = options()->options();
        QVERIFY(record.targetFolder.empty());
        QCOMPARE(record.backupAttachments, 0);
        QVERIFY(options()->removeModeButton()->isChecked());
        QVERIFY(options()->backupOnlyButton()->isChecked());
        QVERIFY(!options()->excludeDuplicatesBox()->isChecked());
        QVERIFY(!options()->passwordFlagBox()->isChecked());
        QVERIFY(options()->targetEdit()->isReadOnly());
        QCOMPARE(options()->passwordEdit()->echoMode(), QLineEdit::Password);
    }

    void optionsRecord_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("withNote");
        QTest::addColumn<bool>("archiveBackup");
        QTest::addColumn<bool>("passwordFlag");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("duplicates");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("wantPassword");
        QTest::addColumn<int>("wantArchive");
        QTest::addColumn<int>("wantBackup");
        QTest::addColumn<int>("wantNote");

        QTest::newRow("remove, back up only") << false << false << false << false << "" << false << false
                                              << "" << 0 << 1 << 0;
        QTest::newRow("remove, back up and note") << false << true << false << false << "" << true << false
                                                  << "" << 0 << 1 << 1;
        QTest::newRow("remove ignores archive controls") << false << false << true << true << "pw" << false
                                                         << true << "" << 0 << 1 << 0;
        QTest::newRow("archive without backup") << true << false << false << false << "" << false << false
                                                << "" << 1 << 0 << 0;
        QTest::newRow("archive with backup") << true << false << true << false << "" << true << true << ""
                                             << 1 << 1 << 0;
        QTest::newRow("archive with password") << true << false << false << true << "s3cret" << false
                                               << false << "s3cret" << 1 << 0 << 0;
        QTest::newRow("typed password without the flag is not used")
            << true << false << false << false << "typed" << false << false << "" << 1 << 0 << 0;
    }

    void optionsRecord()
    {
        QFETCH(bool, archive);
        QFETCH(bool, withNote);
        QFETCH(bool, archiveBackup);
        QFETCH(bool, passwordFlag);
        QFETCH(QString, password);
        QFETCH(bool, duplicates);
        QFETCH(bool, deleted);
        QFETCH(QString, wantPassword);
        QFETCH(int, wantArchive);
        QFETCH(int, wantBackup);
        QFETCH(int, wantNote);

        ui::CDlgOptionsPage* page = options();
        page->excludeDuplicatesBox()->setChecked(duplicates);
        page->excludeDeletedBox()->setChecked(deleted);
        if (withNote)
            page->backupWithNoteButton()->click();
        // Archive controls are set in archive mode, then the mode is chosen.
        page->archiveModeButton()->click();
        page->archiveBackupBox()->setChecked(archiveBackup);
        if (passwordFlag)
            page->passwordFlagBox()->click();
        if (!password.isEmpty()) {
            page->passwordEdit()->setEnabled(true);  // typed earlier, flag since unchecked
            page->passwordEdit()->setText(password);
        }
        if (!archive)
            page->removeModeButton()->click();
        page->setTargetFolder(dir->path());

        QCOMPARE(page->OnPageLeave(), 0);
        const engine::ProcessingOptions& record = page->options();
        QCOMPARE(QString::fromStdString(record.archivePassword), wantPassword);
        QCOMPARE(QString::fromStdString(record.targetFolder), dir->path());
        QCOMPARE(record.excludeDuplicates, duplicates ? 1 : 0);
        QCOMPARE(record.excludeDeletedItems, deleted ? 1 : 0);
        QCOMPARE(record.replaceByArchive, wantArchive);
        QCOMPARE(record.backupAttachments, wantBackup);
        QCOMPARE(record.leaveTextNote, wantNote);
        QVERIFY(fx->dialogs.informed.empty());
    }

    void archiveModeLeavesTheNoteFlagAsItWas()
    {
        ui::CDlgOptionsPage* page = options();
        page->setTargetFolder(dir->path());
        page->backupWithNoteButton()->click();
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(page->options().leaveTextNote, 1);
        page->archiveModeButton()->click();
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(page->options().replaceByArchive, 1);
        QCOMPARE(page->options().leaveTextNote, 1);
    }

    void validationMessagesComeInOrder()
    {
        ui::CDlgOptionsPage* page = options();
        page->archiveModeButton()->click();
        page->passwordFlagBox()->click();
        // Both missing: the target message comes first.
        QCOMPARE(page->OnPageLeave(), 1);
        page->setTargetFolder(dir->path());
        QCOMPARE(page->OnPageLeave(), 1);
        QCOMPARE(fx->dialogs.informedTexts(),
                 QStringList({QStringLiteral("Please select a target folder."),
                              QStringLiteral("Please enter the password to protect the archive file")}));
        QVERIFY(page->options().targetFolder.empty());  // nothing written on a refusal
        page->passwordEdit()->setText(QStringLiteral("x"));
        QCOMPARE(page->OnPageLeave(), 0);
        // Unchecking the flag again gives an archive without a password.
        page->passwordFlagBox()->click();
        QCOMPARE(page->OnPageLeave(), 0);
        QVERIFY(page->options().archivePassword.empty());
    }

    void passwordsTheArchivesCannotKeepAreRefused()
    {
        ui::CDlgOptionsPage* page = options();
        page->setTargetFolder(dir->path());
        page->archiveModeButton()->click();
        page->passwordFlagBox()->click();
        struct Case {
            QString password;
            const char* refusal;  // part of the message; "" when the page moves on
            bool notice;          // the beyond-ASCII notice shows
        };
        const Case cases[] = {
            {QStringLiteral("Sesam 0pen"), "", false},
            {QString::fromUtf8("\xE5\xAF\x86\xE7\xA0\x81"), "only Latin-1 characters", true},
            {QString(260, QLatin1Char('a')), "has 260 characters", false},
            {QString::fromUtf8("caf\xC3\xA9"), "", true},
        };
        for (const auto& c : cases) {
            fx->dialogs.informed.clear();
            page->passwordEdit()->setText(c.password);
            QCOMPARE(page->passwordNotice()->isVisibleTo(page), c.notice);
            const bool refused = *c.refusal != 0;
            QCOMPARE(page->OnPageLeave(), refused ? 1 : 0);
            if (refused) {
                QCOMPARE(fx->dialogs.informedTexts().size(), 1);
                QVERIFY2(fx->dialogs.informedTexts().at(0).contains(QLatin1String(c.refusal)),
                         qPrintable(fx->dialogs.informedTexts().at(0)));
            } else {
                QCOMPARE(page->options().archivePassword, c.password.toStdString());
            }
        }
    }

    void enablingRulesFollowModeAndFlag()
    {
        ui::CDlgOptionsPage* page = options();
        auto state = [page] {
            return QList<bool>{page->backupOnlyButton()->isEnabled(), page->backupWithNoteButton()->isEnabled(),
                               page->archiveBackupBox()->isEnabled(), page->passwordFlagBox()->isEnabled(),
                               page->passwordEdit()->isEnabled(), page->showPasswordBox()->isEnabled()};
        };
        QCOMPARE(state(), (QList<bool>{true, true, false, false, false, false}));
        page->archiveModeButton()->click();
        QCOMPARE(state(), (QList<bool>{false, false, true, true, false, false}));
        page->passwordFlagBox()->click();
        QVERIFY(page->passwordFlagBox()->isChecked());
        QCOMPARE(state(), (QList<bool>{false, false, true, true, true, true}));
        // Remove mode disables the password controls but keeps the flag.
        page->removeModeButton()->click();
        QCOMPARE(state(), (QList<bool>{true, true, false, false, false, false}));
        QVERIFY(page->passwordFlagBox()->isChecked());
        page->archiveModeButton()->click();
        QCOMPARE(state(), (QList<bool>{false, false, true, true, true, true}));
        page->passwordFlagBox()->click();
        QCOMPARE(state(), (QList<bool>{false, false, true, true, false, false}));
    }

    void showPasswordTogglesClearText()
    {
        ui::CDlgOptionsPage* page = options();
        page->archiveModeButton()->click();
        page->passwordFlagBox()->click();
        page->passwordEdit()->setText(QStringLiteral("abc"));
        for (int round = 0; round < 2; ++round) {
            page->showPasswordBox()->click();
            QCOMPARE(page->passwordEdit()->echoMode(), QLineEdit::Normal);
            QVERIFY(page->showPasswordBox()->isChecked());
            page->showPasswordBox()->click();
            QCOMPARE(page->passwordEdit()->echoMode(), QLineEdit::Password);
            QVERIFY(!page->showPasswordBox()->isChecked());
        }
        QCOMPARE(page->passwordEdit()->text(), QStringLiteral("abc"));
    }

    void browseSetsTheTargetFolder()
    {
        ui::CDlgOptionsPage* page = options();
        fx->dialogs.chosenFolder = dir->path();
        page->browseButton()->click();
        QCOMPARE(page->targetEdit()->text(), dir->path());
        QCOMPARE(fx->dialogs.folderTitles, QStringList({QStringLiteral("Select The Target Folder")}));
        // Cancel changes nothing.
        fx->dialogs.chosenFolder.clear();
        page->browseButton()->click();
        QCOMPARE(page->targetEdit()->text(), dir->path());
    }

    void groupBoxesStretchToEqualMargins()
    {
        fx->wizard()->sourcePage()->addChosenFiles({file(QStringLiteral("a.pst"))});
        fx->wizard()->OnNext();
        ui::CDlgOptionsPage* page = options();
        for (const char* name : {"mailGroup", "attachmentGroup", "targetGroup"}) {
            const QWidget* group = page->findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY(group);
            QCOMPARE(page->width() - group->geometry().right() - 1, group->x());
        }
    }
};

QTEST_MAIN(PagesTest)
#include "tst_ui_pages.moc"
