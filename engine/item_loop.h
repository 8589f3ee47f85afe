#pragma once
// The items of one source folder: every item that passes the duplicate
// filter is handed to the copy step, to be copied into the folder made for
// it in the new store, with its backups in its backup folder.
#include <memory>
#include <string>

#include "attachments/backup_tree.h"
#include "engine/run_context.h"
#include "mailstore/mail_folder.h"

namespace engine {

// destination: null when it could not be made (its items then fail).
void ProcessFolderItems(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& folder,
                        std::shared_ptr<mailstore::MailFolder> destination,
                        attachments::BackupLevel& backup, const std::string& shownPath);
// The items that sit directly in the source's root folder go into the new
// store's root folder, with their backups in the PST's backup root.
void ProcessRootItems(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root);

} // namespace engine
