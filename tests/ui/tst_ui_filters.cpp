// The options page's "Only Some Attachments" group (off by default, its
// validation, the filter it puts into the options record) and the size
// estimate the page shows for the listed sources.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "engine/filter_values.h"
#include "engine/run_plan.h"
#include "tests/support/fixtures.h"
#include "frame_fixture.h"
#include "ui/attachment_filter_group.h"
#include "ui/main_sheet.h"
#include "ui/options_page.h"
#include "ui/size_estimate.h"
#include "ui/source_page.h"

using namespace ui_test;

class FiltersTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FrameFixture> fx;
    std::unique_ptr<QTemporaryDir> dir;
    ui::CDlgOptionsPage* options() const { return fx->wizard()->optionsPage(); }
    ui::AttachmentFilterGroup* group() const { return options()->filterGroup(); }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        fx = std::make_unique<FrameFixture>();
        QVERIFY(fx->open());
        options()->setTargetFolder(dir->path());
    }

    void cleanup()
    {
        fx.reset();
        dir.reset();
    }

    void groupIsOffByDefaultAndLeavesRunsAsTheyWere()
    {
        QVERIFY(!group()->isChecked());
        QCOMPARE(group()->title(), QStringLiteral("Only Some Attachments"));
        QVERIFY(!group()->sizeBox()->isEnabled());
        QCOMPARE(options()->OnPageLeave(), 0);
        QVERIFY(!options()->options().attachmentFilter.active());
        QVERIFY(fx->dialogs.informed.empty());
        // The existing rules still come first: no target folder, no filter message.
        options()->setTargetFolder(QString());
        group()->setChecked(true);
        QCOMPARE(options()->OnPageLeave(), 1);
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({QStringLiteral("Please select a target folder.")}));
    }

    void badValuesKeepThePage_data()
    {
        QTest::addColumn<bool>("sizeOn");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("types");
        QTest::addColumn<QString>("message");
        const QString chooseOne =
            QStringLiteral("Please choose which attachments to treat, or turn off \"Only Some Attachments\".");
        QTest::newRow("no criterion") << false << QString() << QString() << chooseOne;
        QTest::newRow("size box on, no size")
            << true << QString() << QString()
            << QStringLiteral("Please enter the smallest attachment size to treat, such as 500 KB or 2 MB.");
        QTest::newRow("size zero") << true << QStringLiteral("0") << QString()
                                   << QStringLiteral("Please enter the smallest attachment size to treat, such as 500 KB or 2 MB.");
        QTest::newRow("bad types") << false << QString() << QStringLiteral("pdf; *.doc")
                                   << QStringLiteral("Please enter file types such as pdf, docx, zip.");
    }

    void badValuesKeepThePage()
    {
        QFETCH(bool, sizeOn);
        QFETCH(QString, size);
        QFETCH(QString, types);
        QFETCH(QString, message);
        group()->setChecked(true);
        group()->sizeBox()->setChecked(sizeOn);
        group()->sizeEdit()->setText(size);
        group()->typesEdit()->setText(types);
        QCOMPARE(options()->OnPageLeave(), 1);
        QCOMPARE(fx->dialogs.informedTexts(), QStringList({message}));
        QVERIFY(!options()->options().attachmentFilter.active());
    }

    void filterIsCarriedIntoTheRecord_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("unit");
        QTest::addColumn<bool>("dateOn");
        QTest::addColumn<int>("typesMode");
        QTest::addColumn<QString>("types");
        QTest::newRow("size in KB") << "500" << 0 << false << 0 << "";
        QTest::newRow("size in MB and a date") << "2" << 1 << true << 0 << "";
        QTest::newRow("only types") << "" << 0 << false << 0 << "PDF, .docx zip";
        QTest::newRow("skip types and a date") << "" << 0 << true << 1 << "ics,vcf";
    }

    void filterIsCarriedIntoTheRecord()
    {
        QFETCH(QString, size);
        QFETCH(int, unit);
        QFETCH(bool, dateOn);
        QFETCH(int, typesMode);
        QFETCH(QString, types);
        group()->setChecked(true);
        group()->sizeBox()->setChecked(!size.isEmpty());
        group()->sizeEdit()->setText(size);
        group()->sizeUnit()->setCurrentIndex(unit);
        group()->dateBox()->setChecked(dateOn);
        QVERIFY(group()->dateEdit()->isEnabled() == dateOn);
        group()->dateEdit()->setDate(QDate(2023, 6, 1));
        group()->typesMode()->setCurrentIndex(typesMode);
        group()->typesEdit()->setText(types);
        QCOMPARE(options()->OnPageLeave(), 0);

        mailstore::AttachmentFilter expected;
        if (!size.isEmpty()) expected.minSize = size.toULongLong() * (unit == 0 ? 1024ULL : 1024ULL * 1024ULL);
        if (dateOn) expected.olderThan = engine::DayStart(2023, 6, 1);
        if (!types.isEmpty()) (typesMode == 0 ? expected.onlyTypes : expected.skipTypes) = *engine::ParseTypeList(types.toStdString());
        QVERIFY(options()->options().attachmentFilter == expected);
        // The other fields keep their meaning.
        QCOMPARE(options()->options().backupAttachments, 1);
        QCOMPARE(options()->options().replaceByArchive, 0);

        // Turning the group off again gives a run without a filter.
        group()->setChecked(false);
        QCOMPARE(options()->OnPageLeave(), 0);
        QVERIFY(!options()->options().attachmentFilter.active());
    }

    void estimateIsShownForTheListedSources()
    {
        const QString fixture = QString::fromStdString(test_support::FixturePath("emk__pstsdk__sample1.pst"));
        QVERIFY(QFile::exists(fixture));
        const QString copy = dir->filePath(QStringLiteral("one.pst"));
        QVERIFY(QFile::copy(fixture, copy));
        fx->wizard()->sourcePage()->addChosenFiles({copy});
        fx->wizard()->OnNext();
        QTRY_COMPARE(fx->wizard()->shownPage(), 1);
        const QRegularExpression remain(QStringLiteral("^About [0-9.]+ (KiB|MiB|GiB) of [0-9.]+ (KiB|MiB|GiB) would remain$"));
        QTRY_VERIFY_WITH_TIMEOUT(remain.match(options()->estimateLabel()->text()).hasMatch(), 20000);
        QCOMPARE(options()->estimateLabel()->text(), QStringLiteral("About 265 KiB of 265 KiB would remain"));

        // A changed option asks again; the newest answer is the one shown.
        options()->estimateLabel()->clear();
        options()->archiveModeButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(remain.match(options()->estimateLabel()->text()).hasMatch(), 20000);
    }

    void aChangedListShowsItIsEstimatedAndNamesWhatCannotBeRead()
    {
        const QString fixture = QString::fromStdString(test_support::FixturePath("emk__pstsdk__sample1.pst"));
        QVERIFY(QFile::exists(fixture));
        const QString one = dir->filePath(QStringLiteral("one.pst"));
        const QString two = dir->filePath(QStringLiteral("two.pst"));
        QVERIFY(QFile::copy(fixture, one));
        QVERIFY(QFile::copy(fixture, two));
        const QString bad = writeFile(dir->filePath(QStringLiteral("bad.pst")), 4096);
        fx->wizard()->sourcePage()->addChosenFiles({one});
        fx->wizard()->OnNext();
        const QString first = QStringLiteral("About 265 KiB of 265 KiB would remain");
        QTRY_COMPARE_WITH_TIMEOUT(options()->estimateLabel()->text(), first, 20000);

        // Back, two more sources, and on again: the old figure is not shown.
        fx->wizard()->OnBack();
        fx->wizard()->sourcePage()->addChosenFiles({two, bad});
        fx->wizard()->OnNext();
        QCOMPARE(fx->wizard()->shownPage(), 1);
        QCOMPARE(options()->estimateLabel()->text(), QStringLiteral("Estimating the new size..."));
        // The file that cannot be read is named, and not counted.
        QTRY_VERIFY_WITH_TIMEOUT(options()->estimateLabel()->text() != QLatin1String("Estimating the new size..."),
                                 20000);
        QCOMPARE(ui::SizeEstimate::figuresText(options()->sizeEstimate()->figures()),
                 QStringLiteral("About 530 KiB of 530 KiB would remain; bad.pst cannot be read"));
        // Named on the line where it fits, else counted there (the tooltip names it).
        const QString shown = options()->estimateLabel()->text();
        QVERIFY2(shown == ui::SizeEstimate::figuresText(options()->sizeEstimate()->figures())
                     || shown == QStringLiteral("About 530 KiB of 530 KiB would remain; 1 file unreadable"),
                 qPrintable(shown));
        QVERIFY2(options()->estimateLabel()->toolTip().contains(QStringLiteral(">bad.pst: ")),
                 qPrintable(options()->estimateLabel()->toolTip()));
        // Only unreadable sources: nothing to count.
        ui::EstimateFigures none;
        none.unreadable = {QStringLiteral("bad.pst: not a PST file")};
        QCOMPARE(ui::SizeEstimate::figuresText(none), QStringLiteral("bad.pst cannot be read"));
    }

    void anEstimateTooLongForItsLineCountsWhatCannotBeRead()
    {
        const QString fixture = QString::fromStdString(test_support::FixturePath("emk__pstsdk__sample1.pst"));
        const QString one = dir->filePath(QStringLiteral("one.pst"));
        QVERIFY(QFile::copy(fixture, one));
        const QString longName = QStringLiteral("mailbox archive of the whole department 2019 to 2023.pst");
        const QString bad = writeFile(dir->filePath(longName), 4096);
        fx->wizard()->sourcePage()->addChosenFiles({one, bad});
        fx->wizard()->OnNext();
        QLabel* label = options()->estimateLabel();
        QTRY_VERIFY_WITH_TIMEOUT(label->text().startsWith(QStringLiteral("About ")), 20000);
        // All of it in view, right of the group's title; the name in the tooltip.
        QCOMPARE(label->text(), QStringLiteral("About 265 KiB of 265 KiB would remain; 1 file unreadable"));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
        QVERIFY(label->geometry().left() > group()->x() + group()->fontMetrics().horizontalAdvance(group()->title()));
        QVERIFY(label->geometry().right() <= options()->width());
        QVERIFY2(label->toolTip().contains(longName), qPrintable(label->toolTip()));

        ui::EstimateFigures two;
        two.sourcesRead = 1;
        two.unreadable = {QStringLiteral("a.pst: not a PST file"), QStringLiteral("b.pst: not a PST file")};
        QCOMPARE(ui::SizeEstimate::countedFiguresText(two), QStringLiteral("About 0 bytes of 0 bytes would remain; 2 files unreadable"));
        two.sourcesRead = 0;
        QCOMPARE(ui::SizeEstimate::countedFiguresText(two), QStringLiteral("2 files unreadable"));
    }

    void remainTexts()
    {
        QCOMPARE(ui::SizeEstimate::remainText(1288490188ULL, 3650722201ULL),
                 QStringLiteral("About 1.2 GiB of 3.4 GiB would remain"));
        QCOMPARE(ui::SizeEstimate::remainText(5ULL << 20, 1ULL << 30), QStringLiteral("About 5.0 MiB of 1.0 GiB would remain"));
        QCOMPARE(ui::SizeEstimate::remainText(512, 2048), QStringLiteral("About 512 bytes of 2 KiB would remain"));
    }

    void cancelledRequestsDoNotOverwriteTheLatest()
    {
        const QString fixture = QString::fromStdString(test_support::FixturePath("simiden__pst2john__2003_no-encryption_quickquick.pst"));
        ui::SizeEstimate estimate;
        QList<quint64> results;
        connect(&estimate, &ui::SizeEstimate::estimated, this,
                [&](const ui::EstimateFigures& figures) { results << figures.estimatedBytes; });
        engine::ProcessingOptions remove;
        remove.backupAttachments = 1;
        engine::ProcessingOptions archive = remove;
        archive.replaceByArchive = 1;
        for (int i = 0; i < 5; ++i) estimate.request({fixture}, i % 2 ? archive : remove);
        estimate.request({fixture}, archive);
        QTRY_VERIFY_WITH_TIMEOUT(!results.isEmpty(), 20000);
        QTest::qWait(300);
        // Only answers to the latest request (archive mode) reach the page.
        QCOMPARE(results.size(), 1);
        const engine::SourcePlan archivePlan = engine::PlanSource(fixture.toStdString(), archive, nullptr);
        QVERIFY(archivePlan.estimatedSize != engine::PlanSource(fixture.toStdString(), remove, nullptr).estimatedSize);
        QCOMPARE(results.first(), quint64(archivePlan.estimatedSize));
    }
};

QTEST_MAIN(FiltersTest)
#include "tst_ui_filters.moc"
