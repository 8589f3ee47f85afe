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

// What an estimate found for the listed sources.
struct EstimateFigures {
    quint64 estimatedBytes = 0;  // the new PST files of the sources that could be read
    quint64 backupBytes = 0;     // attachments the run would save as files, when it backs them up
    quint64 sourceBytes = 0;     // the sources that could be read
    int sourcesRead = 0;
    QStringList unreadable;      // "name: why" for each source that could not be read
};

class SizeEstimate : public QObject {
    Q_OBJECT
public:
    explicit SizeEstimate(QObject* parent = nullptr);
    ~SizeEstimate() override;  // cancels and waits for the workers

    // Starts an estimate for these sources and options; the one in hand is cancelled.
    void request(const QStringList& sources, const engine::ProcessingOptions& options);
    // Drops the figures and any answer still to come: what they were for has changed.
    void forget();
    // The latest request has not been answered yet.
    bool pending() const { return pending_; }
    // The answer to the latest request, once it is not pending.
    const EstimateFigures& figures() const { return figures_; }
    // "About 1.2 GiB of 3.4 GiB would remain"
    static QString remainText(quint64 estimated, quint64 sourceBytes);
    // The whole text for the options page: the figure, and the sources it
    // leaves out because they could not be read.
    static QString figuresText(const EstimateFigures& figures);
    // The same with the unreadable sources counted rather than named, for a
    // line too short to name them.
    static QString countedFiguresText(const EstimateFigures& figures);

signals:
    // The latest request is done.
    void estimated(const ui::EstimateFigures& figures);

private:
    struct Job {
        std::shared_ptr<std::atomic<bool>> cancel;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::vector<Job> jobs_;
    quint64 generation_ = 0;
    bool pending_ = false;
    EstimateFigures figures_;
};

} // namespace ui
