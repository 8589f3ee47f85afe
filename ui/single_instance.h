#pragma once
// Makes sure only one copy of the program runs per user: a lock file named
// after the program's instance key in the user's runtime folder.
#include <memory>

#include <QString>

class QLockFile;

namespace ui {

class SingleInstanceLock {
public:
    // folder: where the lock file lives; empty means the user's runtime folder.
    explicit SingleInstanceLock(const QString& folder = {});
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // False when another running copy holds the lock. A lock left behind by a
    // copy that has died is taken over.
    bool tryAcquire();
    QString filePath() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace ui
