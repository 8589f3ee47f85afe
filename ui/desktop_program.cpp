#include "ui/desktop_program.h"

#include <QApplication>
#include <QFont>
#include <QScreen>
#include <QStyleFactory>

#include "engine/exit_status.h"
#include "ui/app_info.h"
#include "ui/end_on_signal.h"
#include "ui/images.h"
#include "ui/main_frame.h"
#include "ui/single_instance.h"
#include "ui/user_dialogs.h"

namespace ui {

void prepareApplication(QApplication& app)
{
    app.setApplicationName(kApplicationTitle);
    app.setOrganizationName(kSettingsOrganisation);
    app.setWindowIcon(applicationIcon());
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(style);
    // The windows are laid out for an 8-point dialog font.
    QFont font = app.font();
    font.setPointSize(8);
    app.setFont(font);
}

bool checkSingleInstance(SingleInstanceLock& lock, UserDialogs& dialogs)
{
    if (lock.tryAcquire())
        return true;
    dialogs.inform(nullptr, QStringLiteral("Another instance running."));
    // Then the running copy comes to the front, where the user looks for it.
    // Raised before, it would cover the message, and this copy would wait
    // unseen behind it for its OK.
    InstanceActivation::askToShow(lock.socketPath());
    return false;
}

int runDesktopProgram(QApplication& app)
{
    prepareApplication(app);
    EndOnSignal endOnSignal;  // before anything that a signal should clean up
    QtUserDialogs dialogs;
    SingleInstanceLock lock;
    if (!checkSingleInstance(lock, dialogs))
        return engine::kExitFailures;
    // The pictures need at least 16 bits per pixel; the program works without.
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->depth() < 16)
        dialogs.inform(nullptr,
                       QStringLiteral("You need to set the color quality to 16 bit or higher to see this demo properly"));
    CMainFrame frame(dialogs, FrameSettings{AppLinks::fromBuild(), defaultHelpFilePath()});
    InstanceActivation activation(lock.socketPath());
    QObject::connect(&activation, &InstanceActivation::showRequested, &frame, [&frame] { bringToFront(frame); });
    frame.show();
    return app.exec();
}

} // namespace ui
