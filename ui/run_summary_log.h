#pragma once
// The end of a run on the status page: one black block per source in the
// log, and the address of the target folder that the final message offers
// to open.
#include <QString>
#include <QUrl>

#include "engine/source_summary.h"

namespace engine {
struct RestoreSummary;
}

namespace ui {

class CDlgStatusPage;

// Appends, after an empty line each, the summary block of every source.
void AppendSummaryBlocks(CDlgStatusPage& page, const engine::RunSummary& summary);
// The same for every file of a restore.
void AppendRestoreBlocks(CDlgStatusPage& page, const engine::RestoreSummary& summary);

// The target folder (as the options hold it, in the file system's encoding)
// as a file address for the desktop's file manager.
QUrl TargetFolderUrl(const std::string& targetFolder);

inline const QString kOpenTargetFolder = QStringLiteral("Open Target Folder");

} // namespace ui
