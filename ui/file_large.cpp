#include "ui/file_large.h"

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

CFileLarge::~CFileLarge()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool CFileLarge::OpenForRead(const QString& path)
{
    errorText_.clear();
    Close();
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorText_ = SystemErrorText(errno);
        return false;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        errorText_ = SystemErrorText(errno);
        ::close(fd);
        return false;
    }
    // A folder opens for reading on Linux but is no file to list.
    if (S_ISDIR(info.st_mode)) {
        errorText_ = SystemErrorText(EISDIR);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
    return true;
}

void CFileLarge::Close()
{
    errorText_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

QString SystemErrorText(int errorNumber)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    QString message = text ? QString::fromLocal8Bit(text) : QString();
    const qsizetype lineBreak = message.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (lineBreak >= 0)
        message.truncate(lineBreak);
    if (message.isEmpty() || message.startsWith(QLatin1String("Unknown error")))
        return QStringLiteral("Unknown Error");
    return message;
}

} // namespace ui
