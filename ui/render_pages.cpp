// pellicor-render-pages OUT_FOLDER [SAMPLE_PST]: draws each wizard page and the
// About box into PNG files, for a person to look at: among them the options
// page while its estimate is worked out, and the status page with the
// progress line under its bars. The sample PST is copied
// twice into a temporary folder, listed, and run for the status page, which
// is drawn while the run goes on and after it, with its summary blocks.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

#include "engine/exit_status.h"
#include "ui/about_box.h"
#include "ui/restore_dialog.h"
#include "ui/desktop_program.h"
#include "ui/main_frame.h"
#include "ui/main_sheet.h"
#include "ui/attachment_filter_group.h"
#include "ui/options_page.h"
#include "ui/source_page.h"
#include "ui/status_page.h"
#include "ui/user_dialogs.h"

namespace {

// Nobody is in front of the screen: messages are printed, questions answered Yes,
// passwords typed again as given.
class AutoDialogs : public ui::UserDialogs {
public:
    void inform(QWidget*, const QString& text, const QString&) override
    {
        std::printf("message: %s\n", qPrintable(text));
    }
    bool informOffering(QWidget* owner, const QString& text, const QString&, const QRect&) override
    {
        inform(owner, text, {});
        return false;
    }
    bool confirm(QWidget*, const QString&) override { return true; }
    void withdrawQuestions() override {}
    // The password typed a second time: the one the pages were given.
    std::optional<QString> askPassword(QWidget*, const QString&) override { return password; }
    QString password;
    QStringList choosePstFiles(QWidget*) override { return {}; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    bool openUrl(const QUrl&) override { return false; }
};

bool waitUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

bool save(QWidget& widget, const QDir& folder, const QString& name)
{
    QApplication::processEvents();
    const QString path = folder.filePath(name);
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: pellicor-render-pages OUT_FOLDER [SAMPLE_PST]\n");
        return engine::kExitUsage;
    }
    ui::prepareApplication(app);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    const QString sample = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    QTemporaryDir work;
    AutoDialogs dialogs;
    ui::CMainFrame frame(dialogs, ui::FrameSettings{ui::AppLinks::fromBuild(), ui::defaultHelpFilePath()});
    frame.show();
    if (!waitUntil([&] { return frame.wizard() && frame.wizard()->shownPage() == 0; }, 5000)) {
        std::fprintf(stderr, "the wizard did not appear\n");
        return engine::kExitFailures;
    }
    ui::CJXMainSheet* wizard = frame.wizard();
    bool ok = true;

    if (!sample.isEmpty()) {
        QDir(work.path()).mkpath(QStringLiteral("mail/2019"));
        const QString first = work.filePath(QStringLiteral("mail/Personal Folders.pst"));
        const QString second = work.filePath(QStringLiteral("mail/2019/Archive 2019.pst"));
        if (!QFile::copy(sample, first) || !QFile::copy(sample, second)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(sample));
            return engine::kExitFailures;
        }
        wizard->sourcePage()->addChosenFiles({first, second});
        wizard->sourcePage()->grid()->selectRow(1);
    }
    ok &= save(frame, out, QStringLiteral("1-source.png"));

    wizard->OnNext();
    if (wizard->currentPage() == 1) {
        ui::CDlgOptionsPage* options = wizard->optionsPage();
        options->excludeDuplicatesBox()->setChecked(true);
        options->setTargetFolder(work.filePath(QStringLiteral("smaller")));
        QDir(work.path()).mkpath(QStringLiteral("smaller"));
        ok &= save(frame, out, QStringLiteral("2-options.png"));
        options->archiveModeButton()->click();
        options->passwordFlagBox()->click();
        options->passwordEdit()->setText(QStringLiteral("secret"));
        dialogs.password = QStringLiteral("secret");
        ok &= save(frame, out, QStringLiteral("2-options-archive.png"));
        // The attachment filter on, with the size estimate it leads to.
        options->filterGroup()->setChecked(true);
        options->filterGroup()->sizeBox()->setChecked(true);
        options->filterGroup()->sizeEdit()->setText(QStringLiteral("500"));
        options->filterGroup()->typesEdit()->setText(QStringLiteral("pdf, docx, zip"));
        emit options->filterGroup()->changed();
        // Until the new figure is in, the page says it is being worked out.
        ok &= save(frame, out, QStringLiteral("2-options-estimating.png"));
        const QString estimating = QStringLiteral("Estimating the new size...");
        for (int wait = 0; wait < 100 && (options->estimateLabel()->text().isEmpty()
                                          || options->estimateLabel()->text() == estimating); ++wait) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        }
        ok &= save(frame, out, QStringLiteral("2-options-filter.png"));
        options->filterGroup()->setChecked(false);

        // One picture while the run goes on: at its first folder line.
        bool grabbedDuringRun = false;
        QTextDocument* log = wizard->statusPage()->log()->document();
        QObject::connect(log, &QTextDocument::contentsChanged, [&] {
            if (grabbedDuringRun || !log->toPlainText().contains(QStringLiteral("Process End Folder")))
                return;
            grabbedDuringRun = true;
            ok &= save(frame, out, QStringLiteral("3-status-running.png"));
        });
        bool ended = false;
        QObject::connect(wizard->statusPage(), &ui::CDlgStatusPage::runEnded, [&ended] { ended = true; });
        wizard->OnNext();
        if (!waitUntil([&] { return ended; }, 120000))
            std::fprintf(stderr, "the run did not end in time\n");
        // After the run: the log ends with the summary block of each source.
        if (!log->toPlainText().contains(QStringLiteral("Summary of "))) {
            std::fprintf(stderr, "the status page shows no summary block after the run\n");
            ok = false;
        }
        ok &= save(frame, out, QStringLiteral("3-status.png"));
    }

    ui::CDlgAbout about(dialogs, ui::AppLinks::fromBuild(), &frame);
    about.show();
    ok &= save(about, out, QStringLiteral("about.png"));

    // "Restore Attachments…" with the smaller files the run above made.
    ui::RestoreDialog restore(dialogs, &frame);
    const QDir smaller(work.filePath(QStringLiteral("smaller")));
    for (const QString& name : smaller.entryList({QStringLiteral("*.pst")}, QDir::Files))
        restore.addFiles({smaller.filePath(name)});
    restore.setTargetFolder(work.filePath(QStringLiteral("restored")));
    restore.show();
    ok &= save(restore, out, QStringLiteral("4-restore.png"));
    return ok ? engine::kExitCompleted : engine::kExitFailures;
}
