#pragma once
// An item of a smaller PST with the attachments a run took out put back, as
// its restore record tells (mailstore/restore_record.h): each from its
// backup file, at its old place, with its old properties, once the file's
// content is found to be what was taken out. Notes that stood in for them go
// again; the record itself is left out.
#include <functional>
#include <memory>
#include <string>

#include "pst/messaging/message_source.h"
#include "pst/messaging/pst_reader.h"

namespace engine {

struct RestorePlaces {
    std::string storeFolder;  // the smaller PST's folder: backup paths are relative to it
    std::string backups;      // a backup tree moved on its own (empty: the one beside the PST)
};

struct RestoreCounts {
    size_t restored = 0;     // attachments put back
    size_t notRestored = 0;  // attachments whose content could not be had
};

// The item as it is to be written; null when its record asks for nothing.
// Each attachment that cannot be put back is told to refused (its name and
// why) and the note or archive in its place stays. Throws pst::FormatError
// when the record is damaged.
std::unique_ptr<pst::MessageSource> RestoredItem(pst::Message& item, const RestorePlaces& places, RestoreCounts& counts,
                                                 const std::function<void(const std::string& what)>& refused);

} // namespace engine
