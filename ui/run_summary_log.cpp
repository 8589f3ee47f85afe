#include "ui/run_summary_log.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>

#include "engine/summary_text.h"
#include "ui/status_page.h"

namespace ui {

void AppendSummaryBlocks(CDlgStatusPage& page, const engine::RunSummary& summary)
{
    const QColor black(0, 0, 0);
    for (const auto& source : summary.sources) {
        const QString newFile = QFile::decodeName(QByteArray::fromStdString(source.destinationPath));
        const bool newFileExists = !source.destinationPath.empty() && QFileInfo(newFile).isFile();
        bool first = true;
        for (const auto& line : engine::text::SourceSummaryLines(source, newFileExists)) {
            // The leading carriage return sets the block off by an empty line.
            page.AppendLogLine((first ? QStringLiteral("\r") : QString()) + QString::fromStdString(line), black);
            first = false;
        }
    }
}

QUrl TargetFolderUrl(const std::string& targetFolder)
{
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(targetFolder)));
}

} // namespace ui
