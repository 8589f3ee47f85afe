#pragma once
// How large one part of a split new file will be once finished: the layout
// the writer has placed so far, continued with what it writes at the end
// (the store's fixed nodes, every folder's object and tables, the name map,
// the B-trees), by the writer's own size model. A part ends before an item
// would make this pass the part size.
#include <cstdint>
#include <vector>

#include "pst/messaging/file_layout_model.h"
#include "mailstore/mail_folder.h"
#include "pst/ltp/property.h"
#include "pst/messaging/message_source.h"

namespace engine {

// What one message adds to its folder's contents table row.
struct RowCells {
    uint64_t bytes = 0;
    uint64_t count = 0;
};

// Adds a message, as the writer writes it, to model: its properties, its
// recipient and attachment tables, each attachment with its content, and
// embedded messages within them. Parts that cannot be read count as empty
// (the writer leaves them out or writes a note in their place).
void AddWrittenMessage(pst::FileLayoutModel& model, pst::MessageSource& message, RowCells& row);

// The bytes the name map of a store with these named properties takes.
void AddNameMap(pst::FileLayoutModel& model, const pst::NameTable& names);

class PartSizeGauge {
public:
    explicit PartSizeGauge(pst::NameTable names) : names_(std::move(names)) {}
    // A folder made in the part; gives its number for itemAdded and sizeWith.
    size_t addFolder();
    // The part's size once finished, the writer having written soFar, were
    // message now added to folder (null: nothing more added), after
    // newFolders folders are made for it (then it goes into the last of
    // them); row, when given, receives what the message adds to its
    // folder's table.
    uint64_t sizeWith(const mailstore::NewFileTally& soFar, pst::MessageSource* message, size_t folder,
                      size_t newFolders = 0, RowCells* row = nullptr) const;
    // A message was written into folder: its row (as sizeWith gave it) counts from now on.
    void itemAdded(const RowCells& row, size_t folder);

private:
    struct FolderRows {
        uint64_t rows = 0;
        RowCells cells;
    };
    pst::NameTable names_;
    std::vector<FolderRows> folders_;
};

} // namespace engine
