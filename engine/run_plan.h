#pragma once
// What a run with given options would do to each source, worked out by reading
// the sources only: items copied and left out, attachments treated and kept,
// and an estimate of each new PST file's size.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/processing_options.h"

namespace engine {

struct PlanCounts {
    uint64_t itemsCopied = 0;
    uint64_t duplicatesLeftOut = 0;
    uint64_t deletedItemsLeftOut = 0;  // items of a left-out Deleted Items folder tree
    uint64_t junkLeftOut = 0;          // items of a left-out Junk E-mail folder tree
    uint64_t foldersLeftOut = 0;       // items of the folder trees left out by name
    uint64_t itemsUnreadable = 0;
    uint64_t attachmentsTreated = 0;
    uint64_t attachmentsKept = 0;
    uint64_t bytesTreated = 0;  // content bytes of the treated attachments
    uint64_t bytesKept = 0;     // content bytes of the kept ones
    void add(const PlanCounts& other);
};

struct FolderPlan {
    std::string path;  // shown path, "/" between names; "" for items at the top of the store
    PlanCounts counts;
};

// One part of a split new file.
struct PartPlan {
    std::string fileName;        // "box (2).pst", "box 2019.pst": the source's name with the part's mark
    uint64_t estimatedSize = 0;  // bytes it is expected to take
    uint64_t items = 0;
    bool oversized = false;      // one item larger than the part size, alone
};

struct SourcePlan {
    std::string path;
    bool opened = false;
    std::string error;            // why it could not be read
    uint64_t sourceSize = 0;      // bytes of the source file
    uint64_t estimatedSize = 0;   // bytes the new PST file is expected to take (with a split, its parts together)
    std::vector<PartPlan> parts;  // with a split: each part, in the order the run makes them
    std::vector<FolderPlan> folders;
    PlanCounts totals;
};

// Plans one source. cancel (may be null) is looked at before each item; a
// cancelled plan comes back incomplete.
SourcePlan PlanSource(const std::string& path, const ProcessingOptions& options,
                      const std::atomic<bool>* cancel = nullptr);

} // namespace engine
