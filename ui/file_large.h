#pragma once
// Opens a file for reading to check that it can be read and to learn its size.
#include <cstdint>

#include <QString>

namespace ui {

class CFileLarge {
public:
    CFileLarge() = default;
    virtual ~CFileLarge();
    CFileLarge(const CFileLarge&) = delete;
    CFileLarge& operator=(const CFileLarge&) = delete;

    // False with ErrorText() set when the file cannot be opened for reading.
    // A size that cannot be read becomes -1.
    bool OpenForRead(const QString& path);
    int64_t QuerySize() const { return size_; }
    void Close();
    QString ErrorText() const { return errorText_; }

private:
    int fd_ = -1;
    int64_t size_ = -1;
    QString errorText_;
};

// The system's text for an errno value, cut at its first line break;
// "Unknown Error" when there is none.
QString SystemErrorText(int errorNumber);

} // namespace ui
