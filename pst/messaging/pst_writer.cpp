#include "pst/messaging/pst_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "pst/check/held_node_check.h"
#include "pst/io/error.h"
#include "pst/io/held_folder.h"
#include "pst/ltp/heap_builder.h"
#include "pst/ndb/data_tree_writer.h"
#include "pst/ndb/subnode_tree_writer.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/name_to_id_map.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/property_rules.h"
#include "pst/messaging/tags.h"
#include "pst/ndb/ndb_writer.h"
#include "pst/ltp/property_context.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/ltp/row_store.h"
#include "pst/ltp/table_context_writer.h"
#include "pst/messaging/node_id_plan.h"

namespace pst {
namespace {

// Nodes of a new store written under fixed ids (besides its folders); the
// last three are Outlook's own, of no documented meaning.
constexpr uint32_t kFixedNodes[] = {
    Nid::MessageStore, Nid::NameToIdMap, Nid::SearchManagementQueue, Nid::SearchActivityList,
    Nid::SearchDomainObject, Nid::HierarchyTableTemplate, Nid::ContentsTableTemplate,
    Nid::AssocContentsTableTemplate, Nid::SearchContentsTableTemplate, Nid::ReceiveFolderTable,
    Nid::OutgoingQueueTable, Nid::AttachmentTableTemplate, Nid::RecipientTableTemplate, Nid::ChangeHistoryTable,
    Nid::TombstoneTable, Nid::TombstoneDateTable, 0xC01, 0xE01, 0xE41};



std::vector<uint32_t> withExtra(const std::vector<uint32_t>& base, std::initializer_list<uint32_t> extra)
{
    std::vector<uint32_t> out = base;
    out.insert(out.end(), extra);
    return out;
}

// Strings are written as Unicode, so 8-bit string columns become Unicode ones.
uint32_t unicodeTag(uint32_t tag)
{
    uint16_t type = tagType(tag);
    if (type == PropType::String8) return makeTag(tagId(tag), PropType::Unicode);
    if (type == (PropType::String8 | PropType::MultiFlag)) return makeTag(tagId(tag), PropType::Unicode | PropType::MultiFlag);
    return tag;
}

// PidTagValidFolderMask bit of a store entry-id property.
uint32_t validFolderBit(uint16_t id)
{
    constexpr std::pair<uint32_t, uint32_t> bits[] = {
        {Tag::IpmSubtreeEntryId, 0x01}, {Tag::IpmOutboxEntryId, 0x04},  {Tag::IpmWastebasketEntryId, 0x08},
        {Tag::IpmSentMailEntryId, 0x10}, {Tag::ViewsEntryId, 0x20}, {Tag::CommonViewsEntryId, 0x40},
        {Tag::FinderEntryId, 0x80}};
    for (auto [tag, bit] : bits)
        if (propertyIdOf(tag) == id) return bit;
    return 0;
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string baseNameWithoutExtension(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

} // namespace

namespace {
// A node to keep, as the checker takes it (views of its blocks).
check::HeldNode heldNode(const RawNode& node)
{
    check::HeldNode held{node.nid, {node.blocks.begin(), node.blocks.end()}, {}};
    for (const RawNode& sub : node.subnodes) held.subnodes.push_back(heldNode(sub));
    return held;
}
} // namespace

class PstWriterImpl {
public:
    struct Folder {
        uint32_t nid = 0;
        uint32_t parent = 0;
        PropertyList props;
        std::vector<uint32_t> children;
        std::unique_ptr<RowStore> contents;
        std::unique_ptr<RowStore> assocContents;
        uint32_t unread = 0;
        TableLayout hierarchyLayout;
        TableLayout contentsLayout;
        TableLayout assocLayout;
        bool searchFolder = false;
        // A search folder added to the store: its criteria object, written
        // with its queue and contents table when the folder is written.
        std::optional<PropertyList> criteria;
    };

    PstWriterImpl(std::string path, std::shared_ptr<const HeldFolder> folder, std::string hiddenName, int fd,
                  WriterOptions opts)
        : path_(std::move(path)), folder_(std::move(folder)), hiddenName_(std::move(hiddenName)),
          tempPath_(hiddenName_.empty() ? std::string() : folder_->PathOf(hiddenName_)), fd_(fd),
          opts_(std::move(opts)),
          ndb_(fd, tempPath_.empty() ? path_ : tempPath_, opts_.crypt, opts_.spill, opts_.backgroundWrites, folder_),
          nids_(ndb_), messages_(ndb_, names_, rowVersion_), rowPool_(folder_, opts_.spill.tableRowBytesInMemory)
    {
        std::random_device rd;
        for (auto& b : recordKey_) b = static_cast<uint8_t>(rd());
        if (opts_.recordKey) recordKey_ = *opts_.recordKey;
        for (auto& b : versionGuid_) b = static_cast<uint8_t>(rd());
        if (opts_.versionGuid) versionGuid_ = *opts_.versionGuid;
        checkSkeletonNids(opts_.skeleton);
        if (opts_.displayName.empty()) opts_.displayName = baseNameWithoutExtension(path_);
        startSkeleton();
    }

    ~PstWriterImpl()
    {
        ndb_.abandon();  // its thread writes to fd_
        if (fd_ >= 0) ::close(fd_);
        if (!finished_ && !hiddenName_.empty()) ::unlinkat(folder_->fd(), hiddenName_.c_str(), 0);
    }

    Folder& folder(uint32_t nid, bool searchFolderToo = false)
    {
        auto it = folders_.find(nid);
        if (it == folders_.end() || (it->second.searchFolder && !searchFolderToo))
            throw std::invalid_argument("no folder " + hex(nid) + " in " + path_);
        return it->second;
    }

    const SkeletonNids& skeleton() const { return opts_.skeleton; }
    const std::array<uint8_t, 16>& recordKey() const { return recordKey_; }
    NodeIdPlan& nids() { return nids_; }

    Folder& addFolder(uint32_t nid, uint32_t parent, PropertyList props, const std::vector<uint32_t>& hierarchy,
                      const std::vector<uint32_t>& contents, const std::vector<uint32_t>& assoc)
    {
        Folder f;
        f.nid = nid;
        f.parent = parent;
        f.props = std::move(props);
        f.hierarchyLayout = TableLayout::fromTags(hierarchy);
        f.contentsLayout = TableLayout::fromTags(contents);
        f.assocLayout = TableLayout::fromTags(assoc);
        f.contents = std::make_unique<RowStore>(rowPool_);
        f.assocContents = std::make_unique<RowStore>(rowPool_);
        if (nid != parent) folders_.at(parent).children.push_back(nid);
        return folders_[nid] = std::move(f);
    }

    PropertyList folderProperties(const PropertyList& source)
    {
        PropertyList props;
        bool named = false;
        for (const Property& p : source) {
            if (!copiedAsIs(p.id(), Written::Folder)) continue;
            auto q = messages_.forThisFile(p);
            if (!q) continue;
            if (q->id() == propertyIdOf(Tag::DisplayName)) named = true;
            props.push_back(std::move(*q));
        }
        if (!named) props.push_back(stringProperty(Tag::DisplayName, u""));
        return props;
    }

    void setFolderProperties(uint32_t nid, const PropertyList& source)
    {
        requireOpen();
        folder(nid, true).props = folderProperties(source);
    }

    void setFolderName(uint32_t nid, const std::u16string& name)
    {
        requireOpen();
        PropertyList& props = folder(nid).props;
        std::erase_if(props, [](const Property& p) { return p.id() == propertyIdOf(Tag::DisplayName); });
        props.push_back(stringProperty(Tag::DisplayName, name));
    }

    uint32_t createFolder(uint32_t parentNid, const PropertyList& source, uint32_t wantedNid)
    {
        requireOpen();
        folder(parentNid);
        PropertyList props = folderProperties(source);
        // The folder's tables share its index.
        uint32_t nid = nids_.take(wantedNid, NidType::NormalFolder);
        addFolder(nid, parentNid, std::move(props), TableTemplates::hierarchy(), TableTemplates::contents(),
                  TableTemplates::assocContents());
        return nid;
    }

    uint32_t createSearchFolder(uint32_t parentNid, const PropertyList& source, const PropertyList& criteria,
                                uint32_t wantedNid)
    {
        requireOpen();
        folder(parentNid);
        PropertyList props = folderProperties(source);
        PropertyList kept;
        for (const Property& p : criteria)
            if (auto q = messages_.forThisFile(p)) kept.push_back(std::move(*q));
        uint32_t nid = nids_.take(wantedNid, NidType::SearchFolder);
        Folder& f = addFolder(nid, parentNid, std::move(props), TableTemplates::hierarchy(),
                              TableTemplates::contents(), TableTemplates::assocContents());
        f.searchFolder = true;
        f.criteria = std::move(kept);
        return nid;
    }

    void setHierarchyColumns(uint32_t folderNid, const PropertyList& columns)
    {
        requireOpen();
        Folder& f = folder(folderNid);
        f.hierarchyLayout = TableLayout::fromTags(tagsForThisFile(columns));
    }

    void addContentsColumns(uint32_t folderNid, const PropertyList& columns, bool associated, bool sourceSet)
    {
        requireOpen();
        Folder& f = folder(folderNid);
        TableLayout& layout = associated ? f.assocLayout : f.contentsLayout;
        const RowStore& rows = associated ? *f.assocContents : *f.contents;
        if (rows.count() != 0) throw std::logic_error("columns are added to a table before its rows");
        if (sourceSet) {
            layout = TableLayout::fromTags(tagsForThisFile(columns));
            return;
        }
        std::vector<uint32_t> tags = layout.tags();
        const size_t before = tags.size();
        for (uint32_t tag : tagsForThisFile(columns))
            if (std::none_of(tags.begin(), tags.end(), [&](uint32_t t) { return tagId(t) == tagId(tag); }))
                tags.push_back(tag);
        if (tags.size() != before) layout = TableLayout::fromTags(tags);
    }

    // A source table's columns as this file's tags, in their order (which
    // places their cells), each id once; the layout adds row id and version.
    std::vector<uint32_t> tagsForThisFile(const PropertyList& columns)
    {
        std::vector<uint32_t> tags;
        for (const Property& column : columns) {
            auto q = messages_.forThisFile(column);
            if (!q || !copiedAsIs(tagId(q->tag), Written::TableColumn)) continue;
            uint32_t tag = unicodeTag(q->tag);
            // A column of a type no program knows (damage in the source's
            // table) would make the whole table unreadable to other readers.
            if (!isKnownType(tagType(tag))) continue;
            if (std::none_of(tags.begin(), tags.end(), [&](uint32_t t) { return tagId(t) == tagId(tag); }))
                tags.push_back(tag);
        }
        return tags;
    }

    void orderSubfolders(uint32_t folderNid, const std::vector<uint32_t>& order)
    {
        requireOpen();
        std::vector<uint32_t>& children = folder(folderNid, true).children;
        std::vector<uint32_t> sorted;
        for (uint32_t nid : order)
            if (std::find(children.begin(), children.end(), nid) != children.end() &&
                std::find(sorted.begin(), sorted.end(), nid) == sorted.end())
                sorted.push_back(nid);
        for (uint32_t nid : children)
            if (std::find(sorted.begin(), sorted.end(), nid) == sorted.end()) sorted.push_back(nid);
        children = std::move(sorted);
    }

    // Before the first message: the folders made so far (the skeleton's
    // included) name their named columns and properties by the new map.
    void keepNamedProperties(const NameTable& source)
    {
        requireOpen();
        if (messagesAdded_) throw std::logic_error("named properties of " + path_ + " are kept before its first message");
        NameToIdMap kept(source);
        auto retag = [&](uint32_t tag) -> std::optional<uint32_t> {
            if (tagId(tag) < 0x8000) return tag;
            std::optional<PropertyName> name = names_.name(tagId(tag));
            std::optional<uint16_t> id = name ? kept.propertyId(*name) : std::nullopt;
            if (!id) return std::nullopt;
            return makeTag(*id, tagType(tag));
        };
        auto retagAll = [&](PropertyList& props) {
            std::erase_if(props, [&](Property& p) {
                std::optional<uint32_t> tag = retag(p.tag);
                if (tag) p.tag = *tag;
                return !tag;
            });
        };
        for (auto& [nid, f] : folders_) {
            for (TableLayout* layout : {&f.hierarchyLayout, &f.contentsLayout, &f.assocLayout}) {
                std::vector<uint32_t> tags;
                for (uint32_t tag : layout->tags())
                    if (copiedAsIs(tagId(tag), Written::TableColumn))
                        if (auto t = retag(tag)) tags.push_back(*t);
                *layout = TableLayout::fromTags(tags);
            }
            retagAll(f.props);
            if (f.criteria) retagAll(*f.criteria);
        }
        retagAll(storeExtra_);
        names_ = std::move(kept);
    }

    // Whether a source's node may take the place of the one this file would
    // write (a fixed one) or be added (an internal one of its own id).
    bool mayTakeOver(uint32_t nid, bool& fixed) const
    {
        fixed = std::find(std::begin(kFixedNodes), std::end(kFixedNodes), nid) != std::end(kFixedNodes);
        const bool ownContent = nid == Nid::MessageStore || nid == Nid::NameToIdMap || nid == Nid::SearchManagementQueue ||
                                nid == Nid::SearchActivityList || nid == Nid::SearchDomainObject;
        return !ownContent && (nid == Nid::OutgoingQueueTable || (nid & 0x1F) == NidType::Internal) && (fixed || !nids_.isUsed(nid)) &&
               !keptNodes_.count(nid) && !rebuiltTables_.count(nid);
    }

    void rebuildTable(NodeTable table)
    {
        requireOpen();
        bool fixed = false;
        if (!mayTakeOver(table.nid, fixed))
            throw std::invalid_argument("node " + hex(table.nid) + " cannot be taken over into " + path_);
        for (uint32_t tag : table.columns)
            if (tagId(tag) >= 0x8000 || !isKnownType(tagType(tag)) || tagType(tag) == PropType::Object)
                throw FormatError(ErrorCode::BadType, "column " + hex(tag) + " cannot be built again", ErrorPlace::node(table.nid));
        for (const auto& [rowId, cells] : table.rows)
            for (const Property& p : cells)
                if (p.stream) throw FormatError(ErrorCode::BadType, "a value of row " + hex(rowId) + " is a stream", ErrorPlace::node(table.nid));
        if (!fixed) nids_.markUsed(table.nid);
        rebuiltTables_[table.nid] = std::move(table);
    }

    void keepNode(RawNode node)
    {
        requireOpen();
        const uint32_t nid = node.nid;
        bool fixed = false;
        if (!mayTakeOver(nid, fixed))
            throw std::invalid_argument("node " + hex(nid) + " cannot be taken over into " + path_);
        for (const Bytes& b : node.blocks)
            if (b.empty() || b.size() > kMaxBlockData)
                throw std::invalid_argument("a block of " + std::to_string(b.size()) + " bytes in node " + hex(nid));
        // What it holds is written as it is, so it must already be what the
        // strict check of this file will ask of it.
        const std::vector<std::string> problems = check::checkHeldNode(heldNode(node), names_.ids());
        if (!problems.empty())
            throw FormatError(ErrorCode::BadValue, "not as a new file must hold it: " + problems.front(), ErrorPlace::node(nid));
        if (!fixed) nids_.markUsed(nid);
        keptNodes_[nid] = std::move(node);
    }

    void setSearchActivity(std::vector<uint32_t> activeSearchFolders, std::vector<uint32_t> domain)
    {
        requireOpen();
        searchActivity_ = std::move(activeSearchFolders);
        searchDomain_ = std::move(domain);
    }

    void setEncoding(CryptMethod crypt)
    {
        requireOpen();
        if (messagesAdded_) throw std::logic_error("the encoding of " + path_ + " is chosen before its first message");
        ndb_.setCrypt(crypt);
        opts_.crypt = crypt;
    }

    void setStoreProperties(const PropertyList& source)
    {
        requireOpen();
        storeExtra_.clear();
        for (const Property& p : source)
            if (auto q = messages_.forThisFile(p)) storeExtra_.push_back(std::move(*q));
    }

    uint32_t addMessage(uint32_t folderNid, MessageSource& message, bool associated, uint32_t wantedNid,
                        const PropertyList* sourceRow)
    {
        requireOpen();
        checkWrites();
        Folder& f = folder(folderNid);
        messagesAdded_ = true;
        const TableLayout& layout = associated ? f.assocLayout : f.contentsLayout;
        size_t blocksBefore = ndb_.blockCount();
        WrittenMessage m;
        try {
            m = messages_.write(message, associated, layout.tags());
        } catch (...) {
            // The message is left out; its blocks must not stay in the index.
            ndb_.dropBlocksFrom(blocksBefore);
            throw;
        }
        uint32_t nid = nids_.take(wantedNid, associated ? NidType::AssocMessage : NidType::NormalMessage);
        ndb_.addNode(nid, m.node.bidData, m.node.bidSub, folderNid);
        if (sourceRow) addTableOnlyValues(m.row, *sourceRow, layout);
        m.row.rowId = nid;
        if (associated) {
            f.assocContents->add(m.row);
        } else {
            f.contents->add(m.row);
            if (!(m.flags & 0x01)) ++f.unread;
        }
        return nid;
    }

    void finish()
    {
        requireOpen();
        // A write that failed may have left a scratch record half written or
        // taken back only in part: such a file is given up, never finished.
        checkWrites();
        writeSkeletonNodes();
        for (auto& [nid, f] : folders_) writeFolder(f);
        writeNameMap();
        writeStore();
        ndb_.finish();
        if (::fsync(fd_) != 0) throw IoError("cannot flush " + shownPath() + ": " + std::strerror(errno));
        // A file with a hidden name is closed first, so that a failing close
        // never leaves a name; an unnamed file has a name only while it is
        // open: it is named first, and a failing close takes the name away.
        const bool unnamed = hiddenName_.empty();
        if (!unnamed) closeOrThrow();
        // Put the finished file in place without replacing anything that
        // appeared meanwhile; a path taken so is traded for the next one offered.
        while (!placeWithoutReplacing()) {
            std::string next = opts_.nextPathWhenTaken ? opts_.nextPathWhenTaken() : std::string();
            if (next.empty()) throw IoError("cannot create " + path_ + ": it already exists");
            path_ = std::move(next);
        }
        if (unnamed) {
            try {
                closeOrThrow();
            } catch (const IoError&) {
                ::unlinkat(folder_->fd(), nameOf(path_).c_str(), 0);
                throw;
            }
        }
        finished_ = true;
    }

    void placeUnder(std::string path, std::function<std::string()> nextPathWhenTaken)
    {
        requireOpen();
        path_ = std::move(path);
        opts_.nextPathWhenTaken = std::move(nextPathWhenTaken);
    }

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return tempPath_; }
    PstWriter::Tally tally() const { return {ndb_.endOffset(), ndb_.blockCount(), ndb_.nodeCount()}; }
    void checkWrites() const
    {
        ndb_.checkWrites();
        rowPool_.checkScratch();
    }
    void setStorePassword(uint32_t passwordCrc) { opts_.storePassword = passwordCrc; }
    void setStoreDisplayName(const std::string& name)
    {
        opts_.displayName = name.empty() ? baseNameWithoutExtension(path_) : name;
    }

private:
    // False when something is at path_ already; throws for other failures.
    // The name is given in the folder held since the file was created,
    // wherever that folder is now.
    bool placeWithoutReplacing()
    {
        const int error = NameNewFile(folder_->fd(), fd_, hiddenName_, nameOf(path_));
        if (error == EEXIST) return false;
        if (error != 0) throw IoError("cannot create " + path_ + ": " + std::strerror(error));
        return true;
    }

    void closeOrThrow()
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw IoError("cannot write " + shownPath() + ": " + std::strerror(errno));
    }

    // What errors name: the hidden file while there is one, else the file.
    const std::string& shownPath() const { return tempPath_.empty() ? path_ : tempPath_; }

    void checkSkeletonNids(const SkeletonNids& s) const
    {
        uint32_t ids[] = {s.ipmSubtree, s.searchRoot, s.deletedItems, s.commonViews};
        for (uint32_t a : ids) {
            const bool none = a == 0 && a == s.commonViews;  // no common views folder
            if (!none && (!PstWriter::canHoldOwnFolder(a) || std::count(std::begin(ids), std::end(ids), a) != 1))
                throw std::invalid_argument("unusable folder id " + hex(a) + " for a new store's own folder");
        }
    }

    // Cells of the source's row for columns the message object has no value for.
    void addTableOnlyValues(TableRow& row, const PropertyList& sourceRow, const TableLayout& layout)
    {
        std::map<uint32_t, const Property*> source;  // by this file's tag
        PropertyList mapped;
        mapped.reserve(sourceRow.size());
        for (const Property& p : sourceRow) {
            if (p.stream) continue;
            if (auto q = messages_.forThisFile(p)) mapped.push_back(std::move(*q));
        }
        for (const Property& p : mapped) source.emplace(unicodeTag(p.tag), &p);
        for (const TableColumn& c : layout.columns()) {
            uint16_t id = tagId(c.tag);
            if (!copiedAsIs(id, Written::TableColumn)) continue;
            bool present = false;
            row.forEachCell([&](uint32_t tag, ByteView) { present = present || tagId(tag) == id; });
            if (present) continue;
            auto it = source.find(c.tag);
            if (it == source.end()) continue;
            row.add(c.tag, it->second->value);
        }
    }

    void requireOpen() const
    {
        if (finished_ || fd_ < 0) throw std::logic_error("the PST writer for " + path_ + " is already finished");
    }

    Bytes entryId(uint32_t nid) const
    {
        Bytes b(4, 0);
        appendBytes(b, recordKey_);
        appendU32(b, nid);
        return b;
    }

    PropertyList finalFolderProps(const Folder& f) const
    {
        PropertyList props = f.props;
        props.push_back(int32Property(Tag::ContentCount, static_cast<uint32_t>(f.contents->count())));
        props.push_back(int32Property(Tag::ContentUnreadCount, f.unread));

        props.push_back(boolProperty(Tag::Subfolders, !f.children.empty()));
        return props;
    }

    void writeEmptyTable(uint32_t nid, const std::vector<uint32_t>& tags)
    {
        WrittenNode w = writeTableContext(ndb_, TableLayout::fromTags(tags), std::vector<TableRow>{}, rowVersion_);
        ndb_.addNode(nid, w.bidData, w.bidSub, 0);
    }

    WrittenNode writeRaw(const RawNode& node)
    {
        WrittenNode w = writeBlocks(ndb_, node.blocks);
        std::vector<SubnodeEntry> entries;
        for (const RawNode& sub : node.subnodes) {
            WrittenNode s = writeRaw(sub);
            entries.push_back({sub.nid, s.bidData, s.bidSub});
        }
        w.bidSub = writeSubnodeTree(ndb_, std::move(entries));
        return w;
    }

    // The search folders the mail program keeps up to date (those of the
    // file that were asked for, in that order) and the search domain.
    void writeSearchNodes()
    {
        Bytes sal, sdo;
        for (uint32_t nid : searchActivity_) {
            auto it = folders_.find(nid);
            if (it != folders_.end() && it->second.searchFolder) appendU32(sal, nid);
        }
        for (uint32_t nid : searchDomain_) appendU32(sdo, nid);
        for (auto [nid, bytes] : {std::pair{Nid::SearchActivityList, &sal}, std::pair{Nid::SearchDomainObject, &sdo}}) {
            DataTreeWriter data(ndb_);
            data.append(*bytes);
            ndb_.addNode(nid, data.finish(), 0, 0);
        }
    }

    void writePc(uint32_t nid, uint32_t parent, const PropertyList& props)
    {
        PropertyContextWriter pc(ndb_);
        for (const Property& p : props) pc.set(p);
        WrittenNode w = pc.finish();
        ndb_.addNode(nid, w.bidData, w.bidSub, parent);
    }

    void writeFolder(const Folder& f)
    {
        PropertyList props = finalFolderProps(f);
        writePc(f.nid, f.parent, props);
        if (f.searchFolder) {
            // Outlook's own spam folder has its other nodes written with the skeleton.
            if (!f.criteria) return;
            uint32_t index = f.nid >> 5;
            ndb_.addNode(makeNid(index, NidType::SearchUpdateQueue), 0, 0, 0);
            writePc(makeNid(index, NidType::SearchCriteria), 0, *f.criteria);
            writeEmptyTable(makeNid(index, NidType::SearchContentsTable), TableTemplates::searchContents());
            return;
        }
        std::vector<TableRow> rows;
        for (uint32_t child : f.children) {
            PropertyList cp = finalFolderProps(folders_.at(child));
            rows.push_back({child, std::move(cp)});
        }
        uint32_t index = f.nid >> 5;
        WrittenNode h = writeTableContext(ndb_, f.hierarchyLayout, rows, rowVersion_);
        ndb_.addNode(makeNid(index, NidType::HierarchyTable), h.bidData, h.bidSub, 0);
        WrittenNode c = writeTableContext(ndb_, f.contentsLayout, *f.contents, rowVersion_);
        ndb_.addNode(makeNid(index, NidType::ContentsTable), c.bidData, c.bidSub, 0);
        WrittenNode a = writeTableContext(ndb_, f.assocLayout, *f.assocContents, rowVersion_);
        ndb_.addNode(makeNid(index, NidType::AssocContentsTable), a.bidData, a.bidSub, 0);
    }

    void writeNameMap()
    {
        PropertyContextWriter pc(ndb_);
        names_.writeTo(pc);
        WrittenNode w = pc.finish();
        ndb_.addNode(Nid::NameToIdMap, w.bidData, w.bidSub, 0);
    }

    void writeStore()
    {
        PropertyContextWriter pc(ndb_);
        Bytes history;
        appendU32(history, 1);
        appendBytes(history, versionGuid_);
        appendU32(history, 1);
        pc.setBytes(Tag::ReplVersionHistory, history);
        pc.setInt32(Tag::ReplFlags, 0);
        pc.setBool(Tag::PstLrNoRestrictions, true);
        pc.setInt32(Tag::PstPassword, opts_.storePassword);
        // IPM subtree, wastebasket, common views and finder entry ids are valid,
        // and those of the kept properties (e.g. outbox, sent mail, views).
        uint32_t validFolders = 0x01 | 0x08 | 0x80 | (opts_.skeleton.commonViews ? 0x40 : 0);
        for (const Property& p : storeExtra_) {
            if (!copiedAsIs(p.id(), Written::Store)) continue;
            pc.set(p);
            if (p.type() == PropType::Binary) validFolders |= validFolderBit(p.id());
        }
        // Outlook's new files have these two; their meaning is not documented.
        for (auto [tag, value] : {std::pair{0x66FA0003u, 0x000E0011u}, std::pair{0x66FC0003u, 0x0018B2B3u}})
            if (!findPropertyById(storeExtra_, tagId(tag))) pc.setInt32(tag, value);
        pc.setBytes(Tag::RecordKey, Bytes(recordKey_.begin(), recordKey_.end()));
        pc.setString(Tag::DisplayName, utf8ToUtf16(opts_.displayName));
        pc.setInt32(Tag::ValidFolderMask, validFolders);
        pc.setBytes(Tag::IpmSubtreeEntryId, entryId(opts_.skeleton.ipmSubtree));
        pc.setBytes(Tag::IpmWastebasketEntryId, entryId(opts_.skeleton.deletedItems));
        if (opts_.skeleton.commonViews) pc.setBytes(Tag::CommonViewsEntryId, entryId(opts_.skeleton.commonViews));
        pc.setBytes(Tag::FinderEntryId, entryId(opts_.skeleton.searchRoot));
        WrittenNode w = pc.finish();
        ndb_.addNode(Nid::MessageStore, w.bidData, w.bidSub, 0);
    }

    // The folders of a new, empty store as Outlook creates them, and the ids
    // of its fixed nodes; those are written by finish(), so that no block is
    // written before the file's encoding is settled.
    void startSkeleton()
    {
        // New folders get ids after those Outlook gives the folders of a new file.
        for (uint8_t t : {NidType::NormalFolder, NidType::HierarchyTable, NidType::ContentsTable,
                          NidType::AssocContentsTable})
            ndb_.reserveNidIndex(t, 0x8082 >> 5);
        const SkeletonNids& ids = opts_.skeleton;
        for (uint32_t nid : kFixedNodes) nids_.markUsed(nid);
        for (uint32_t nid : {Nid::RootFolder, ids.ipmSubtree, ids.searchRoot, ids.deletedItems, ids.commonViews})
            if (nid) nids_.take(nid, NidType::NormalFolder);
        if (ids.spamSearchFolder) {
            nids_.take(Nid::SpamSearchFolder, NidType::SearchFolder);
        } else {
            searchActivity_.clear();
        }
        addSkeletonFolders(ids);
    }

    // The store's fixed nodes as Outlook's new files have them.
    void writeSkeletonNodes()
    {
        writeEmptyTable(Nid::HierarchyTableTemplate, TableTemplates::hierarchy());
        writeEmptyTable(Nid::ContentsTableTemplate, TableTemplates::contents());
        writeEmptyTable(Nid::AssocContentsTableTemplate, TableTemplates::assocContents());
        writeEmptyTable(Nid::SearchContentsTableTemplate, TableTemplates::searchContents());
        writeEmptyTable(Nid::AttachmentTableTemplate, TableTemplates::attachments());
        writeEmptyTable(Nid::RecipientTableTemplate, TableTemplates::recipients());
        {
            // Receive folder table: the default message class goes to the root.
            TableRow row{1, {int32Property(0x66050003, Nid::RootFolder), stringProperty(Tag::MessageClass, u"")}};
            WrittenNode w = writeTableContext(ndb_, TableLayout::fromTags({0x66050003, 0x001A001F}), {row}, rowVersion_);
            ndb_.addNode(Nid::ReceiveFolderTable, w.bidData, w.bidSub, 0);
        }
        for (const auto& [nid, node] : keptNodes_) {
            WrittenNode w = writeRaw(node);
            ndb_.addNode(nid, w.bidData, w.bidSub, 0);
        }
        for (const auto& [nid, table] : rebuiltTables_) {
            std::vector<TableRow> rows;
            for (const auto& [rowId, cells] : table.rows) rows.emplace_back(rowId, cells);
            WrittenNode w = writeTableContext(ndb_, TableLayout::fromTags(table.columns), rows, rowVersion_);
            ndb_.addNode(nid, w.bidData, w.bidSub, 0);
        }
        if (!keptNodes_.count(Nid::OutgoingQueueTable) && !rebuiltTables_.count(Nid::OutgoingQueueTable))
            writeEmptyTable(Nid::OutgoingQueueTable, {0x0E140003, 0x0E100003, 0x00390040});
        writeEmptyTable(Nid::ChangeHistoryTable, {0x0E330014, 0x0E370102, 0x0E380003});
        writeEmptyTable(Nid::TombstoneTable, {0x0E3E0102, 0x0E310102, 0x0E300102, 0x0E380003, 0x0E340102, 0x0E330014, 0x001A001F});
        writeEmptyTable(Nid::TombstoneDateTable, {0x30070040, 0x0E330014});
        if (!keptNodes_.count(0xC01) && !rebuiltTables_.count(0xC01)) {
            HeapBuilder heap(HeapSig::Reserved3);
            Bytes root;
            appendU32(root, 0x40);
            heap.setUserRoot(heap.allocate(root));
            heap.allocate(bth_layout::header(16, 4, 0, 0));
            WrittenNode w = writeBlocks(ndb_, heap.takeBlocks());
            ndb_.addNode(0xC01, w.bidData, 0, 0);
        }
        if (!keptNodes_.count(0xE01) && !rebuiltTables_.count(0xE01)) {
            // Observed in Outlook's new files; its meaning is not documented.
            static const uint8_t record[] = {
                0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0xB3, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE2, 0x01, 0x00, 0x00};
            HeapBuilder heap(HeapSig::Reserved6);
            heap.setUserRoot(heap.allocate(ByteView(record, sizeof record)));
            heap.allocate(bth_layout::header(4, 4, 0, 0));
            WrittenNode w = writeBlocks(ndb_, heap.takeBlocks());
            ndb_.addNode(0xE01, w.bidData, 0, 0);
        }
        if (!keptNodes_.count(0xE41) && !rebuiltTables_.count(0xE41)) ndb_.addNode(0xE41, 0, 0, 0);
        ndb_.addNode(Nid::SearchManagementQueue, 0, 0, 0);  // search management queue: empty
        writeSearchNodes();

        // Spam search folder: its update queue, criteria and contents table.
        if (!opts_.skeleton.spamSearchFolder) return;
        ndb_.addNode(0x2226, 0, 0, 0);
        writePc(0x2227, 0, {int32Property(0x660B0003, 0)});
        writeEmptyTable(0x2230, TableTemplates::searchContents());
    }

    // The folders every new store starts with, with Outlook's extra columns.
    void addSkeletonFolders(const SkeletonNids& ids)
    {
        const auto& H = TableTemplates::hierarchy();
        const auto& C = TableTemplates::contents();
        const auto& A = TableTemplates::assocContents();
        addFolder(Nid::RootFolder, Nid::RootFolder, {stringProperty(Tag::DisplayName, u"")}, H, C,
                  withExtra(A, {0x30080040, 0x7C060003, 0x685D0003}));
        addFolder(ids.ipmSubtree, Nid::RootFolder, {stringProperty(Tag::DisplayName, u"Top of Outlook data file")},
                  withExtra(H, {0x30200102, 0x66700102, 0x10F4000B, 0x36DA0102, 0x36DE0003, 0x672D0003, 0x68530003,
                                0x67310003, 0x67300014, 0x6732001F, 0x6733001F, 0x30210102}),
                  withExtra(C, {0x10800003, 0x80100003, 0x80110003, 0x36020003, 0x10950003, 0x10900003, 0x8012000B,
                                0x8013101F, 0x80140003, 0x8015000B, 0x8016000B, 0x8017000B, 0x300B0102, 0x1035001F,
                                0x80180102, 0x80190040, 0x801A0040, 0x801B0040, 0x801C000B, 0x0E2B0003, 0x6E010003,
                                0x0EA20003, 0x801D001F, 0x801E000B, 0x801F0003, 0x80200003, 0x80210003, 0x00300040,
                                0x00150040, 0x80220003, 0x6619001F}),
                  A);
        addFolder(ids.searchRoot, Nid::RootFolder, {stringProperty(Tag::DisplayName, u"Search Root")},
                  withExtra(H, {0x30200102, 0x66700102, 0x36DA0102, 0x30070040, 0x672D0003, 0x68530003, 0x67310003,
                                0x67300014, 0x6732001F, 0x6733001F}),
                  C, A);
        if (ids.spamSearchFolder) {
            Folder& spam = addFolder(Nid::SpamSearchFolder, Nid::RootFolder, {stringProperty(Tag::DisplayName, u"SPAM Search Folder 2")},
                                     H, C, A);
            spam.searchFolder = true;
        }
        if (ids.commonViews)
            addFolder(ids.commonViews, Nid::RootFolder,
                      {stringProperty(Tag::DisplayName, u"IPM_COMMON_VIEWS"), stringProperty(Tag::Comment, u"")}, H, C,
                      withExtra(A, {0x30080040, 0x68340003, 0x683A0003, 0x68410003, 0x68460003, 0x68420102,
                                    0x68430102, 0x68470003, 0x68480003, 0x68530003}));
        addFolder(ids.deletedItems, ids.ipmSubtree,
                  {stringProperty(Tag::DisplayName, u"Deleted Items"), stringProperty(Tag::Comment, u"Deleted Items folder")},
                  H, C, A);
        // Keep the root's children in Outlook's order.
        folders_.at(Nid::RootFolder).children = {ids.ipmSubtree, ids.searchRoot};
        if (ids.spamSearchFolder) folders_.at(Nid::RootFolder).children.push_back(Nid::SpamSearchFolder);
        if (ids.commonViews) folders_.at(Nid::RootFolder).children.push_back(ids.commonViews);
    }

    std::string path_;
    std::shared_ptr<const HeldFolder> folder_;
    std::string hiddenName_;  // "" for an unnamed file
    std::string tempPath_;    // the hidden file's path; "" for an unnamed file
    int fd_;
    WriterOptions opts_;
    NdbWriter ndb_;
    NodeIdPlan nids_;
    NameToIdMap names_;
    uint32_t rowVersion_ = 0;
    MessageWriter messages_;
    RowSpillPool rowPool_;  // before the folders, whose row stores use it
    std::map<uint32_t, Folder> folders_;
    PropertyList storeExtra_;
    std::array<uint8_t, 16> recordKey_{};
    std::array<uint8_t, 16> versionGuid_{};
    bool finished_ = false;
    bool messagesAdded_ = false;
    std::map<uint32_t, RawNode> keptNodes_;
    std::map<uint32_t, NodeTable> rebuiltTables_;
    // Outlook's new file: only its spam folder is active, the domain empty.
    std::vector<uint32_t> searchActivity_{Nid::SpamSearchFolder};
    std::vector<uint32_t> searchDomain_;
};

std::unique_ptr<PstWriter> PstWriter::create(const std::string& path, WriterOptions opts)
{
    const std::string dir = folderOf(path);
    const std::string base = nameOf(path);
    // The folder is held from here on: the file is made and named in it,
    // never through its path again.
    auto folder = opts.folderFd >= 0 ? HeldFolder::Duplicate(opts.folderFd, dir) : HeldFolder::Open(dir);
    struct stat st;
    if (::fstatat(folder->fd(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) throw IoError(path + " already exists");
    // A name of 255 bytes must still leave room for a hidden temporary one.
    size_t keep = std::min<size_t>(base.size(), 200);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    std::string hiddenName;
    const int fd = CreateNewFileIn(folder->fd(), base.substr(0, keep) + ".", hiddenName);
    if (fd < 0) throw IoError("cannot create a file in " + dir + ": " + std::strerror(errno));
    try {
        auto impl = std::make_unique<PstWriterImpl>(path, folder, hiddenName, fd, std::move(opts));
        return std::unique_ptr<PstWriter>(new PstWriter(std::move(impl)));
    } catch (...) {
        if (!hiddenName.empty()) ::unlinkat(folder->fd(), hiddenName.c_str(), 0);
        throw;
    }
}

PstWriter::PstWriter(std::unique_ptr<PstWriterImpl> impl) : impl_(std::move(impl)) {}
PstWriter::~PstWriter() = default;

uint32_t PstWriter::rootFolderNid() const { return Nid::RootFolder; }
bool PstWriter::canHoldOwnFolder(uint32_t nid)
{
    // Its tables must not meet the fixed nodes (the templates share index 0x30).
    return (nid & 0x1F) == NidType::NormalFolder && (nid >> 5) != 0 && nid != Nid::RootFolder &&
           nid != Nid::SpamSearchFolder && std::none_of(std::begin(kFixedNodes), std::end(kFixedNodes),
                                                 [&](uint32_t f) { return (f >> 5) == (nid >> 5); });
}

uint32_t PstWriter::ipmSubtreeNid() const { return impl_->skeleton().ipmSubtree; }
uint32_t PstWriter::deletedItemsNid() const { return impl_->skeleton().deletedItems; }
uint32_t PstWriter::searchRootNid() const { return impl_->skeleton().searchRoot; }
uint32_t PstWriter::commonViewsNid() const { return impl_->skeleton().commonViews; }
uint32_t PstWriter::spamSearchFolderNid() const { return Nid::SpamSearchFolder; }
const std::array<uint8_t, 16>& PstWriter::recordKey() const { return impl_->recordKey(); }
void PstWriter::reserveNodeIdsUpTo(uint32_t nid) { impl_->nids().reserveAbove(nid); }
size_t PstWriter::renumberedNodes() const { return impl_->nids().renumbered(); }

uint32_t PstWriter::createFolder(uint32_t parentNid, const std::string& nameUtf8, const std::string& containerClassUtf8)
{
    PropertyList props{stringProperty(Tag::DisplayName, utf8ToUtf16(nameUtf8))};
    if (!containerClassUtf8.empty()) props.push_back(stringProperty(Tag::ContainerClass, utf8ToUtf16(containerClassUtf8)));
    return impl_->createFolder(parentNid, props, 0);
}

uint32_t PstWriter::createFolder(uint32_t parentNid, const PropertyList& folderProperties, uint32_t wantedNid)
{
    return impl_->createFolder(parentNid, folderProperties, wantedNid);
}

uint32_t PstWriter::createSearchFolder(uint32_t parentNid, const PropertyList& folderProperties,
                                       const PropertyList& criteria, uint32_t wantedNid)
{
    return impl_->createSearchFolder(parentNid, folderProperties, criteria, wantedNid);
}

void PstWriter::addContentsColumns(uint32_t folderNid, const PropertyList& columns, bool associated)
{
    impl_->addContentsColumns(folderNid, columns, associated, false);
}

void PstWriter::setContentsColumns(uint32_t folderNid, const PropertyList& columns, bool associated)
{
    impl_->addContentsColumns(folderNid, columns, associated, true);
}

void PstWriter::setHierarchyColumns(uint32_t folderNid, const PropertyList& columns)
{
    impl_->setHierarchyColumns(folderNid, columns);
}

void PstWriter::orderSubfolders(uint32_t folderNid, const std::vector<uint32_t>& order)
{
    impl_->orderSubfolders(folderNid, order);
}

void PstWriter::setStoreProperties(const PropertyList& storeProperties) { impl_->setStoreProperties(storeProperties); }

void PstWriter::setFolderProperties(uint32_t folderNid, const PropertyList& folderProperties)
{
    impl_->setFolderProperties(folderNid, folderProperties);
}

void PstWriter::setFolderName(uint32_t folderNid, const std::string& nameUtf8)
{
    impl_->setFolderName(folderNid, utf8ToUtf16(nameUtf8));
}

uint32_t PstWriter::addMessage(uint32_t folderNid, MessageSource& message, bool associated, uint32_t wantedNid,
                              const PropertyList* sourceRow)
{
    return impl_->addMessage(folderNid, message, associated, wantedNid, sourceRow);
}

void PstWriter::finish() { impl_->finish(); }
void PstWriter::checkWrites() const { impl_->checkWrites(); }
PstWriter::Tally PstWriter::tally() const { return impl_->tally(); }
const std::string& PstWriter::path() const { return impl_->path(); }
const std::string& PstWriter::temporaryPath() const { return impl_->temporaryPath(); }
void PstWriter::placeUnder(const std::string& path, std::function<std::string()> nextPathWhenTaken)
{
    impl_->placeUnder(path, std::move(nextPathWhenTaken));
}
void PstWriter::setStorePassword(uint32_t passwordCrc) { impl_->setStorePassword(passwordCrc); }
void PstWriter::keepNamedProperties(const NameTable& names) { impl_->keepNamedProperties(names); }
void PstWriter::setEncoding(CryptMethod crypt) { impl_->setEncoding(crypt); }
void PstWriter::keepNode(RawNode node) { impl_->keepNode(std::move(node)); }
void PstWriter::rebuildTable(NodeTable table) { impl_->rebuildTable(std::move(table)); }
void PstWriter::setSearchActivity(std::vector<uint32_t> activeSearchFolders, std::vector<uint32_t> domain)
{
    impl_->setSearchActivity(std::move(activeSearchFolders), std::move(domain));
}
void PstWriter::setStoreDisplayName(const std::string& nameUtf8) { impl_->setStoreDisplayName(nameUtf8); }

} // namespace pst
