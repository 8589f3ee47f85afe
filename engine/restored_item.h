#pragma once
// An item of a smaller PST with the attachments a run took out put back, as
// its restore record tells (mailstore/restore_record.h): each from its
// backup file, at its old place, with its old properties, once the file's
// content is found to be what was taken out. Notes that stood in for them go
// again; the record itself is left out.
#include <functional>
#include <memory>
#include <string>

#include "mailstore/attachment_filter.h"
#include "pst/messaging/message_source.h"
#include "pst/messaging/pst_reader.h"

namespace engine {

struct RestoreSettings {
    std::string storeFolder;      // the smaller PST's folder: backup paths are relative to it
    std::string storeName;        // the smaller PST's base name, which its own backup tree has
    std::string backups;          // a backup tree moved on its own (empty: the one beside the PST)
    std::string archivePassword;  // for encrypted archives
    mailstore::AttachmentFilter filter;  // only what it selects is put back
};

struct RestoreCounts {
    uint64_t restored = 0;      // attachments put back
    uint64_t notRestored = 0;   // attachments whose content could not be had
    uint64_t leftByFilter = 0;  // not selected by the filter: left as they are
    uint64_t byNotes = 0;       // of restored: found through a text note alone
    bool recorded = false;      // an item had a restore record
};

// The item as it is to be written; null when nothing of it changes. Each
// attachment that cannot be put back is told to refused (its name and why)
// and the note or archive in its place stays. Throws pst::FormatError when
// the record is damaged.
using RestoreRefused = std::function<void(const std::string& attachmentName, const std::string& why)>;
std::unique_ptr<pst::MessageSource> RestoredItem(pst::Message& item, const RestoreSettings& settings,
                                                 RestoreCounts& counts, const RestoreRefused& refused);

} // namespace engine
