#include "engine/run_plan.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <zlib.h>

#include "attachments/attachment_selection.h"
#include "attachments/text_note.h"
#include "engine/duplicate_filter.h"
#include "pst/messaging/file_layout_model.h"
#include "mailstore/folder_tag_path.h"
#include "mailstore/restore_record.h"
#include "mailstore/run_rules.h"
#include "mailstore/store_session.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/property_rules.h"

namespace engine {
namespace {

constexpr uint64_t kDeflateSample = 16 * 1024;  // deflate works in a 32 KB window, so a start predicts the rest

// The compressed share of a treated attachment, from deflating its first bytes.
double deflateRatio(pst::Attachment& attachment)
{
    std::shared_ptr<pst::ByteSource> data;
    try {
        data = attachment.data();
    } catch (const std::exception&) {
        return 1.0;
    }
    if (!data || data->size() == 0) return 1.0;
    pst::Bytes in(static_cast<size_t>(std::min<uint64_t>(data->size(), kDeflateSample)));
    size_t got = 0;
    try {
        while (got < in.size()) {
            const size_t n = data->read(got, std::span<uint8_t>(in.data() + got, in.size() - got));
            if (n == 0) break;
            got += n;
        }
    } catch (const std::exception&) {
    }
    if (got == 0) return 1.0;
    uLongf outSize = compressBound(static_cast<uLong>(got));
    pst::Bytes out(outSize);
    if (compress2(out.data(), &outSize, in.data(), static_cast<uLong>(got), 8) != Z_OK) return 1.0;
    const double ratio = static_cast<double>(outSize > 6 ? outSize - 6 : outSize) / static_cast<double>(got);
    return std::min(1.0, ratio);  // stored when deflate does not help
}

// The deflated bytes of an embedded message saved as a message file: its
// attachments compress as their data does, the rest (properties, streams and
// sector padding) compresses well.
uint64_t embeddedArchiveBytes(pst::Message& message, int depth)
{
    constexpr double kMessageFileRatio = 0.45;
    uint64_t attachmentBytes = 0, compressed = 0;
    const size_t count = message.attachmentCount();
    for (size_t i = 0; i < count && depth < 32; ++i) {
        try {
            auto attachment = message.openAttachment(i);
            if (!attachment) continue;
            const uint64_t size = mailstore::AttachmentContentSize(*attachment);
            attachmentBytes += size;
            if (attachment->method() == pst::AttachMethod::EmbeddedMessage) {
                if (auto inner = attachment->openEmbeddedMessage()) compressed += embeddedArchiveBytes(*inner, depth + 1);
            } else {
                compressed += static_cast<uint64_t>(static_cast<double>(size) * deflateRatio(*attachment));
            }
        } catch (const std::exception&) {
        }
    }
    const uint64_t total = message.messageSize().value_or(0);
    const uint64_t rest = total > attachmentBytes ? total - attachmentBytes : 0;
    return compressed + static_cast<uint64_t>(static_cast<double>(rest) * kMessageFileRatio);
}

class PlanWalker {
public:
    PlanWalker(const ProcessingOptions& options, const mailstore::StoreSession& session, const std::atomic<bool>* cancel)
        : options_(options), mode_(AttachmentModeOf(options)), rules_(FolderExclusionsOf(options), session),
          cancel_(cancel), duplicates_(options.excludeDuplicates != 0)
    {
        model_.addEmptyStore();
    }

    bool cancelled() const { return cancel_ && cancel_->load(); }

    // Walks a folder (the root first, with an empty path) as the run does:
    // the same folders are left out, by the same rules, with their trees.
    void walkFolder(mailstore::MailFolder& folder, const std::string& tagPath, SourcePlan& plan,
                    mailstore::LeftOutAs leftOutAs)
    {
        if (!seen_.insert(folder.FolderId()).second || depth_ >= mailstore::kMaxFolderDepth) return;
        const bool leftOut = leftOutAs != mailstore::LeftOutAs::Kept;
        const bool isRoot = depth_ == 0;
        const FolderLevel level(folderChain_, nextFolder_++);
        FolderPlan entry;
        entry.path = mailstore::ReplaceFolderTags(tagPath, "/");
        uint64_t rowCells = 0, rowCellCount = 0;
        if (!leftOut) model_.addNode(pst::FileLayoutModel::kFolderNodes);
        int32_t count = 0;
        try {
            count = folder.ItemCount();
        } catch (const std::exception&) {
        }
        if (!leftOut) duplicates_.clear();
        for (int32_t i = 1; i <= count && !cancelled(); ++i) {
            if (leftOut) {
                ++leftOutCount(entry.counts, leftOutAs);
                continue;
            }
            planItem(folder, i, entry.counts, rowCells, rowCellCount);
        }
        if (!leftOut && !isRoot) folderTables_.push_back({entry.counts.itemsCopied, rowCells, rowCellCount});
        if (!isRoot || count > 0) plan.folders.push_back(entry);
        int32_t subfolders = 0;
        try {
            subfolders = folder.SubfolderCount();
        } catch (const std::exception&) {
        }
        for (int32_t i = 1; i <= subfolders && !cancelled(); ++i) {
            std::shared_ptr<mailstore::MailFolder> child;
            std::string name;
            try {
                child = folder.Subfolder(i);
                name = child->FolderName();
            } catch (const std::exception&) {
                if (!child) continue;
            }
            const std::string childPath = mailstore::AppendPathSegment(tagPath, name);
            const mailstore::LeftOutAs childLeftOut =
                leftOut ? leftOutAs : rules_.leftOut(child->FolderId(), name, mailstore::ShownPath(childPath), isRoot);
            ++depth_;
            walkFolder(*child, childPath, plan, childLeftOut);
            --depth_;
        }
    }

    // With a split: every part, in the order the run would make them.
    std::vector<PartPlan> finishParts(const std::string& sourcePath)
    {
        while (!openParts_.empty()) closePart(openParts_.begin());
        const std::filesystem::path name = std::filesystem::path(sourcePath).filename();
        const std::string base = name.stem().string();
        const std::string ext = name.has_extension() ? name.extension().string() : std::string(".pst");
        for (PartPlan& p : parts_) p.fileName = base + p.fileName + ext;
        return parts_;
    }

    uint64_t finish()
    {
        // The writer writes the folders' objects and tables when it finishes.
        for (const auto& t : folderTables_) model_.addFolderTables(t.rows, t.cellBytes, t.cellCount);
        return model_.fileSize();
    }

private:
    struct FolderTable {
        uint64_t rows, cellBytes, cellCount;
    };
    // The folders of the walk from the top down to the one being walked, by number.
    class FolderLevel {
    public:
        FolderLevel(std::vector<size_t>& chain, size_t folder) : chain_(chain) { chain_.push_back(folder); }
        ~FolderLevel() { chain_.pop_back(); }
        FolderLevel(const FolderLevel&) = delete;
        FolderLevel& operator=(const FolderLevel&) = delete;

    private:
        std::vector<size_t>& chain_;
    };
    // A part being filled: its layout so far and the folders it holds, with
    // the rows of each (a folder is in a part with every folder above it).
    struct PartModel {
        pst::FileLayoutModel model;
        std::map<size_t, FolderTable> folders;
        uint64_t items = 0;
        bool oversized = false;
    };

    PartModel& openPart(const mailstore::PartKey& key)
    {
        auto it = openParts_.find(key);
        if (it != openParts_.end()) return it->second;
        PartModel& part = openParts_[key];
        part.model.addEmptyStore();
        return part;
    }

    // The part's size once finished, with the rows it holds (and row, when
    // given, in the folder being walked, its message laid out in withRow).
    uint64_t finishedSize(const PartModel& part, const FolderTable* row, const pst::FileLayoutModel* withRow = nullptr) const
    {
        pst::FileLayoutModel model = withRow ? *withRow : part.model;
        std::map<size_t, FolderTable> folders = part.folders;
        if (row)
            for (size_t f : folderChain_) {
                FolderTable& t = folders.try_emplace(f, FolderTable{0, 0, 0}).first->second;
                if (f != folderChain_.back()) continue;
                t.rows += row->rows;
                t.cellBytes += row->cellBytes;
                t.cellCount += row->cellCount;
            }
        for (const auto& [f, t] : folders) {
            model.addNode(pst::FileLayoutModel::kFolderNodes);
            model.addFolderTables(t.rows, t.cellBytes, t.cellCount);
        }
        return model.fileSize();
    }

    void closePart(std::map<mailstore::PartKey, PartModel>::iterator it)
    {
        const mailstore::SplitRule& rule = options_.split;
        unsigned& number = partNumbers_.try_emplace(it->first, 1).first->second;
        parts_.push_back({mailstore::PartNameMark(rule, it->first, number++), finishedSize(it->second, nullptr),
                          it->second.items, it->second.oversized});
        openParts_.erase(it);
    }

    // The item in the part of its key, as the run would place it: a part
    // ends before an item would take it past the size; an item larger than
    // that has a part of its own.
    void addToPart(mailstore::MailItem& item, std::optional<int64_t> filterTime, PlanCounts& counts)
    {
        const mailstore::SplitRule& rule = options_.split;
        const mailstore::PartKey key = mailstore::PartKeyOf(rule, item.ItemTime());
        PartModel* part = &openPart(key);
        const pst::FileLayoutModel outside = model_;
        auto place = [&](PlanCounts& into) {
            model_ = part->model;
            FolderTable row{1, 0, 0};
            addMessage(item.message(), filterTime, &into, 0, row.cellBytes, row.cellCount);
            return row;
        };
        FolderTable row = place(counts);
        uint64_t size = finishedSize(*part, &row, &model_);
        if (rule.maxPartBytes && size > rule.maxPartBytes && part->items > 0) {
            closePart(openParts_.find(key));
            part = &openPart(key);
            PlanCounts again;  // counted once, above
            row = place(again);
            size = finishedSize(*part, &row, &model_);
        }
        part->model = model_;
        model_ = outside;
        for (size_t f : folderChain_) part->folders.try_emplace(f, FolderTable{0, 0, 0});
        FolderTable& t = part->folders[folderChain_.back()];
        t.rows += 1;
        t.cellBytes += row.cellBytes;
        t.cellCount += row.cellCount;
        ++part->items;
        if (rule.maxPartBytes && size > rule.maxPartBytes) {
            part->oversized = true;
            closePart(openParts_.find(key));
        }
    }

    static uint64_t& leftOutCount(PlanCounts& counts, mailstore::LeftOutAs as)
    {
        switch (as) {
        case mailstore::LeftOutAs::DeletedItems:
            return counts.deletedItemsLeftOut;
        case mailstore::LeftOutAs::JunkEmail:
            return counts.junkLeftOut;
        default:
            return counts.foldersLeftOut;
        }
    }

    void planItem(mailstore::MailFolder& folder, int32_t index, PlanCounts& counts, uint64_t& rowCells,
                  uint64_t& rowCellCount)
    {
        std::unique_ptr<mailstore::MailItem> item;
        try {
            item = folder.Item(index);
        } catch (const std::exception&) {
            ++counts.itemsUnreadable;
            return;
        }
        // Items are planned one at a time, so an earlier item with the same id is always done.
        const std::string id = item ? duplicates_.MessageIdOf(*item) : std::string();
        if (!item || duplicates_.meet(id) == DuplicateFilter::Verdict::Duplicate) {
            ++counts.duplicatesLeftOut;
            return;
        }
        bool planned = false;
        try {
            std::optional<int64_t> itemTime;
            if (options_.attachmentFilter.olderThan) itemTime = item->ItemTime();
            PlanCounts itemCounts;
            if (options_.split.active()) addToPart(*item, itemTime, itemCounts);
            else addMessage(item->message(), itemTime, &itemCounts, 0, rowCells, rowCellCount);
            ++itemCounts.itemsCopied;
            counts.add(itemCounts);
            planned = true;
        } catch (const std::exception&) {
            ++counts.itemsUnreadable;
        }
        duplicates_.done(id, planned);
    }

    // Adds one message as the writer would lay it out. counts is null for an
    // embedded message, whose attachments travel with it untouched.
    void addMessage(pst::Message& message, std::optional<int64_t> itemTime, PlanCounts* counts, int depth,
                    uint64_t& rowCells, uint64_t& rowCellCount)
    {
        pst::ObjectTally tally;
        const pst::PropertyList properties = message.properties();
        for (const pst::Property& p : properties) {
            if (p.type() == pst::PropType::Object) continue;
            pst::tallyProperty(model_, tally, p.type(), p.size());
            if (counts && pst::isContentsColumn(p.tag) && !pst::fixedTypeSize(p.type()) && p.size() <= pst::kMaxHeapValue) {
                rowCells += p.size();
                ++rowCellCount;
            }
        }
        // What the writer sets where the source has none (the size and flags it
        // has are replaced, so they count once).
        for (const pst::WriterSetProperty& set : pst::kSetOnEveryMessage)
            if (!pst::findProperty(properties, set.tag)) pst::tallyProperty(model_, tally, pst::tagType(set.tag), set.defaultBytes);

        // Recipients: one table, every property a cell.
        uint64_t recipientCells = 0, recipientCellCount = 0, recipientColumns = 12;
        const auto recipients = message.recipients();
        for (const auto& row : recipients) {
            recipientColumns = std::max<uint64_t>(recipientColumns, row.size());
            for (const pst::Property& p : row) {
                if (!pst::fixedTypeSize(p.type())) {
                    recipientCells += p.size();
                    ++recipientCellCount;
                }
            }
        }
        pst::addTable(model_, tally, recipientColumns, recipients.size(), recipientCells, recipientCellCount);

        uint64_t attachmentRows = 0, attachmentCells = 0;
        const size_t count = message.attachmentCount();
        const uint64_t outerRecord = std::exchange(recordBytes_, 0);  // an embedded message's own
        for (size_t i = 0; i < count; ++i) {
            std::unique_ptr<pst::Attachment> attachment;
            try {
                attachment = message.openAttachment(i);
            } catch (const std::exception&) {
                continue;
            }
            if (!attachment) continue;
            if (!addAttachment(*attachment, itemTime, counts, depth, attachmentCells)) continue;
            ++attachmentRows;
            ++tally.subnodes;
        }
        if (attachmentRows) pst::addTable(model_, tally, 6, attachmentRows, attachmentCells, attachmentRows);
        if (recordBytes_) pst::tallyProperty(model_, tally, pst::PropType::Binary, 4 + recordBytes_);
        recordBytes_ = outerRecord;
        pst::finishObject(model_, tally);
        if (depth == 0) model_.addNode();
    }

    // False when the attachment leaves the copy with nothing in its place.
    // cells: what its row of the attachment table holds besides numbers (its file name).
    bool addAttachment(pst::Attachment& attachment, std::optional<int64_t> itemTime, PlanCounts* counts, int depth,
                       uint64_t& cells)
    {
        const bool treated = counts && !mailstore::IsAttachmentExempt(attachment) && selected(attachment, itemTime);
        const uint64_t size = mailstore::AttachmentContentSize(attachment);
        if (counts) {
            (treated ? counts->attachmentsTreated : counts->attachmentsKept) += 1;
            (treated ? counts->bytesTreated : counts->bytesKept) += size;
        }
        if (!treated) {
            addKeptAttachment(attachment, depth);
            cells += 2 * attachment.filename().size();
            return true;
        }
        const bool archive = mailstore::ModeArchives(mode_);
        const bool note = mailstore::ModeLeavesNote(mode_);
        const std::string name = mailstore::AttachmentTypeName(attachment);
        // What a restore needs goes into the message's restore record.
        // The backup path: the tree and mail folder (about 24 bytes) and the
        // name; in archive mode the archive's entry name instead.
        const size_t backupPath = mailstore::ModeBacksUp(mode_) ? 24 + name.size() : 0;
        recordBytes_ += mailstore::RestoreEntryBytes(attachment.properties(), backupPath, archive ? name.size() : 0);
        if (!archive && !note) return false;
        cells += 2 * (name.size() + 4);  // its name and ".txt" or ".zip"
        uint64_t content = 0;
        if (archive) {
            uint64_t compressed = 0;
            if (attachment.method() == pst::AttachMethod::EmbeddedMessage) {
                if (auto embedded = attachment.openEmbeddedMessage()) compressed = embeddedArchiveBytes(*embedded, 0);
            } else {
                compressed = static_cast<uint64_t>(static_cast<double>(size) * deflateRatio(attachment));
            }
            const uint64_t password = options_.archivePassword.empty() ? 0 : 12;
            content = compressed + 98 + 2 * (name.size() + 4) + password;
        } else {
            // The note names the backup: the target, the backup tree and mail folder (about 16 bytes), the name.
            content = attachments::TextNoteContent(options_.targetFolder + "/" + std::string(16, '-') + "/" + name).size();
        }
        pst::ObjectTally tally;
        for (int i = 0; i < 9; ++i) tally.record();
        tally.value(6 * (name.size() + 4));  // display name, file names, extension
        tally.value(16);
        pst::tallyProperty(model_, tally, pst::PropType::Binary, content);
        pst::finishObject(model_, tally);
        return true;
    }

    void addKeptAttachment(pst::Attachment& attachment, int depth)
    {
        pst::ObjectTally tally;
        for (const pst::Property& p : attachment.properties()) {
            if (p.type() == pst::PropType::Object && p.tag != pst::Tag::AttachDataObject) continue;
            if (p.tag == pst::Tag::AttachDataObject) {
                model_.addDataTree(p.size());
                tally.record();
                ++tally.subnodes;
                continue;
            }
            pst::tallyProperty(model_, tally, p.type(), p.size());
        }
        tally.record();  // the attachment size the writer sets
        if (attachment.method() == pst::AttachMethod::EmbeddedMessage && depth < 32) {
            std::unique_ptr<pst::Message> embedded;
            try {
                embedded = attachment.openEmbeddedMessage();
            } catch (const std::exception&) {
            }
            if (embedded) {
                uint64_t cells = 0, cellCount = 0;
                addMessage(*embedded, std::nullopt, nullptr, depth + 1, cells, cellCount);
                tally.record();
                ++tally.subnodes;
            }
        }
        pst::finishObject(model_, tally);
    }

    bool selected(pst::Attachment& attachment, std::optional<int64_t> itemTime)
    {
        if (!options_.attachmentFilter.active()) return true;
        return attachments::Selects(options_.attachmentFilter, attachments::FactsOf(attachment, itemTime));
    }

    const ProcessingOptions& options_;
    const mailstore::AttachmentMode mode_;
    const mailstore::FolderRules rules_;
    const std::atomic<bool>* cancel_;
    DuplicateFilter duplicates_;
    pst::FileLayoutModel model_;
    std::set<uint32_t> seen_;
    int depth_ = 0;
    uint64_t recordBytes_ = 0;  // the restore record of the message being added
    std::vector<FolderTable> folderTables_;
    std::vector<size_t> folderChain_;
    size_t nextFolder_ = 0;
    std::map<mailstore::PartKey, PartModel> openParts_;
    std::map<mailstore::PartKey, unsigned> partNumbers_;
    std::vector<PartPlan> parts_;
};

} // namespace

void PlanCounts::add(const PlanCounts& o)
{
    itemsCopied += o.itemsCopied;
    duplicatesLeftOut += o.duplicatesLeftOut;
    deletedItemsLeftOut += o.deletedItemsLeftOut;
    junkLeftOut += o.junkLeftOut;
    foldersLeftOut += o.foldersLeftOut;
    itemsUnreadable += o.itemsUnreadable;
    attachmentsTreated += o.attachmentsTreated;
    attachmentsKept += o.attachmentsKept;
    bytesTreated += o.bytesTreated;
    bytesKept += o.bytesKept;
}

SourcePlan PlanSource(const std::string& path, const ProcessingOptions& options, const std::atomic<bool>* cancel)
{
    SourcePlan plan;
    plan.path = path;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    plan.sourceSize = ec ? 0 : static_cast<uint64_t>(size);
    mailstore::StoreSession session(mailstore::StoreSession::Role::Source);
    std::string error;
    if (!session.OpenStore(path, error)) {
        plan.error = error.empty() ? std::string("Can not open PST File.") : error;
        return plan;
    }
    plan.opened = true;
    mailstore::StoreSession::FillDefaultFolderNames(session.folderContext);
    PlanWalker walker(options, session, cancel);
    if (auto root = session.RootFolder()) walker.walkFolder(*root, "", plan, mailstore::LeftOutAs::Kept);
    for (const auto& f : plan.folders) plan.totals.add(f.counts);
    if (options.split.active()) {
        plan.parts = walker.finishParts(path);
        for (const PartPlan& p : plan.parts) plan.estimatedSize += p.estimatedSize;
    } else {
        plan.estimatedSize = walker.finish();
    }
    session.Close();
    return plan;
}

} // namespace engine
