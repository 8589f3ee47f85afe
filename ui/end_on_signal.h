#pragma once
// The desktop program ended by INT, TERM or HUP (a session that closes, a
// kill from a terminal). A run still going has files on disk that must not
// outlive the program: its private temporary folder, which holds plain
// copies of attachments even when the archives get a password, and the
// hidden file of the new PST. They are removed before the program ends, as
// the command line's second Ctrl-C does. The handler only wakes the event
// loop through a pipe; the removal is done there.
#include <functional>

#include <QObject>

class QSocketNotifier;

namespace ui {

class EndOnSignal : public QObject {
    Q_OBJECT
public:
    // end: what follows the removal (by default the program ends at once
    // with engine::kExitStopped, whatever its threads are doing).
    explicit EndOnSignal(std::function<void()> end = {}, QObject* parent = nullptr);
    ~EndOnSignal() override;  // gives the signals back their defaults

private:
    void signalled();

    std::function<void()> end_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ui
