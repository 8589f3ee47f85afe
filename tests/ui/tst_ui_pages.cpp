// The source page (list rules, messages, sizes) and the options page
// (validation, enabling rules, the options record) of the desktop program.
#include <cerrno>

#include <QCheckBox>
#include <QLabel>
#include <QGroupBox>
#include <QHeaderView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "frame_fixture.h"
#include "tests/support/fixtures.h"
#include "ui/size_estimate.h"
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
        // The units of the log's summary and of the command line.
        QTest::newRow("empty") << qint64(0) << "0 bytes";
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("unknown") << qint64(-1) << "unknown";
        QTest::newRow("last byte count") << qint64(1023) << "1023 bytes";
        QTest::newRow("1 KiB") << qint64(1024) << "1 KiB";
        QTest::newRow("kibibytes are rounded") << qint64(1536) << "2 KiB";
        QTest::newRow("last KiB") << qint64(1048575) << "1024 KiB";
        QTest::newRow("a source page's 593 MiB") << qint64(607617LL * 1024) << "593.4 MiB";
        QTest::newRow("2 GiB") << qint64(2147483648LL) << "2.0 GiB";
        QTest::newRow("20 GiB, beyond 32 bits") << qint64(20971520LL * 1024) << "20.0 GiB";
        QTest::newRow("TiB") << qint64(3LL << 40) << "3.0 TiB";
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
        QCOMPARE(sizeText(source(), 0), QStringLiteral("2 KiB"));
        QCOMPARE(sizeText(source(), 1), QStringLiteral("0 bytes"));
        QVERIFY(source()->removeButton()->isEnabled());
        QVERIFY(source()->removeAllButton()->isEnabled());
        QVERIFY(fx->dialogs.informed.empty());
        // The grid cannot be edited.
        QCOMPARE(source()->grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void sizesFitTheirColumnRightAligned()
    {
        // A 2.2 GB file, sparse so that it takes no room.
        const QString big = dir->filePath(QStringLiteral("big.pst"));
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(2362232012LL));
        }
        const QString small = file(QStringLiteral("small.pst"), 1000);
        source()->addChosenFiles({big, small});
        QCOMPARE(sizeText(source(), 0), QStringLiteral("2.2 GiB"));
        QCOMPARE(sizeText(source(), 1), QStringLiteral("1000 bytes"));
        QTableWidget* grid = source()->grid();
        for (int row = 0; row < 2; ++row)
            QCOMPARE(grid->item(row, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
        // The widest text a size can have fits, and the paths take the rest.
        const int room = grid->columnWidth(1) - 2 * grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) - 2;
        for (const QString& widest : {QStringLiteral("1023.9 MiB"), QStringLiteral("1023 bytes"), sizeText(source(), 0)})
            QVERIFY2(grid->fontMetrics().horizontalAdvance(widest) <= room, qPrintable(widest));
        QCOMPARE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());
    }

    void duplicatesAreTheSameFileNotTheSameName()
    {
        const QString a = file(QStringLiteral("one/mail.pst"));
        const QString sameNameElsewhere = file(QStringLiteral("two/mail.pst"));
        // On Linux a name in other letter case is another file.
        const QString otherCase = file(QStringLiteral("one/MAIL.pst"));
        const QString link = dir->filePath(QStringLiteral("link.pst"));
        QVERIFY(QFile::link(a, link));
        source()->addChosenFiles({a});
        // The same path again, with blanks around it, through a link or "..":
        // the same file, skipped without a word.
        source()->addChosenFiles({a, QStringLiteral("  ") + a + QStringLiteral(" "), link,
                                  dir->filePath(QStringLiteral("two/../one/mail.pst")), sameNameElsewhere, otherCase});
        QCOMPARE(gridPaths(source()), QStringList({a, sameNameElsewhere, otherCase}));
        QVERIFY(fx->dialogs.informed.empty());
        QVERIFY(source()->IsPstListed(link));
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

    void removeTakesEverySelectedRowAfterOneQuestion()
    {
        QStringList paths;
        for (int i = 0; i < 6; ++i)
            paths << file(QStringLiteral("f%1.pst").arg(i));
        source()->addChosenFiles(paths);
        QTableWidget* grid = source()->grid();
        auto selectRows = [grid](std::initializer_list<int> rows) {
            grid->clearSelection();
            for (int row : rows)
                grid->selectionModel()->select(grid->model()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        selectRows({2, 5});
        fx->dialogs.answers = {false};
        source()->removeButton()->click();
        QCOMPARE(fx->dialogs.questions,
                 QStringList({QStringLiteral("Are you sure you want to remove the 2 selected PST files?")}));
        QCOMPARE(gridPaths(source()).size(), 6);

        fx->dialogs.answers = {true};
        source()->removeButton()->click();
        QCOMPARE(gridPaths(source()), QStringList({paths[0], paths[1], paths[3], paths[4]}));
        // The row that took the first removed one's place is the current one.
        QCOMPARE(grid->currentRow(), 2);

        // Delete in the list does the same; one row is asked about by its path.
        fx->dialogs.questions.clear();
        selectRows({0});
        fx->dialogs.answers = {true};
        QTest::keyClick(grid, Qt::Key_Delete);
        QCOMPARE(fx->dialogs.questions,
                 QStringList({QStringLiteral("Are you sure you want to remove \"%1\" PST file?").arg(paths[0])}));
        QCOMPARE(gridPaths(source()), QStringList({paths[1], paths[3], paths[4]}));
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
        if (archive && passwordFlag)
            fx->dialogs.passwordAnswers = {password};  // typed a second time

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

    void folderExclusionsReachTheRecord()
    {
        ui::CDlgOptionsPage* page = options();
        page->setTargetFolder(dir->path());
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(page->options().excludeJunk, 0);
        QVERIFY(page->options().excludeFolders.empty());
        page->excludeJunkBox()->setChecked(true);
        page->excludeFoldersEdit()->setText(QStringLiteral(" Inbox\\Newsletters, ,Archive\\2023\\ "));
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(page->options().excludeJunk, 1);
        QCOMPARE(page->options().excludeFolders, (std::vector<std::string>{"Inbox\\Newsletters", "Archive\\2023"}));
    }

    void identicalBackupsAreLinkedOnlyWhereTheRunBacksUp_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("archiveBackup");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("wantLink");
        QTest::newRow("remove mode") << false << false << true << 1;
        QTest::newRow("archive with backup") << true << true << true << 1;
        QTest::newRow("archive without backup") << true << false << false << 0;
    }

    void identicalBackupsAreLinkedOnlyWhereTheRunBacksUp()
    {
        QFETCH(bool, archive);
        QFETCH(bool, archiveBackup);
        QFETCH(bool, enabled);
        QFETCH(int, wantLink);
        ui::CDlgOptionsPage* page = options();
        page->setTargetFolder(dir->path());
        QVERIFY(!page->linkIdenticalBox()->isChecked());
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(page->options().linkIdentical, 0);

        page->linkIdenticalBox()->setChecked(true);
        page->archiveModeButton()->click();
        page->archiveBackupBox()->setChecked(archiveBackup);
        if (!archive)
            page->removeModeButton()->click();
        QCOMPARE(page->linkIdenticalBox()->isEnabled(), enabled);
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(page->options().linkIdentical, wantLink);
        // Beside the backup choices, inside the attachment group, overlapping none.
        const QRect box = page->linkIdenticalBox()->geometry();
        QVERIFY(page->attachmentGroupBox()->geometry().contains(box));
        for (QWidget* other : {static_cast<QWidget*>(page->removeModeButton()), static_cast<QWidget*>(page->backupOnlyButton())})
            QVERIFY(!other->geometry().intersects(box));
    }

    void theSplitReachesTheRecordAndAMissingSizeIsRefused()
    {
        ui::CDlgOptionsPage* page = options();
        page->setTargetFolder(dir->path());
        QCOMPARE(page->OnPageLeave(), 0);
        QVERIFY(!page->options().split.active());
        QVERIFY(!page->splitSizeEdit()->isEnabled());
        page->splitSizeBox()->setChecked(true);
        QVERIFY(page->splitSizeEdit()->isEnabled());
        page->splitSizeEdit()->setText(QStringLiteral("20"));
        page->splitByYearBox()->setChecked(true);
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(page->options().split.maxPartBytes, 20ULL << 30);
        QVERIFY(page->options().split.byYear);
        page->splitSizeUnit()->setCurrentIndex(0);
        page->splitSizeEdit()->setText(QStringLiteral("200"));
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(page->options().split.maxPartBytes, 200ULL << 20);
        QVERIFY(fx->dialogs.informed.empty());
        // No size, or none at all: the page stays (1 MB, the least it takes, is more than an empty file).
        for (const QString& size : {QStringLiteral(""), QStringLiteral("0")}) {
            page->splitSizeEdit()->setText(size);
            QCOMPARE(page->OnPageLeave(), 1);
        }
        QCOMPARE(fx->dialogs.informed.size(), size_t(2));
        QVERIFY(fx->dialogs.informedTexts().at(0).contains(QStringLiteral("largest size of a new PST file")));
        QCOMPARE(page->options().split.maxPartBytes, 200ULL << 20);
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
        fx->dialogs.passwordAnswers = {QStringLiteral("x")};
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
            fx->dialogs.passwordAnswers = {c.password};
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

    void archivePasswordIsTypedASecondTime()
    {
        ui::CDlgOptionsPage* page = options();
        page->setTargetFolder(dir->path());
        page->archiveModeButton()->click();
        page->passwordFlagBox()->click();
        page->passwordEdit()->setText(QStringLiteral("Sesam 0pen"));
        const QString again = QStringLiteral("Please enter the archive password again:");
        const QString differ = QStringLiteral("The two passwords typed differ. Please enter the password to "
                                              "protect the archive file again.");
        struct Case {
            const char* name;
            std::optional<QString> second;  // nothing: Cancel
            int answer;
            QStringList told;
        };
        const Case cases[] = {
            {"a slip of the finger keeps the page", QStringLiteral("Sesam 0pne"), 1, {differ}},
            {"Cancel keeps the page", std::nullopt, 1, {}},
            {"the same password moves on", QStringLiteral("Sesam 0pen"), 0, {}},
        };
        for (const Case& c : cases) {
            fx->dialogs.informed.clear();
            fx->dialogs.passwordPrompts.clear();
            fx->dialogs.passwordAnswers.clear();
            if (c.second)
                fx->dialogs.passwordAnswers = {*c.second};
            QVERIFY2(page->OnPageLeave() == c.answer, c.name);
            QCOMPARE(fx->dialogs.passwordPrompts, QStringList({again}));
            QCOMPARE(fx->dialogs.informedTexts(), c.told);
            QCOMPARE(page->options().archivePassword, std::string(c.answer == 0 ? "Sesam 0pen" : ""));
        }
        // Matched once, it is not asked again until it changes.
        fx->dialogs.passwordPrompts.clear();
        QCOMPARE(page->OnPageLeave(), 0);
        QVERIFY(fx->dialogs.passwordPrompts.isEmpty());
        page->passwordEdit()->setText(QStringLiteral("other"));
        QCOMPARE(page->OnPageLeave(), 1);
        QCOMPARE(fx->dialogs.passwordPrompts, QStringList({again}));
        // A password shown in clear is seen as typed: nothing to ask.
        fx->dialogs.passwordPrompts.clear();
        page->showPasswordBox()->click();
        QCOMPARE(page->OnPageLeave(), 0);
        QVERIFY(fx->dialogs.passwordPrompts.isEmpty());
        QCOMPARE(page->options().archivePassword, std::string("other"));
    }

    void targetThatTakesNoFileKeepsThePage_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("removed since it was chosen") << QStringLiteral("gone") << "No such file or directory";
        // Not even root may make a file there.
        QTest::newRow("no file may be made there") << QStringLiteral("/sys") << "Permission denied";
    }

    void targetThatTakesNoFileKeepsThePage()
    {
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        if (!folder.startsWith(QLatin1Char('/')))
            folder = dir->filePath(folder);
        if (!QFileInfo::exists(QStringLiteral("/sys/kernel")) && folder == QLatin1String("/sys"))
            QSKIP("no /sys on this system");
        ui::CDlgOptionsPage* page = options();
        page->setTargetFolder(folder);
        QCOMPARE(page->OnPageLeave(), 1);
        QCOMPARE(fx->dialogs.informedTexts(),
                 QStringList({QStringLiteral("The target folder \"%1\" cannot be written: %2. Please select another "
                                             "target folder.").arg(folder, reason)}));
        QVERIFY(page->options().targetFolder.empty());
        // The check leaves nothing behind in a folder that takes files.
        page->setTargetFolder(dir->path());
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void runThatNeedsMoreRoomThanTheTargetHasIsAskedAbout()
    {
        const QString fixture = QString::fromStdString(test_support::FixturePath("emk__pstsdk__sample1.pst"));
        if (!QFileInfo::exists(fixture))
            QSKIP("the PST fixtures folder is not available");
        const QString source = dir->filePath(QStringLiteral("in/box.pst"));
        QDir().mkpath(QFileInfo(source).absolutePath());
        QVERIFY(QFile::copy(fixture, source));
        const QString target = dir->filePath(QStringLiteral("out"));
        QDir().mkpath(target);
        fx->wizard()->sourcePage()->addChosenFiles({source});
        fx->wizard()->OnNext();
        ui::CDlgOptionsPage* page = options();
        page->setTargetFolder(target);
        uint64_t free = 100 * 1024;
        QString asked;
        page->setFreeSpaceQuery([&](const QString& folder) {
            asked = folder;
            return std::optional<uint64_t>(free);
        });
        const QString question = QStringLiteral("The run needs about %1 in the target folder \"%2\", which has only "
                                                "100 KiB free. Start it anyway?");
        // Before the estimate is in, the sources' size stands for it.
        QVERIFY(page->sizeEstimate()->figures().sourcesRead == 0);
        fx->dialogs.answers = {false};
        QCOMPARE(page->OnPageLeave(), 1);
        QCOMPARE(asked, target);
        QCOMPARE(fx->dialogs.questions,
                 QStringList({question.arg(ui::SizeText(QFileInfo(source).size()), target)}));
        // Then the estimate's figure: the new file and its backups.
        QTRY_VERIFY_WITH_TIMEOUT(page->sizeEstimate()->figures().sourcesRead == 1, 20000);
        const ui::EstimateFigures figures = page->sizeEstimate()->figures();
        QVERIFY(figures.estimatedBytes > free);
        fx->dialogs.questions.clear();
        fx->dialogs.answers = {true};
        QCOMPARE(page->OnPageLeave(), 0);
        QCOMPARE(fx->dialogs.questions,
                 QStringList({question.arg(ui::SizeText(figures.estimatedBytes + figures.backupBytes), target)}));
        // With room enough nothing is asked.
        free = 100ull << 20;
        fx->dialogs.questions.clear();
        QCOMPARE(page->OnPageLeave(), 0);
        QVERIFY(fx->dialogs.questions.isEmpty());
        QVERIFY(fx->dialogs.informed.empty());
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
