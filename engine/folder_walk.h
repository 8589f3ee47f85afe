#pragma once
// The walk over the folders of an open source store, depth first in stored
// order, each folder's items before its sub-folders. Each source folder
// becomes a folder of its own in the new store, made below the folder its
// parent became (whatever its name, and however many siblings share it),
// with a backup folder of its own below its parent's.
#include <memory>

#include "engine/run_context.h"
#include "mailstore/mail_folder.h"

namespace engine {

// Walks the top-level folders below root (the store's IPM subtree), checking
// for a stop request before each one.
void WalkTopLevelFolders(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root);
// The items the walk will come to: those at the top of the store and in every
// folder it does not leave out. Folders that cannot be read count nothing here;
// the walk tells about them.
uint64_t CountItemsToWalk(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root);

} // namespace engine
