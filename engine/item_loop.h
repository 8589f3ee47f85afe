#pragma once
// The items of one source folder: the matching folder of the new store and
// the backup folder are prepared, then every item that passes the duplicate
// filter is handed to the copy step.
#include <memory>
#include <string>

#include "engine/run_context.h"
#include "mailstore/mail_folder.h"

namespace engine {

void ProcessFolderItems(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& folder,
                        const std::string& folderPath, const std::string& classPath);
// The items that sit directly in the source's root folder go into the new
// store's root folder, with their backups in the PST's backup root.
void ProcessRootItems(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root);

} // namespace engine
