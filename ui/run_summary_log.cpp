#include "ui/run_summary_log.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>

#include "engine/restore_run.h"
#include "engine/summary_text.h"
#include "ui/status_page.h"

namespace ui {

namespace {

void appendBlock(CDlgStatusPage& page, const std::vector<std::string>& lines)
{
    const QColor black(0, 0, 0);
    bool first = true;
    for (const std::string& line : lines) {
        // The leading carriage return sets the block off by an empty line.
        page.AppendLogLine((first ? QStringLiteral("\r") : QString()) + QString::fromStdString(line), black);
        first = false;
    }
}

} // namespace

void AppendSummaryBlocks(CDlgStatusPage& page, const engine::RunSummary& summary)
{
    for (const auto& source : summary.sources) {
        const QString newFile = QFile::decodeName(QByteArray::fromStdString(source.destinationPath));
        const bool newFileExists = !source.destinationPath.empty() && QFileInfo(newFile).isFile();
        appendBlock(page, engine::text::SourceSummaryLines(source, newFileExists));
    }
}

void AppendRestoreBlocks(CDlgStatusPage& page, const engine::RestoreSummary& summary)
{
    for (const engine::RestoredFile& file : summary.files)
        appendBlock(page, engine::text::RestoreSummaryLines(file));
}

QUrl TargetFolderUrl(const std::string& targetFolder)
{
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(targetFolder)));
}

} // namespace ui
