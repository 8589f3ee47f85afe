#include "ui/size_estimate.h"

#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>

#include "engine/run_plan.h"

namespace ui {

SizeEstimate::SizeEstimate(QObject* parent) : QObject(parent) {}

SizeEstimate::~SizeEstimate()
{
    for (auto& job : jobs_) job.cancel->store(true);
    for (auto& job : jobs_)
        if (job.thread.joinable()) job.thread.join();
}

void SizeEstimate::request(const QStringList& sources, const engine::ProcessingOptions& options)
{
    // Earlier requests are told to stop; only those already ended are joined,
    // so the page never waits here.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        it->cancel->store(true);
        if (it->done->load()) {
            it->thread.join();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }

    std::vector<std::string> paths;
    for (const QString& s : sources) paths.push_back(QFile::encodeName(s).toStdString());
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const quint64 generation = ++generation_;
    QPointer<SizeEstimate> self(this);
    auto done = std::make_shared<std::atomic<bool>>(false);
    Job job;
    job.cancel = cancel;
    job.done = done;
    job.thread = std::thread([self, paths, options, cancel, done, generation, this] {
        struct MarkDone {
            std::atomic<bool>& flag;
            ~MarkDone() { flag.store(true); }
        } mark{*done};
        quint64 estimated = 0, total = 0;
        for (const auto& path : paths) {
            if (cancel->load()) return;
            const engine::SourcePlan plan = engine::PlanSource(path, options, cancel.get());
            estimated += plan.estimatedSize;
            total += plan.sourceSize;
        }
        if (cancel->load()) return;
        // Delivered on the owner's thread; the destructor joins this thread
        // first, so `this` is alive when the call is queued.
        QMetaObject::invokeMethod(
            this,
            [self, estimated, total, generation] {
                if (self && generation == self->generation_) emit self->estimated(estimated, total);
            },
            Qt::QueuedConnection);
    });
    jobs_.push_back(std::move(job));
}

QString SizeEstimate::remainText(quint64 estimated, quint64 sourceBytes)
{
    auto shortSize = [](quint64 bytes) {
        const double b = static_cast<double>(bytes);
        if (bytes >= (1ULL << 30)) return QStringLiteral("%1 GB").arg(b / (1ULL << 30), 0, 'f', 1);
        if (bytes >= (1ULL << 20)) return QStringLiteral("%1 MB").arg(b / (1ULL << 20), 0, 'f', 1);
        return QStringLiteral("%1 KB").arg(b / 1024, 0, 'f', 1);
    };
    return QStringLiteral("About %1 of %2 would remain").arg(shortSize(estimated), shortSize(sourceBytes));
}

} // namespace ui
