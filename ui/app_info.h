#pragma once
// Names, texts and addresses the whole program shares.
#include <QColor>
#include <QString>

#include "ui/build_settings.h"

namespace ui {

// Caption of the main window and of message boxes that give none.
inline const QString kApplicationTitle = QStringLiteral("Kelvane Pellicor");
// Settings root (window and bar state only) and the single-instance key.
inline const QString kSettingsOrganisation = QStringLiteral("Corvell4");
inline const QString kInstanceLockName = QStringLiteral("CORVELL-82C1-4f80-97C5-006FF4A4E302");
inline const QString kConfirmationCaption = QStringLiteral("Confirmation");
inline const QString kVersionText = QStringLiteral("Version: " PELLICOR_VERSION);

// Title bands, the wizard's button band and the current step.
inline const QColor AccentColour(0, 128, 192);

// The maker's addresses and notice, fixed when the program is built.
struct AppLinks {
    QString homePage;
    QString webSite;
    QString supportEmail;
    QString salesEmail;
    QString ownershipNotice;
    QString licenceLine;

    static AppLinks fromBuild();
};

// Full path of the HTML help manual that belongs to this program file.
QString defaultHelpFilePath();

} // namespace ui
