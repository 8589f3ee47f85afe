#pragma once
// Makes sure only one copy of the program runs per user: a lock file named
// after the program's instance key in the user's runtime folder.
#include <memory>

#include <QObject>
#include <QString>

class QLocalServer;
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
    // Where the copy that holds the lock listens for a second start.
    QString socketPath() const { return path_ + QStringLiteral(".socket"); }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

// The running copy's ear for a second start: the second copy asks it to come
// to the front before it ends, so the user finds the window it already has.
class InstanceActivation : public QObject {
    Q_OBJECT
public:
    // Listens at socketPath; call it only while holding the instance lock.
    explicit InstanceActivation(const QString& socketPath, QObject* parent = nullptr);
    ~InstanceActivation() override;
    bool listening() const;

    // Asks the copy listening at socketPath to show itself; false when none answered.
    static bool askToShow(const QString& socketPath);

signals:
    void showRequested();

private:
    QLocalServer* server_;
};

// Brings a window to the front: out of the minimised state, raised and active.
void bringToFront(QWidget& window);

} // namespace ui
