#include "ui/target_folder_check.h"

#include <cerrno>

#include <QFile>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "ui/file_large.h"

namespace ui {

QString TargetWriteProblem(const QString& folder)
{
    QByteArray probe = QFile::encodeName(folder);
    if (!probe.endsWith('/'))
        probe.append('/');
    probe.append(".pellicor-write-check-XXXXXX");
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return SystemErrorText(errno);
    ::close(fd);
    ::unlink(probe.constData());
    return {};
}

std::optional<uint64_t> TargetFreeBytes(const QString& folder)
{
    struct statvfs info{};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

} // namespace ui
