/*
 * Estimates how large a PST would be if it were finished at its present point, with or without one
 * more message. A message is walked recursively into a layout model, which gathers its data while
 * the cells for its folder row are summed apart. The gauge keeps those row sums per folder, and
 * each estimate adds the closing structures (store, name map, folder tables) to a fresh model. An
 * estimate records nothing: the caller registers folders with addFolder, then passes the returned
 * row to itemAdded once the item is really in.
 */
#include "engine/part_size_gauge.h"

#include <algorithm>
#include <exception>

#include "pst/messaging/property_access.h"
#include "pst/messaging/property_rules.h"
#include "pst/messaging/tags.h"

namespace engine {
namespace {

// Messages at depths 0 to 31 have their embedded messages followed, so the deepest one counted is
// at depth 32 and the recursion stays bounded.
constexpr int kMaxEmbeddedDepth = 32;
constexpr uint64_t kRecipientColumns = 12;
constexpr uint64_t kAttachmentColumns = 6;
constexpr uint64_t kNameMapBuckets = 251;

// Tallies one object's properties; row is null for attachments and embedded messages, which have
// no row in a folder's contents table.
void addObjectProperties(pst::FileLayoutModel& model, pst::ObjectTally& tally, const pst::PropertyList& props, RowCells* row)
{
    for (const pst::Property& p : props) {
        // Object values are left out except attachment data, which is counted as a data tree in a
        // subnode.
        if (p.type() == pst::PropType::Object && p.tag != pst::Tag::AttachDataObject) continue;
        const uint64_t size = p.size();
        if (p.tag == pst::Tag::AttachDataObject) {
            model.addDataTree(size);
            tally.record();
            ++tally.subnodes;
            continue;
        }
        pst::tallyProperty(model, tally, p.type(), size);
        // Only variable-size values are summed as cells, and one above the heap limit adds nothing
        // to the row.
        if (row && pst::isContentsColumn(p.tag) && !pst::fixedTypeSize(p.type()) && size <= pst::kMaxHeapValue) {
            row->bytes += size;
            ++row->count;
        }
    }
}

void addMessage(pst::FileLayoutModel& model, pst::MessageSource& message, RowCells* row, int depth)
{
    pst::ObjectTally tally;
    pst::PropertyList props;
    try {
        // If this throws, props stays empty and every writer-set default below is counted instead.
        props = message.properties();
    } catch (const std::exception&) {
    }
    addObjectProperties(model, tally, props, row);
    // What the writer sets where the message has none.
    for (const pst::WriterSetProperty& set : pst::kSetOnEveryMessage)
        if (!pst::findProperty(props, set.tag)) pst::tallyProperty(model, tally, pst::tagType(set.tag), set.defaultBytes);
    uint64_t recipientCells = 0, recipientCellCount = 0, recipientColumns = kRecipientColumns, recipientRows = 0;
    try {
        for (const pst::PropertyList& r : message.recipients()) {
            ++recipientRows;
            // The widest recipient sets the width for all rows: one with 15 properties raises it
            // from 12 to 15.
            recipientColumns = std::max<uint64_t>(recipientColumns, r.size());
            for (const pst::Property& p : r) {
                if (pst::fixedTypeSize(p.type())) continue;
                recipientCells += p.size();
                ++recipientCellCount;
            }
        }
    } catch (const std::exception&) {
    }
    pst::addTable(model, tally, recipientColumns, recipientRows, recipientCells, recipientCellCount);
    size_t count = 0;
    try {
        count = message.attachmentCount();
    } catch (const std::exception&) {
    }
    uint64_t attachmentCells = 0;
    for (size_t i = 0; i < count; ++i) {
        pst::ObjectTally attachment;
        try {
            auto source = message.attachment(i);
            if (!source) continue;
            const pst::PropertyList attachmentProps = source->properties();
            addObjectProperties(model, attachment, attachmentProps, nullptr);
            for (const pst::Property& p : attachmentProps)
                if (p.tag == pst::Tag::AttachLongFilename || p.tag == pst::Tag::DisplayName) attachmentCells += p.size();
            if (depth < kMaxEmbeddedDepth)
                if (auto embedded = source->embeddedMessage()) {
                    addMessage(model, *embedded, nullptr, depth + 1);
                    attachment.record();
                    ++attachment.subnodes;
                }
        } catch (const std::exception&) {
            // The writer puts a short note in its place, or leaves the item out.
        }
        // Outside the try, so an attachment that threw midway still counts as an object, with what
        // was tallied before the failure; a null one was skipped above.
        attachment.record();  // the attachment size the writer sets
        pst::finishObject(model, attachment);
        ++tally.subnodes;
    }
    if (count) pst::addTable(model, tally, kAttachmentColumns, count, attachmentCells, count);
    pst::finishObject(model, tally);
    // An embedded message hangs below its attachment as a subnode, so only the outermost one takes
    // a node.
    if (depth == 0) model.addNode();
}

} // namespace

void AddWrittenMessage(pst::FileLayoutModel& model, pst::MessageSource& message, RowCells& row)
{
    addMessage(model, message, &row, 0);
}

void AddNameMap(pst::FileLayoutModel& model, const pst::NameTable& names)
{
    uint64_t entries = 0, strings = 0;
    for (const auto& [id, name] : names.names) {
        entries += 8;
        // A 4-byte length, then two bytes per unit padded to a multiple of 4: size 5 gives 10,
        // padded to 12, so 16 in all.
        if (name.isString) strings += 4 + (2 * name.name.size() + 3) / 4 * 4;
    }
    pst::ObjectTally tally;
    pst::tallyProperty(model, tally, pst::PropType::Binary, 16 * names.guids.size());
    pst::tallyProperty(model, tally, pst::PropType::Binary, entries);
    pst::tallyProperty(model, tally, pst::PropType::Binary, strings);
    // Every bucket holds 8 bytes of each name hashed to it.
    for (uint64_t b = 0; b < kNameMapBuckets; ++b) tally.record();
    // The same total again, this time as the contents of the buckets, however the names spread
    // over them.
    pst::tallyProperty(model, tally, pst::PropType::Binary, entries);
    pst::finishObject(model, tally);
}

size_t PartSizeGauge::addFolder()
{
    folders_.emplace_back();
    return folders_.size() - 1;
}

// With a null message this is the size if closed now, and row receives zeros. The model resumes
// from soFar and folders_ is copied, so repeated calls do not add up.
uint64_t PartSizeGauge::sizeWith(const mailstore::NewFileTally& soFar, pst::MessageSource* message,
                                 size_t folder, size_t newFolders, RowCells* row) const
{
    pst::FileLayoutModel model = pst::FileLayoutModel::resumedAt(soFar.end, soFar.blocks, soFar.nodes);
    RowCells added;
    if (message) AddWrittenMessage(model, *message, added);
    model.addEmptyStore();
    AddNameMap(model, names_);
    std::vector<FolderRows> folders = folders_;
    folders.resize(folders_.size() + newFolders);
    // New folders go at the end and the item falls in the last, whatever folder was passed: 3
    // known and 2 new give index 4.
    if (newFolders) folder = folders.size() - 1;
    for (size_t i = 0; i < folders.size(); ++i) {
        const FolderRows& f = folders[i];
        const bool withItem = message && i == folder;
        model.addNode(pst::FileLayoutModel::kFolderNodes);
        model.addFolderTables(f.rows + (withItem ? 1 : 0), f.cells.bytes + (withItem ? added.bytes : 0),
                              f.cells.count + (withItem ? added.count : 0));
    }
    if (row) *row = added;
    return model.fileSize();
}

// The row must be the one sizeWith returned for this item; an unknown folder index is ignored.
void PartSizeGauge::itemAdded(const RowCells& row, size_t folder)
{
    if (folder >= folders_.size()) return;
    FolderRows& f = folders_[folder];
    ++f.rows;
    f.cells.bytes += row.bytes;
    f.cells.count += row.count;
}

} // namespace engine
