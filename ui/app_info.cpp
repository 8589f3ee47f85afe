#include "ui/app_info.h"

#include <QCoreApplication>
#include <QDir>

#include "ui/build_settings.h"

namespace ui {

AppLinks AppLinks::fromBuild()
{
    return AppLinks{
        QStringLiteral(PELLICOR_HOME_PAGE_URL),
        QStringLiteral(PELLICOR_WEB_SITE_URL),
        QStringLiteral(PELLICOR_SUPPORT_EMAIL),
        QStringLiteral(PELLICOR_SALES_EMAIL),
        QString::fromUtf8(PELLICOR_OWNERSHIP_NOTICE),
        QString::fromUtf8(PELLICOR_LICENCE_LINE),
    };
}

QString defaultHelpFilePath()
{
    const QDir helpDir(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                       + QStringLiteral(PELLICOR_HELP_FROM_BIN));
    return QDir::cleanPath(helpDir.absoluteFilePath(QStringLiteral("index.html")));
}

} // namespace ui
