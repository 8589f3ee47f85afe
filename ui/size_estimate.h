#pragma once
// Works out in the background how large the new PST files of the listed
// sources would be with the page's options, so the page never waits. A new
// request cancels the one in hand; results arrive on the owner's thread.
#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/processing_options.h"

namespace ui {

class SizeEstimate : public QObject {
    Q_OBJECT
public:
    explicit SizeEstimate(QObject* parent = nullptr);
    ~SizeEstimate() override;  // cancels and waits for the workers

    // Starts an estimate for these sources and options; the one in hand is cancelled.
    void request(const QStringList& sources, const engine::ProcessingOptions& options);
    // "About 1.2 GB of 3.4 GB would remain"
    static QString remainText(quint64 estimated, quint64 sourceBytes);

signals:
    // The latest request is done: bytes expected in the new files, and the sources' bytes.
    void estimated(quint64 estimatedBytes, quint64 sourceBytes);

private:
    struct Job {
        std::shared_ptr<std::atomic<bool>> cancel;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::vector<Job> jobs_;
    quint64 generation_ = 0;
};

} // namespace ui
