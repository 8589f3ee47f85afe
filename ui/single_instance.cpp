#include "ui/single_instance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include "ui/app_info.h"

namespace ui {

SingleInstanceLock::SingleInstanceLock(const QString& folder)
{
    QString where = folder;
    if (where.isEmpty())
        where = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (where.isEmpty())
        where = QDir::tempPath();
    QDir().mkpath(where);
    path_ = QDir(where).filePath(kInstanceLockName + QStringLiteral(".lock"));
    lock_ = std::make_unique<QLockFile>(path_);
    // Never stale by age: only a holder that no longer runs gives the lock up.
    lock_->setStaleLockTime(0);
}

SingleInstanceLock::~SingleInstanceLock() = default;

bool SingleInstanceLock::tryAcquire()
{
    return lock_->tryLock(0);
}

} // namespace ui
