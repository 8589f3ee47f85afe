#include "ui/size_estimate.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>

#include "engine/run_plan.h"
#include "pst/io/quiet_thread.h"
#include "ui/pst_size_text.h"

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
    pending_ = true;
    QPointer<SizeEstimate> self(this);
    auto done = std::make_shared<std::atomic<bool>>(false);
    Job job;
    job.cancel = cancel;
    job.done = done;
    job.thread = pst::QuietThread([self, paths, options, cancel, done, generation, this] {
        struct MarkDone {
            std::atomic<bool>& flag;
            ~MarkDone() { flag.store(true); }
        } mark{*done};
        EstimateFigures figures;
        const bool backups = options.backupAttachments != 0;
        for (const auto& path : paths) {
            if (cancel->load()) return;
            const engine::SourcePlan plan = engine::PlanSource(path, options, cancel.get());
            if (!plan.opened) {
                // Named, not counted as an empty file.
                figures.unreadable << QFileInfo(QFile::decodeName(path.c_str())).fileName() + QStringLiteral(": ")
                                          + QString::fromStdString(plan.error);
                continue;
            }
            ++figures.sourcesRead;
            figures.estimatedBytes += plan.estimatedSize;
            figures.sourceBytes += plan.sourceSize;
            if (backups) figures.backupBytes += plan.totals.bytesTreated;
        }
        if (cancel->load()) return;
        // Delivered on the owner's thread; the destructor joins this thread
        // first, so `this` is alive when the call is queued.
        QMetaObject::invokeMethod(
            this,
            [self, figures, generation] {
                if (!self || generation != self->generation_) return;
                self->pending_ = false;
                self->figures_ = figures;
                emit self->estimated(figures);
            },
            Qt::QueuedConnection);
    });
    jobs_.push_back(std::move(job));
}

void SizeEstimate::forget()
{
    ++generation_;
    pending_ = false;
    figures_ = {};
}

QString SizeEstimate::remainText(quint64 estimated, quint64 sourceBytes)
{
    return QStringLiteral("About %1 of %2 would remain").arg(SizeText(estimated), SizeText(sourceBytes));
}

namespace {

QString withUnreadable(const EstimateFigures& figures, const QString& cannot)
{
    if (figures.sourcesRead == 0)
        return cannot;
    return SizeEstimate::remainText(figures.estimatedBytes, figures.sourceBytes) + QStringLiteral("; ") + cannot;
}

} // namespace

QString SizeEstimate::figuresText(const EstimateFigures& figures)
{
    if (figures.unreadable.isEmpty())
        return remainText(figures.estimatedBytes, figures.sourceBytes);
    QStringList names;
    for (const QString& each : figures.unreadable)
        names << each.section(QStringLiteral(": "), 0, 0);
    return withUnreadable(figures, names.join(QStringLiteral(", ")) + QStringLiteral(" cannot be read"));
}

QString SizeEstimate::countedFiguresText(const EstimateFigures& figures)
{
    const qsizetype count = figures.unreadable.size();
    if (count == 0)
        return remainText(figures.estimatedBytes, figures.sourceBytes);
    return withUnreadable(figures, count == 1 ? QStringLiteral("1 file unreadable")
                                              : QStringLiteral("%1 files unreadable").arg(count));
}

} // namespace ui
