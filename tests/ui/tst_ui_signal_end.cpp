// The desktop program ended by a signal while a run is going: what the run
// keeps on disk (its temporary folder, the new file's hidden file) goes
// before the program ends, and the program ends only then.
#include <csignal>
#include <filesystem>
#include <fstream>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "engine/exit_status.h"
#include "engine/run_leftovers.h"
#include "ui/end_on_signal.h"
#include "ui/single_instance.h"

class SignalEndTest : public QObject {
    Q_OBJECT

private slots:
    void eachSignalRemovesTheRunsFilesBeforeTheEnd()
    {
        namespace fs = std::filesystem;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path root = dir.path().toStdString();
        int ends = 0;
        bool filesGoneAtTheEnd = false;
        fs::path tempFolder, hiddenFile;
        ui::EndOnSignal endOnSignal([&] {
            ++ends;
            filesGoneAtTheEnd = !fs::exists(tempFolder) && !fs::exists(hiddenFile);
        });
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
            tempFolder = root / ("run-" + std::to_string(sig));
            hiddenFile = root / (".new.pst." + std::to_string(sig));
            fs::create_directories(tempFolder / "deeper");
            std::ofstream(tempFolder / "deeper" / "attachment.doc") << "plain copy";
            std::ofstream(hiddenFile) << "half written";
            engine::RegisterLeftover(tempFolder.string());
            engine::RegisterLeftover(hiddenFile.string());
            const int before = ends;
            ::raise(sig);  // the handler only wakes the event loop
            QVERIFY(fs::exists(hiddenFile));
            QTRY_COMPARE(ends, before + 1);
            QVERIFY2(filesGoneAtTheEnd, "the run's files outlived the program");
            engine::UnregisterLeftover(tempFolder.string());
            engine::UnregisterLeftover(hiddenFile.string());
        }
        QVERIFY(fs::is_empty(root));
    }

    // The program itself ends so when told to: it exits as stopped rather
    // than dying of the signal with the run's files left behind.
    void theProgramEndsAsStoppedOnTerm()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PELLICOR_GUI), {});
        QVERIFY(program.waitForStarted());
        const QString lockPath = ui::SingleInstanceLock(dir.path()).filePath();
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(lockPath); }, 20000));
        program.terminate();
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), engine::kExitStopped);
    }
};

QTEST_GUILESS_MAIN(SignalEndTest)
#include "tst_ui_signal_end.moc"
