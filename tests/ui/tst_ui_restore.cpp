// "Restore Attachments…": a smaller PST made by a real run of the wizard is
// restored from the File menu's dialog on the status page, with its log,
// summary and final message; the dialog refuses what cannot start; Stop
// leaves nothing; encrypted archives open with their password only.
#include <algorithm>
#include <functional>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "frame_fixture.h"
#include "pst/messaging/pst_reader.h"
#include "tests/support/fixtures.h"
#include "ui/main_frame.h"
#include "ui/main_sheet.h"
#include "ui/options_page.h"
#include "ui/restore_dialog.h"
#include "ui/source_page.h"
#include "ui/status_page.h"

using namespace ui_test;

namespace {

// 36 messages with 302 attachments.
const QString kFixture =
    QString::fromStdString(test_support::FixturePath("simiden__pst2john__2003_high-encryption_quickquick.pst"));
// In milliseconds, as QTest::qWaitFor() takes it: two minutes for a run or restore to end before
// the test fails.
constexpr int kRunTimeout = 120000;

// Every attachment below the top folder, by folder, subject, name and size.
using AttachmentList = std::multiset<std::string>;

// Walks the folder tree depth first. The path holds the parents' names, so a folder Inbox reached
// with an empty path gives "/Inbox", and its subfolder Old gives "/Inbox/Old". Equal names in
// different folders thus stay apart.
void collect(pst::PstReader& reader, uint32_t folderNid, const std::string& path, AttachmentList& into)
{
    pst::Folder folder = reader.folder(folderNid);
    const std::string here = path + "/" + folder.name();
    for (uint32_t nid : folder.messageNids()) {
        auto message = reader.message(nid);
        // Takes the attachments of the message itself. One that is a message in its own right
        // counts as a single entry, and what it holds is not listed.
        for (size_t i = 0; i < message->attachmentCount(); ++i) {
            auto attachment = message->openAttachment(i);
            // An entry reads like "/Inbox|Hello|a.doc|a.doc|1234". The contents are not part of
            // it, just the size. The multiset keeps equal entries side by side, so losing one of
            // two identical attachments still makes two lists differ.
            into.insert(here + "|" + message->subject() + "|" + attachment->longFilename() + "|"
                        + attachment->displayName() + "|" + std::to_string(attachment->dataSize()));
        }
    }
    for (uint32_t child : folder.subfolderNids())
        collect(reader, child, here, into);
}

// Reads the file afresh on each call, so the lists of two files, or of one file at two moments,
// can be compared with ==.
AttachmentList attachmentsOf(const QString& file)
{
    auto reader = pst::PstReader::open(QFile::encodeName(file).toStdString());
    AttachmentList all;
    // Below the top folder, whose name the writer gives.
    for (uint32_t child : reader->folder(reader->ipmSubtreeNid()).subfolderNids())
        collect(*reader, child, "", all);
    return all;
}

} // namespace

// Each test gets its own window and temporary folder from init() and loses both in cleanup(). The
// helpers drive the real wizard and dialog, and wait by watching the counter of ended runs.
class RestoreTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FrameFixture> fx;
    std::unique_ptr<QTemporaryDir> dir;
    // Raised by runEnded for wizard runs and restores alike. A waiter notes the value before it
    // starts something and waits for a higher one, so earlier runs in the same test do not matter.
    int ended = 0;

    ui::CJXMainSheet* wizard() const { return fx->wizard(); }
    ui::CDlgStatusPage* status() const { return wizard()->statusPage(); }
    QString source() const { return dir->filePath(QStringLiteral("in/box.pst")); }
    QString restoredFolder() const { return dir->filePath(QStringLiteral("restored")); }

    // Runs the wizard over a copy of the fixture into out/ and gives back the
    // smaller PST; the archive options are set by the caller beforehand.
    QString makeSmallerPst()
    {
        // QFile::copy() makes no folders, so in/ has to exist before the fixture is copied there.
        QDir().mkpath(QFileInfo(source()).absolutePath());
        QDir().mkpath(dir->filePath(QStringLiteral("out")));
        if (!QFile::copy(kFixture, source()))
            return {};
        // The copy takes over the fixture's permissions, which may be read-only; the run gets a
        // source its owner can read and write.
        QFile::setPermissions(source(), QFile::ReadOwner | QFile::WriteOwner);
        wizard()->sourcePage()->addChosenFiles({source()});
        wizard()->optionsPage()->setTargetFolder(dir->filePath(QStringLiteral("out")));
        // Noted before the first step, so that an end reported while OnNext() is still working is
        // counted too.
        const int before = ended;
        // From the source page to the options page, then on to the status page, where the run
        // starts.
        wizard()->OnNext();
        wizard()->OnNext();
        if (!QTest::qWaitFor([&] { return ended > before; }, kRunTimeout))
            return {};
        // The new file keeps the source's name; the separate folders in/ and out/ keep the two
        // apart.
        return dir->filePath(QStringLiteral("out/box.pst"));
    }

    // Opens the dialog from the File menu, lets fill() set it up while it is
    // open and presses Restore; true once the restore has ended.
    bool restoreFromTheMenu(const std::function<void(ui::RestoreDialog&)>& fill)
    {
        // Taken before the menu is used, as the restore may start, and even end, before trigger()
        // returns.
        const int before = ended;
        bool filled = false;
        // Queued ahead of the trigger, because the dialog is modal and the code after trigger()
        // gets its turn too late to fill it in. The timer fires from the event loop once the
        // dialog is up.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<ui::RestoreDialog*>(QApplication::activeModalWidget());
            // Without the expected dialog nothing is pressed and filled stays false, which makes
            // the function return false at once instead of waiting out the timeout.
            if (!dialog)
                return;
            fill(*dialog);
            filled = true;
            dialog->restoreButton()->click();
        });
        fx->frame->restoreAction()->trigger();
        return filled && QTest::qWaitFor([&] { return ended > before; }, kRunTimeout);
    }

private slots:
    void initTestCase()
    {
        // Sends Qt's standard locations to test folders, so the user's own settings and data are
        // not touched.
        QStandardPaths::setTestModeEnabled(true);
        // A skip in initTestCase() skips every test of the class, so the tests themselves need not
        // look for the fixture.
        if (!QFileInfo::exists(kFixture))
            QSKIP("the PST fixtures folder is not available");
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // Made beforehand, since the dialog refuses a target folder that does not exist.
        QDir().mkpath(restoredFolder());
        fx = std::make_unique<FrameFixture>();
        // A failure in init() keeps the test function from running on a window that did not open.
        QVERIFY(fx->open());
        ended = 0;
        connect(status(), &ui::CDlgStatusPage::runEnded, this, [this] { ++ended; });
    }

    void cleanup()
    {
        // The window goes first, while the folder it worked in still exists. Left to the members'
        // own destruction the order would be the reverse.
        fx.reset();
        dir.reset();
    }

    void theFileMenusRestorePutsTheAttachmentsBack()
    {
        // A remove run with text notes: the smaller PST holds notes only.
        wizard()->optionsPage()->backupWithNoteButton()->click();
        const QString smaller = makeSmallerPst();
        QVERIFY(!smaller.isEmpty());
        // Read from the very copy the wizard ran over, after that run.
        const AttachmentList original = attachmentsOf(source());
        // Guards the comparisons below: two empty lists would be equal and prove nothing.
        QVERIFY(original.size() > 100);
        // The run must have taken something out, or the final comparison would hold without any
        // restore.
        QVERIFY(attachmentsOf(smaller) != original);

        // The menu entry has to be looked at from inside runStarted; by the time
        // restoreFromTheMenu() returns it is enabled again.
        bool menuOffDuringRestore = true;
        connect(status(), &ui::CDlgStatusPage::runStarted, this,
                [&] { menuOffDuringRestore = !fx->frame->restoreAction()->isEnabled(); });
        QVERIFY(fx->frame->restoreAction()->isEnabled());
        QVERIFY(restoreFromTheMenu([&](ui::RestoreDialog& dialog) {
            dialog.addFiles({smaller, smaller});  // listed once
            QCOMPARE(dialog.fileList()->count(), 1);
            dialog.setTargetFolder(restoredFolder());
        }));
        QVERIFY(menuOffDuringRestore);
        QVERIFY(fx->frame->restoreAction()->isEnabled());

        // On the status page, as a run: the log with its block, the final message.
        QCOMPARE(wizard()->currentPage(), 2);
        QVERIFY(status()->showsRestore());
        QCOMPARE(fx->dialogs.informedTexts().last(), QStringLiteral("Restore completed successfully."));
        const QString log = status()->log()->toPlainText();
        // Canonical path, so a temporary folder reached through a symbolic link still matches the
        // log.
        QVERIFY2(log.contains(QStringLiteral("Restore of ") + QFileInfo(smaller).canonicalFilePath()), qPrintable(log));
        const engine::RestoreSummary& summary = status()->lastRestoreSummary();
        QCOMPARE(summary.files.size(), size_t(1));
        QCOMPARE(summary.files[0].restored, uint64_t(original.size()));
        QCOMPARE(summary.files[0].notRestored, uint64_t(0));
        const QString restored = QDir(restoredFolder()).filePath(QStringLiteral("box.pst"));
        QCOMPARE(QString::fromStdString(summary.files[0].restoredPath), restored);
        // The real proof: folders, subjects, names and sizes agree with the source, including how
        // often each combination occurs.
        QCOMPARE(attachmentsOf(restored), original);
        QCOMPARE(fx->dialogs.offeredActions.last(), QStringLiteral("Open Target Folder"));

        // Finish leads back to the first page; a run after it is a run again.
        wizard()->OnNext();
        QCOMPARE(wizard()->currentPage(), 0);
        wizard()->OnNext();
        wizard()->OnNext();
        // The third end in this test: the run that made the smaller PST, the restore, and this
        // run.
        QVERIFY(QTest::qWaitFor([&] { return ended == 3; }, kRunTimeout));
        QVERIFY(!status()->showsRestore());
        QCOMPARE(fx->dialogs.informedTexts().last(), QStringLiteral("Process completed successfully."));
    }

    void theDialogRefusesWhatCannotStart()
    {
        const QString pst = writeFile(dir->filePath(QStringLiteral("a.pst")), 10);
        const QString other = writeFile(dir->filePath(QStringLiteral("b.pst")), 10);
        ui::RestoreDialog dialog(fx->dialogs, fx->frame.get());
        // Calls accept() directly and returns the first message it led to. Old messages are
        // cleared first so none is taken for a new one. The result is "accepted" when the dialog
        // closes with success, and empty when it refuses without a word.
        auto refusal = [&]() -> QString {
            fx->dialogs.informed.clear();
            dialog.accept();
            if (dialog.result() == QDialog::Accepted)
                return QStringLiteral("accepted");
            return fx->dialogs.informedTexts().value(0);
        };
        // From here each step mends just the point last refused, so the next call shows the next
        // check. The order of the checks in accept() is therefore part of what is tested.
        QCOMPARE(refusal(), QStringLiteral("Please select at least one PST file"));
        dialog.addFiles({pst, other});
        QCOMPARE(refusal(), QStringLiteral("Please select a target folder."));
        dialog.setTargetFolder(restoredFolder());
        QVERIFY(!dialog.backupsEdit()->isEnabled());
        dialog.backupsFlagBox()->setChecked(true);
        QVERIFY(dialog.backupsEdit()->isEnabled());
        QCOMPARE(refusal(), QStringLiteral("Please select the backup folder."));
        dialog.setBackupsFolder(dir->path());
        // The target is fine by now; what is refused is one backup folder together with two listed
        // files. Removing the second file below clears it.
        QVERIFY(refusal().startsWith(QStringLiteral("A moved backup folder belongs to one PST file.")));
        dialog.fileList()->item(1)->setSelected(true);
        dialog.removeButton()->click();
        QCOMPARE(dialog.fileList()->count(), 1);
        dialog.passwordFlagBox()->setChecked(true);
        QCOMPARE(refusal(), QStringLiteral("Please enter the password of the archives"));
        dialog.passwordEdit()->setText(QStringLiteral("pw"));
        QCOMPARE(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
        dialog.showPasswordBox()->setChecked(true);
        QCOMPARE(dialog.passwordEdit()->echoMode(), QLineEdit::Normal);
        // A target that takes no file is named with the reason.
        dialog.setTargetFolder(dir->filePath(QStringLiteral("gone")));
        QVERIFY(refusal().startsWith(QStringLiteral("The target folder \"") + dir->filePath(QStringLiteral("gone"))));
        dialog.setTargetFolder(restoredFolder());
        QCOMPARE(refusal(), QStringLiteral("accepted"));
        const ui::RestoreRequest& request = dialog.request();
        // b.pst was removed, so a.pst alone is left. Paths are handed over in the file system's
        // encoding, hence encodeName().
        QCOMPARE(request.files, (std::vector<std::string>{QFile::encodeName(pst).toStdString()}));
        QCOMPARE(QString::fromStdString(request.options.targetFolder), QFileInfo(restoredFolder()).canonicalFilePath());
        QCOMPARE(QString::fromStdString(request.options.backups), QFileInfo(dir->path()).absoluteFilePath());
        QCOMPARE(request.options.archivePassword, std::string("pw"));
    }

    void aStoppedRestoreLeavesNothing()
    {
        const QString smaller = makeSmallerPst();
        QVERIFY(!smaller.isEmpty());
        // Stop as soon as it starts, answered Yes.
        fx->dialogs.answers = {true};
        // Connected after the smaller PST was made, so that run is not stopped. The click comes
        // from inside runStarted, at the earliest moment the restore can be stopped.
        connect(status(), &ui::CDlgStatusPage::runStarted, this, [&] {
            if (status()->showsRestore())
                wizard()->stopButton()->click();
        });
        QVERIFY(restoreFromTheMenu([&](ui::RestoreDialog& dialog) {
            dialog.addFiles({smaller});
            dialog.setTargetFolder(restoredFolder());
        }));
        QCOMPARE(fx->dialogs.questions, QStringList({QStringLiteral("Are you sure you want to stop current process?")}));
        QVERIFY(status()->lastRestoreSummary().stopped);
        QCOMPARE(fx->dialogs.informedTexts().last(),
                 QStringLiteral("Restore stopped by user: the files not finished were removed."));
        // Hidden entries are listed too, so a working file with a leading dot would also fail the
        // test.
        QCOMPARE(QDir(restoredFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    }

    void encryptedArchivesOpenWithTheirPasswordOnly()
    {
        ui::CDlgOptionsPage* options = wizard()->optionsPage();
        options->archiveModeButton()->click();
        options->passwordFlagBox()->click();
        options->passwordEdit()->setText(QStringLiteral("s3cret"));
        fx->dialogs.passwordAnswers = {QStringLiteral("s3cret")};  // typed a second time
        const QString smaller = makeSmallerPst();
        QVERIFY(!smaller.isEmpty());
        const AttachmentList original = attachmentsOf(source());

        // Both attempts use the same smaller PST and the same target folder; the password alone
        // differs.
        auto restoreWith = [&](const QString& password) {
            return restoreFromTheMenu([&](ui::RestoreDialog& dialog) {
                dialog.addFiles({smaller});
                dialog.setTargetFolder(restoredFolder());
                dialog.passwordFlagBox()->setChecked(true);
                dialog.passwordEdit()->setText(password);
            });
        };
        // A wrong password keeps every archive, each told in red.
        QVERIFY(restoreWith(QStringLiteral("wrong")));
        // A copy, not a reference, as the second restore below brings a summary of its own.
        const engine::RestoredFile wrong = status()->lastRestoreSummary().files.at(0);
        QCOMPARE(wrong.restored, uint64_t(0));
        QVERIFY(wrong.notRestored > 0);
        QVERIFY2(fx->dialogs.informedTexts().last().startsWith(QStringLiteral("Restore completed with ")),
                 qPrintable(fx->dialogs.informedTexts().last()));

        QVERIFY(restoreWith(QStringLiteral("s3cret")));
        const engine::RestoredFile right = status()->lastRestoreSummary().files.at(0);
        QCOMPARE(right.notRestored, uint64_t(0));
        QCOMPARE(fx->dialogs.informedTexts().last(), QStringLiteral("Restore completed successfully."));
        // The path comes from the summary instead of being assumed as box.pst, because the first
        // attempt used the same target folder.
        QCOMPARE(attachmentsOf(QString::fromStdString(right.restoredPath)), original);
    }
};

QTEST_MAIN(RestoreTest)
#include "tst_ui_restore.moc"
