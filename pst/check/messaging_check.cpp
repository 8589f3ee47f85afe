// Messaging pass: the store and the other required nodes, the folder tree,
// every folder's tables against the objects they list, every message and
// attachment (sizes, flags, tables), and named-property ids against the
// name-to-id map. Heaps, PCs and TCs are verified as they are read.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "pst/check/check_context.h"
#include "pst/check/external_sort.h"
#include "pst/check/ltp.h"
#include "pst/io/crc.h"
#include "pst/io/error.h"
#include "pst/messaging/tags.h"

namespace pst::check {

namespace {

// Short names for the shared node-id facts of ndb/format.h and messaging/tags.h.
constexpr uint32_t kNidStore = Nid::MessageStore;
constexpr uint32_t kNidNameMap = Nid::NameToIdMap;
constexpr uint32_t kNidRootFolder = Nid::RootFolder;
constexpr uint32_t kNidAttachmentTable = Nid::AttachmentTableTemplate;
constexpr uint32_t kNidRecipientTable = Nid::RecipientTableTemplate;

// The enumerators convert to plain uint32_t, so they can be compared with what nidType returns and
// or-ed into the base of a folder's id to name its tables.
enum CheckedNidType : uint32_t {
    kTypeInternal = NidType::Internal,
    kTypeFolder = NidType::NormalFolder,
    kTypeSearchFolder = NidType::SearchFolder,
    kTypeMessage = NidType::NormalMessage,
    kTypeAttachment = NidType::Attachment,
    kTypeAssocMessage = NidType::AssocMessage,
    kTypeHierarchy = NidType::HierarchyTable,
    kTypeContents = NidType::ContentsTable,
    kTypeAssocContents = NidType::AssocContentsTable,
    kTypeSearchContents = NidType::SearchContentsTable,
};

// Property ids of the shared tags of messaging/tags.h.
constexpr uint16_t kDisplayName = propertyIdOf(Tag::DisplayName), kContentCount = propertyIdOf(Tag::ContentCount),
                   kContentUnread = propertyIdOf(Tag::ContentUnreadCount), kSubfolders = propertyIdOf(Tag::Subfolders);
constexpr uint16_t kMessageClass = propertyIdOf(Tag::MessageClass), kMessageFlags = propertyIdOf(Tag::MessageFlags),
                   kMessageSize = propertyIdOf(Tag::MessageSize);
constexpr uint16_t kAttachSize = propertyIdOf(Tag::AttachSize), kAttachMethod = propertyIdOf(Tag::AttachMethod),
                   kRenderingPosition = propertyIdOf(Tag::RenderingPosition), kAttachData = propertyIdOf(Tag::AttachDataBinary);
constexpr uint32_t kFlagRead = MessageFlag::Read, kFlagHasAttach = MessageFlag::HasAttach;

std::string folderName(uint32_t nid) { return "folder " + hex(nid); }

// Puts up to four bytes together, lowest first: 39 30 00 00 gives 0x3039. A shorter value is
// zero-extended, so a one-byte Boolean works too; an empty value gives 0, and bytes past the
// fourth are ignored.
uint32_t asU32(const PropertyValue& v)
{
    uint32_t x = 0;
    for (size_t i = 0; i < v.bytes.size() && i < 4; ++i) x |= uint32_t{v.bytes[i]} << (8 * i);
    return x;
}

// A property stored under another type counts as absent, so callers that report "missing" also
// cover a wrong type. The pointer refers into the map and is good only while that map lives.
const PropertyValue* prop(const PropertyMap& m, uint16_t id, uint16_t type)
{
    auto it = m.find(id);
    return it != m.end() && it->second.type == type ? &it->second : nullptr;
}

// Size of one property value as counted in PidTagAttachSize.
uint64_t attachSizeContribution(const PropertyValue& v) { return v.size; }

} // namespace

// Ids from 0x8000 up are the named ones. Only the first place an id is met is kept, so each id
// leads to at most one report however many objects use it.
void noteNamedPropertyIds(const PropertyMap& pc, const std::string& where, NamedUses& uses)
{
    for (const auto& [id, v] : pc)
        if (id >= 0x8000 && !uses.count(id)) uses.emplace(id, where);
}

// The " column" ending is more than wording: checkNamedUses looks for it to choose between a quirk
// and an error, so the two must change together.
void noteNamedTableColumns(const Table& t, const std::string& where, NamedUses& uses)
{
    for (const auto& c : t.columns) {
        // The upper half of a tag is the property id and the lower half the type: 0x0E080003
        // splits into id 0x0E08 and type 0x0003.
        const uint16_t id = static_cast<uint16_t>(c.tag >> 16);
        if (id >= 0x8000 && !uses.count(id)) uses.emplace(id, where + " column");
    }
}

void checkOtherNode(const CheckContext& ctx, const NodeInfo& n, NamedUses& uses)
{
    // Data that is no heap ends the check without a report, since these nodes may hold anything.
    const auto heap = readHeapIfHeap(ctx, n);
    if (!heap) return;
    const std::string where = nodeName(n.nid);
    if (heap->clientSig() == HeapSig::Table) {
        // The table is read for the problems the reader reports; the result itself is not needed.
        readTableContext(ctx, n.bidData, listSubnodes(ctx, n.bidSub), where);
    } else if (heap->clientSig() == HeapSig::Properties) {
        if (auto pc = readPropertyContext(ctx, n.bidData, listSubnodes(ctx, n.bidSub), where))
            noteNamedPropertyIds(*pc, where, uses);
    }
}

// Walks the uses in ascending id order and reports an id once, at the place where it was first
// noted.
void checkNamedUses(const NamedUses& uses, const std::set<uint16_t>& namedIds, Report& r)
{
    for (const auto& [id, where] : uses)
        if (!namedIds.count(id)) {
            // Outlook keeps table columns of named properties it no longer maps.
            const std::string text = where + ": named property id " + hex(id) + " has no entry in the name-to-id map";
            // Matches the suffix that noteNamedTableColumns appends; a place noted from a property
            // context has no such ending and is reported as an error.
            if (where.ends_with(" column"))
                r.quirk(text);
            else
                r.error(text);
        }
}

namespace {

// 262,144 of the 8-byte keys come to 2 MiB.
constexpr size_t kChildrenInMemory = 1u << 18;

// One bit per message node, kept in small chunks made as the ids are met
// (message ids are dense: a file's messages fill a few chunks).
class MessageBits {
public:
    // A chunk that was never made means that none of its bits is set, so testing adds nothing to
    // the map. For nid 0x200024 the index is 0x10001 and the key 0x20002: chunk 0x20, word 0, bit
    // 2. The associated message with the same index gets the next bit, 3.
    bool test(uint32_t nid) const
    {
        const uint32_t key = keyOf(nid);
        const auto it = chunks_.find(key / kBits);
        return it != chunks_.end() && (it->second[key % kBits / 64] >> (key % 64) & 1);
    }
    void set(uint32_t nid)
    {
        const uint32_t key = keyOf(nid);
        // operator[] creates a missing chunk with all its words zero, so a new chunk starts with
        // no message marked.
        chunks_[key / kBits][key % kBits / 64] |= uint64_t{1} << (key % 64);
    }

private:
    // 4096 bits make 64 words, or 512 bytes a chunk. It must stay a multiple of 64, because the
    // bit within a word is taken from key % 64 without first reducing the key to its chunk.
    static constexpr uint32_t kBits = 4096;
    // Ordinary and associated messages share one index space.
    static uint32_t keyOf(uint32_t nid) { return nidIndex(nid) << 1 | (nidType(nid) == NidType::AssocMessage); }
    std::unordered_map<uint32_t, std::array<uint64_t, kBits / 64>> chunks_;
};

// Holds the state of one pass: the child cursor, the messages already checked, and the named ids
// used and defined. These build up during run and are not reset, so an object serves for a single
// run. It keeps references to the context and its report, which must outlive it.
class MessagingChecker {
public:
    explicit MessagingChecker(CheckContext& ctx) : ctx_(ctx), r_(ctx.report) {}

    // The order matters. The child list must be complete before folders are checked,
    // checkFixedNodes collects the defined named ids, and folders go before leftover messages so
    // that rows can be compared while a message is being read. The named-id check comes last, when
    // all uses have been noted.
    void run()
    {
        // Every folder's children, sorted by parent, taken by each folder in
        // turn as the folders are checked in nid order.
        ExternalSort<uint64_t> children(kChildrenInMemory);
        // The key holds the parent in the upper 32 bits and the child in the lower, so plain
        // numeric order groups children by parent. Message 0x200024 in folder 0x8022 becomes
        // 0x0000802200200024.
        ctx_.forEachNode([&](const NodeInfo& n) {
            const uint32_t t = nidType(n.nid);
            if (t == kTypeFolder || t == kTypeSearchFolder || t == kTypeMessage || t == kTypeAssocMessage)
                children.add(uint64_t{n.nidParent} << 32 | n.nid);
            else if (n.nidParent != 0)
                r_.quirk(nodeName(n.nid) + ": parent is " + hex(n.nidParent) + ", expected 0 for a node that is no folder or message");
        });
        children.finish();
        children_ = &children;
        // Fetches one key ahead: takeChildren has to see the next parent before it can decide
        // whether that key belongs to the folder asking.
        haveChild_ = children.next(nextChild_);
        checkStore();
        checkFixedNodes();
        // Relies on forEachNode visiting ids in ascending order, since the child cursor only moves
        // forward. Search folders take no children; keys below them are skipped when a later
        // folder asks.
        ctx_.forEachNode([&](const NodeInfo& n) {
            if (nidType(n.nid) == kTypeFolder) checkFolder(n);
            if (nidType(n.nid) == kTypeSearchFolder) checkSearchFolder(n);
        });
        // The sort is local to this method, so the pointer is dropped once the folders are done;
        // from here on takeChildren returns an empty list.
        children_ = nullptr;
        // Covers every message node: its parent is tested here whether or not a folder listed it,
        // while its content is read only if no contents row led to it before.
        ctx_.forEachNode([&](const NodeInfo& n) {
            const uint32_t t = nidType(n.nid);
            if (t != kTypeMessage && t != kTypeAssocMessage) return;
            const auto parent = ctx_.findNode(n.nidParent);
            if (!parent || nidType(parent->nid) != kTypeFolder)
                r_.error("message " + hex(n.nid) + ": parent " + hex(n.nidParent) + " is not a folder in the file");
            // Without this test a message listed by its folder would be read twice and its
            // problems reported twice.
            if (!checkedMessages_.test(n.nid)) checkMessageNode(n);
        });
        checkNamedProperties();
    }

private:
    // ------------------------------------------------------------ helpers

    std::optional<PropertyMap> readNodePc(const NodeInfo& n, const std::string& where)
    {
        // The subnodes are needed along with the data, because large values of a property context
        // live there.
        auto subnodes = listSubnodes(ctx_, n.bidSub);
        auto pc = readPropertyContext(ctx_, n.bidData, subnodes, where);
        if (pc) noteNamedIds(*pc, where);
        return pc;
    }

    // `what` appears only in the report of a missing node; problems inside the table are reported
    // under the node's name. With `required` false a missing node gives nullopt silently, for
    // callers that have reported it already or accept its absence.
    std::optional<Table> readNodeTable(uint32_t nid, const std::string& what, bool required)
    {
        const auto n = ctx_.findNode(nid);
        if (!n) {
            if (required) r_.error(what + " " + nodeName(nid) + " is missing");
            return std::nullopt;
        }
        auto t = readTableContext(ctx_, n->bidData, listSubnodes(ctx_, n->bidSub), nodeName(nid));
        if (t) noteNamedColumns(*t, nodeName(nid));
        return t;
    }

    void noteNamedIds(const PropertyMap& pc, const std::string& where) { noteNamedPropertyIds(pc, where, namedUse_); }
    void noteNamedColumns(const Table& t, const std::string& where) { noteNamedTableColumns(t, where, namedUse_); }

    // Compares every cell of a row with the object's own property of the same tag.
    void compareRow(const Table& t, size_t row, const PropertyMap& pc, const std::string& where)
    {
        // Only tags present on both sides are compared. A property of the same id but another type
        // counts as absent, so it leads to no report here.
        for (size_t ci = 0; ci < t.columns.size(); ++ci) {
            const uint32_t tag = t.columns[ci].tag;
            if (tag == 0x67F20003 || tag == 0x67F30003) continue;
            const PropertyValue* v = prop(pc, static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag & 0xFFFF));
            if (!v) continue;
            auto c = t.cell(row, ci);
            if (!c) continue;  // a table need not carry every value
            // When either side is kept in a subnode its bytes are not in the PropertyValue, so
            // only the lengths can be compared. Otherwise the bytes must match exactly.
            const bool same = (v->inSubnode || c->inSubnode) ? v->size == c->size : v->bytes == c->bytes;
            // Numbers are added to the message only when both values are at hand and at most 8
            // bytes long; longer ones would be unreadable in a report.
            if (!same)
                report(tag)(where + ": column " + tagName(tag) + " differs from the object's property" +
                         (v->bytes.size() <= 8 && c->bytes.size() <= 8 && !v->inSubnode && !c->inSubnode
                              ? " (" + hex(asU32(*c)) + " in the row, " + hex(asU32(*v)) + " in the object)"
                              : std::string()));
        }
    }

    // Outlook leaves the size cell of a contents row stale when a message
    // changes after it was listed; other cells must agree.
    std::function<void(const std::string&)> report(uint32_t tag)
    {
        // Chosen by tag alone, so the leniency applies in whichever table the size column is
        // found, not just in contents tables.
        if (tag == 0x0E080003) return [this](const std::string& t) { r_.quirk(t); };
        return [this](const std::string& t) { r_.error(t); };
    }

    // ------------------------------------------------------------ store and fixed nodes

    void checkStore()
    {
        // Besides checking the store, this finds the special folders its entry ids name. It gives
        // up early when the node or its property context cannot be read, as everything below
        // depends on them.
        const auto n = ctx_.findNode(kNidStore);
        if (!n) {
            r_.error("store: message store node 0x21 is missing");
            return;
        }
        auto pc = readNodePc(*n, "store node 0x21");
        if (!pc) return;
        const PropertyValue* recordKey = prop(*pc, propertyIdOf(Tag::RecordKey), 0x0102);
        // `size` is filled in even for a value kept in a subnode, so the length test holds there
        // too.
        if (!recordKey || recordKey->size != 16)
            r_.error("store node 0x21: PidTagRecordKey (0x0FF90102) is missing or not 16 bytes");
        if (!pc->count(kDisplayName)) r_.error("store node 0x21: PidTagDisplayName (0x3001) is missing");
        // Each row pairs a property with the member that receives the folder's node id, so the
        // three entry ids go through one set of checks.
        struct EntryIdProp {
            uint16_t id;
            const char* name;
            uint32_t* target;
        } ids[] = {{propertyIdOf(Tag::IpmSubtreeEntryId), "IPM subtree", &ipmSubtree_},
                   {propertyIdOf(Tag::IpmWastebasketEntryId), "Deleted Items", &deletedItems_},
                   {propertyIdOf(Tag::FinderEntryId), "search root", &searchRoot_}};
        for (auto& e : ids) {
            const PropertyValue* v = prop(*pc, e.id, 0x0102);
            const std::string what = std::string("store node 0x21: ") + e.name + " entry id (" +
                                     tagName((uint32_t{e.id} << 16) | 0x0102) + ")";
            if (!v) {
                r_.error(what + " is missing");
                continue;
            }
            // The inline test must come first: the fixed offsets used below need all 24 bytes to
            // be present.
            if (v->inSubnode || v->bytes.size() != 24) {
                r_.error(what + " is not a 24-byte entry id");
                continue;
            }
            // In the 24 bytes, positions 4 to 19 hold the store's uid and the last four, from 20,
            // the node id. The uid is compared only when the record key is itself 16 bytes and
            // inline; a missing or wrongly sized key has already been reported above.
            ByteView b(v->bytes);
            if (recordKey && !recordKey->inSubnode && recordKey->bytes.size() == 16 &&
                !std::equal(b.begin() + 4, b.begin() + 20, recordKey->bytes.begin()))
                r_.error(what + ": store uid differs from the store's record key");
            const uint32_t nid = readU32(b, 20);
            const auto f = ctx_.findNode(nid);
            // The target is set only when the id names an existing folder. Otherwise it stays 0,
            // which later code reads as "not known".
            if (!f || nidType(nid) != kTypeFolder)
                r_.error(what + " names " + hex(nid) + ", which is not a folder in the file");
            else
                *e.target = nid;
        }
        // Both ids must be known for the comparison to mean anything; either being 0 has already
        // led to an error above.
        if (deletedItems_ && ipmSubtree_) {
            const auto d = ctx_.findNode(deletedItems_);
            if (d && d->nidParent != ipmSubtree_)
                r_.quirk("folder " + hex(deletedItems_) + " (Deleted Items) is not directly below the IPM subtree");
        }
    }

    void checkFixedNodes()
    {
        const auto root = ctx_.findNode(kNidRootFolder);
        // The root is the one folder that is its own parent. checkFolderParent stops there, and
        // checkFolder leaves the root out of its own children.
        if (!root)
            r_.error("root folder node 0x122 is missing");
        else if (root->nidParent != kNidRootFolder)
            r_.error("root folder node 0x122: parent is " + hex(root->nidParent) + ", must be itself");
        const struct {
            uint32_t nid;
            const char* what;
        } required[] = {{kNidNameMap, "name-to-id map"},
                        {0x1E1, "search management queue"},
                        {0x201, "search activity list"},
                        {0x60D, "hierarchy table template"},
                        {0x60E, "contents table template"},
                        {0x60F, "associated contents table template"},
                        {0x610, "search contents table template"},
                        {kNidAttachmentTable, "attachment table template"},
                        {kNidRecipientTable, "recipient table template"}};
        // Only presence is tested here; what the nodes hold is checked further down where it
        // applies.
        for (const auto& q : required)
            if (!ctx_.findNode(q.nid)) r_.error(std::string(q.what) + " " + nodeName(q.nid) + " is missing");
        // `required` is false because the loop above has just reported any template that is
        // missing.
        for (uint32_t nid : {0x60Du, 0x60Eu, 0x60Fu, 0x610u, kNidAttachmentTable, kNidRecipientTable}) {
            auto t = readNodeTable(nid, "template", false);
            if (t && t->rowCount() != 0)
                r_.error("template " + nodeName(nid) + " holds " + std::to_string(t->rowCount()) + " rows, must hold none");
        }
        // Other nodes Outlook keeps (receive-folder and queue tables, search
        // criteria, undocumented internal heaps): check whatever heap they hold.
        ctx_.forEachNode([&](const NodeInfo& n) {
            // The store and the name-to-id map are excluded because they have checks of their own.
            const uint32_t t = nidType(n.nid);
            // The search queue, activity list and domain are plain arrays of
            // ids, never heaps, whatever their first bytes look like.
            const bool searchList = n.nid == Nid::SearchManagementQueue || n.nid == Nid::SearchActivityList ||
                                    n.nid == Nid::SearchDomainObject;
            const bool other =
                (t == kTypeInternal && n.nid != kNidStore && n.nid != kNidNameMap && !searchList) || t == 0x07 ||
                t == 0x0B || t == 0x0C || (t >= 0x13 && t <= 0x18);
            // A bidData of 0 means the node has no data, so there is no heap to look for.
            if (!other || n.bidData == 0 || isTemplate(n.nid)) return;
            checkOtherNode(ctx_, n, namedUse_);
        });
        // If the map or its entry stream cannot be read, namedIds_ stays unset and the final
        // comparison of named ids is skipped, instead of reporting every named property in the
        // file.
        if (const auto map = ctx_.findNode(kNidNameMap)) {
            if (auto pc = readNodePc(*map, "name-to-id map node 0x61")) {
                if (!prop(*pc, propertyIdOf(Tag::NameidBucketCount), 0x0003)) r_.warning("name-to-id map node 0x61: bucket count (0x00010003) is missing");
                if (const PropertyValue* entries = prop(*pc, propertyIdOf(Tag::NameidStreamEntry), 0x0102)) readNameEntries(*map, *pc, *entries);
            }
        }
    }

    // The bytes of a PC value, read from its subnode when it lives there.
    std::optional<Bytes> valueBytes(const NodeInfo& owner, const PropertyValue& v)
    {
        // An inline value is returned as a copy. nullopt means the bytes could not be obtained,
        // which is different from an empty value.
        if (!v.inSubnode) return v.bytes;
        const auto subnodes = listSubnodes(ctx_, owner.bidSub);
        const Subnode* s = findSubnode(subnodes, v.subnodeNid);
        auto blocks = s ? readDataBlocks(ctx_, s->bidData, 64ull << 20) : std::nullopt;
        if (!blocks) return std::nullopt;
        Bytes out;
        // A value may span several data blocks; joining them in order lets callers use offsets
        // into the whole value.
        for (const Bytes& b : *blocks) out.insert(out.end(), b.begin(), b.end());
        return out;
    }

    // Checks the map's entries against its GUID and string streams and its
    // hash buckets, and collects the ids (0x8000 + wPropIdx) it defines.
    void readNameEntries(const NodeInfo& map, const PropertyMap& pc, const PropertyValue& entries)
    {
        const std::string where = "name-to-id map node 0x61";
        auto stream = valueBytes(map, entries);
        // Returns before namedIds_ is created, so an unreadable stream does not look like a map
        // that defines nothing.
        if (!stream) return;
        // A partial entry at the end is reported and then left out: 20 bytes give the entries at 0
        // and 8, and the last 4 bytes are not read.
        if (stream->size() % 8 != 0)
            r_.error(where + ": entry stream of " + std::to_string(stream->size()) +
                     " bytes is not a whole number of 8-byte entries");
        const PropertyValue* guids = prop(pc, propertyIdOf(Tag::NameidStreamGuid), 0x0102);
        const PropertyValue* strings = prop(pc, propertyIdOf(Tag::NameidStreamString), 0x0102);
        // No string stream at all becomes an empty one, while a stream that cannot be read gives
        // nullopt. In both cases every entry with a string name fails the bounds test below.
        std::optional<Bytes> stringBytes = strings ? valueBytes(map, *strings) : std::optional<Bytes>(Bytes{});
        // Counted from the stated length at 16 bytes a GUID, so the stream need not be loaded when
        // it is kept in a subnode.
        const uint64_t guidCount = guids ? guids->size / 16 : 0;
        // From here the set exists even if there are no entries; an empty set then makes every
        // named id in use a reported one.
        namedIds_.emplace();
        std::set<std::pair<uint32_t, uint16_t>> hashKeys;  // (hash key, guid/kind word) of every entry
        for (size_t at = 0; at + 8 <= stream->size(); at += 8) {
            // An entry is 8 bytes: a number or string offset in the first four, a word with the
            // kind and GUID index, and a word with the property index.
            const uint32_t value = readU32(*stream, at);
            const uint16_t kind = readU16(*stream, at + 4);
            // The lowest bit of the word tells a string name from a numeric one, and the other 15
            // bits are the GUID index. A word of 0x0007 is a string name with index 3.
            const uint16_t wGuid = kind >> 1;
            const std::string ew = where + ": entry " + std::to_string(at / 8);
            // Index 5 defines id 0x8005. The id is recorded before the entry is checked, so a
            // damaged entry does not also cause its uses to be reported as undefined.
            namedIds_->insert(static_cast<uint16_t>(0x8000 + readU16(*stream, at + 6)));
            // Indexes 0 to 2 do not refer to the stream; index 3 is its first GUID. The first test
            // also keeps the unsigned subtraction from wrapping round.
            if (wGuid >= 3 && wGuid - 3u >= guidCount)
                r_.error(ew + ": GUID index " + std::to_string(wGuid) + " is beyond the " + std::to_string(guidCount) +
                         " GUIDs of the GUID stream");
            // For a numeric name the hash key is the number itself; a string name replaces it
            // below.
            uint32_t key = value;
            if (kind & 1) {
                // The name is preceded by its 4-byte length. The prefix must be shown to fit
                // before it is read, and that same test keeps the subtraction from going below
                // zero. In a stream of 20 bytes, a name at offset 8 may be at most 8 bytes long.
                if (!stringBytes || size_t{value} + 4 > stringBytes->size() ||
                    readU32(*stringBytes, value) > stringBytes->size() - value - 4) {
                    r_.error(ew + ": name at offset " + std::to_string(value) + " lies outside the string stream");
                    // Such an entry has no key to record, so a hash record that belongs to it can
                    // be reported as unmatched as well.
                    continue;
                }
                // The checksum covers the name's bytes only, without the length in front.
                key = crc32Pst(ByteView(*stringBytes).subspan(value + 4, readU32(*stringBytes, value)));
            }
            // The word is part of the pair because the same number or name may occur under
            // different GUIDs.
            hashKeys.emplace(key, kind);
        }
        const PropertyValue* bucketProp = prop(pc, propertyIdOf(Tag::NameidBucketCount), 0x0003);
        const uint32_t buckets = bucketProp ? asU32(*bucketProp) : 0;
        // A count of 0 would make the modulo below divide by zero. The upper limit keeps the
        // bucket properties within 0x1000 to 0x1FFF.
        if (buckets == 0 || buckets > 0x1000) return;
        // Each bucket is a binary property whose id is 0x1000 plus the bucket number; buckets that
        // are absent are passed over.
        for (const auto& [id, v] : pc) {
            if (id < 0x1000 || id >= 0x1000 + buckets || v.type != 0x0102) continue;
            auto records = valueBytes(map, v);
            if (!records) continue;
            for (size_t at = 0; at + 8 <= records->size(); at += 8) {
                const uint32_t key = readU32(*records, at);
                const uint16_t kind = readU16(*records, at + 4);
                // With 251 buckets, key 0x8101 and word 0x0006 give 0x8107, or 33031, which leaves
                // 150. The record therefore belongs in property 0x1096.
                const uint32_t bucket = (key ^ kind) % buckets;
                // A record in the wrong bucket is reported for that alone; the search for its
                // entry is made only when the place is right.
                if (bucket != id - 0x1000u)
                    r_.error(where + ": hash record for key " + hex(key) + " is in bucket " + std::to_string(id - 0x1000) +
                             ", belongs in " + std::to_string(bucket));
                else if (!hashKeys.count({key, kind}))
                    r_.error(where + ": hash record for key " + hex(key) + " in bucket " + std::to_string(bucket) +
                             " matches no entry of the entry stream");
            }
        }
    }

    static bool isTemplate(uint32_t nid)
    {
        return nid == 0x60D || nid == 0x60E || nid == 0x60F || nid == 0x610 || nid == kNidAttachmentTable ||
               nid == kNidRecipientTable;
    }


    // ------------------------------------------------------------ folders

    // The children of a folder; folders ask in ascending nid order.
    std::vector<uint32_t> takeChildren(uint32_t parent)
    {
        // Drops keys of lower parents, which include ids that are no folder and so never ask, then
        // takes the run of keys for this parent. Taken keys are gone: asking again for the same
        // folder, or for a lower one, gives nothing.
        std::vector<uint32_t> out;
        if (!children_) return out;
        while (haveChild_ && nextChild_ >> 32 < parent) haveChild_ = children_->next(nextChild_);
        // The loop stops with the first key of a higher parent still in nextChild_, ready for the
        // next folder. The cast keeps the lower half of the key, the child's id.
        for (; haveChild_ && nextChild_ >> 32 == parent; haveChild_ = children_->next(nextChild_))
            out.push_back(static_cast<uint32_t>(nextChild_));
        return out;
    }

    void checkFolder(const NodeInfo& n)
    {
        const std::string where = folderName(n.nid);
        checkFolderParent(n);
        auto pc = readNodePc(n, where);
        if (pc) {
            // A type of 0 accepts the property under any type, as the display name may be stored
            // as either kind of string. For the others a wrong type is reported as missing.
            for (auto [id, type, name] : {std::tuple{kDisplayName, uint16_t{0}, "PidTagDisplayName"},
                                          std::tuple{kContentCount, uint16_t{3}, "PidTagContentCount"},
                                          std::tuple{kContentUnread, uint16_t{3}, "PidTagContentUnreadCount"},
                                          std::tuple{kSubfolders, uint16_t{0x0B}, "PidTagSubfolders"}})
                if (!pc->count(id) || (type && pc->at(id).type != type))
                    r_.error(where + ": " + name + " is missing");
        }
        // Clearing the low five bits leaves the part that a folder shares with its tables: folder
        // 0x8022 has base 0x8020, hierarchy table 0x802D, contents table 0x802E and associated
        // contents table 0x802F.
        const uint32_t base = n.nid & ~0x1Fu;
        auto hierarchy = readNodeTable(base | kTypeHierarchy, where + ": hierarchy table", true);
        auto contents = readNodeTable(base | kTypeContents, where + ": contents table", true);
        auto assoc = readNodeTable(base | kTypeAssocContents, where + ": associated contents table", true);

        // Hierarchy rows <-> child folders.
        std::vector<uint32_t> childFolders, childMessages, childAssoc;
        for (uint32_t c : takeChildren(n.nid)) {
            // The root folder is its own parent and would otherwise be expected in its own
            // hierarchy table.
            if (c == n.nid) continue;
            const uint32_t t = nidType(c);
            if (t == kTypeFolder || t == kTypeSearchFolder) childFolders.push_back(c);
            if (t == kTypeMessage) childMessages.push_back(c);
            if (t == kTypeAssocMessage) childAssoc.push_back(c);
        }
        if (hierarchy) {
            // The callback runs only for the first row of a real child, so repeated and foreign
            // rows are reported without a comparison.
            matchRows(*hierarchy, childFolders, nodeName(base | kTypeHierarchy), "child folder", [&](size_t row, uint32_t nid) {
                const auto child = ctx_.findNode(nid);
                if (!child) return;
                // Read directly and not through readNodePc, so the child's named ids are noted
                // when the child itself is checked and not under this temporary name.
                auto childPc = readPropertyContext(ctx_, child->bidData, listSubnodes(ctx_, child->bidSub),
                                                   folderName(nid) + " (for its hierarchy row)");
                if (childPc) compareRow(*hierarchy, row, *childPc, nodeName(base | kTypeHierarchy) + ": row " + hex(nid));
            });
            if (pc) {
                if (const PropertyValue* sub = prop(*pc, kSubfolders, 0x000B)) {
                    const bool has = asU32(*sub) != 0;
                    // Compared with the rows of the table, not with the children found in the node
                    // tree; a difference between those two is matchRows' business.
                    if (has != (hierarchy->rowCount() > 0))
                        r_.error(where + ": PidTagSubfolders is " + (has ? "true" : "false") + " but the hierarchy table has " +
                                 std::to_string(hierarchy->rowCount()) + " rows");
                }
            }
        }
        // Counted inside the callback below, so it is complete only after matchRows has returned.
        uint32_t unread = 0;
        if (contents) {
            matchRows(*contents, childMessages, nodeName(base | kTypeContents), "message", [&](size_t row, uint32_t nid) {
                const auto m = ctx_.findNode(nid);
                if (!m) return;
                // Does the full check of the message and marks it as checked, then hands back its
                // properties, which saves a second read for the row comparison.
                auto mpc = checkMessageNode(*m);
                if (!mpc) return;
                // A message without a flags property is not counted as unread; checkMessage
                // reports the missing property.
                if (const PropertyValue* f = prop(*mpc, kMessageFlags, 0x0003); f && !(asU32(*f) & kFlagRead)) ++unread;
                compareRow(*contents, row, *mpc, nodeName(base | kTypeContents) + ": row " + hex(nid));
            });
            if (pc) {
                // The stored count must equal the number of rows, including rows that matchRows
                // has reported as repeated or foreign.
                if (const PropertyValue* cc = prop(*pc, kContentCount, 0x0003); cc && asU32(*cc) != contents->rowCount())
                    r_.error(where + ": PidTagContentCount is " + std::to_string(asU32(*cc)) + " but the contents table has " +
                             std::to_string(contents->rowCount()) + " rows");
                if (const PropertyValue* cu = prop(*pc, kContentUnread, 0x0003); cu && asU32(*cu) != unread)
                    r_.error(where + ": PidTagContentUnreadCount is " + std::to_string(asU32(*cu)) + " but " +
                             std::to_string(unread) + " listed messages are unread");
            }
        }
        // Works like the contents table, but the folder's two counters do not cover associated
        // messages, so there is nothing to total.
        if (assoc) {
            matchRows(*assoc, childAssoc, nodeName(base | kTypeAssocContents), "associated message",
                      [&](size_t row, uint32_t nid) {
                          const auto m = ctx_.findNode(nid);
                          if (!m) return;
                          auto mpc = checkMessageNode(*m);
                          if (mpc) compareRow(*assoc, row, *mpc, nodeName(base | kTypeAssocContents) + ": row " + hex(nid));
                      });
        }
    }

    void checkSearchFolder(const NodeInfo& n)
    {
        const std::string where = "search folder " + hex(n.nid);
        checkFolderParent(n);
        readNodePc(n, where);
        const uint32_t base = n.nid & ~0x1Fu;
        // The node is tested for a table heap before it is read as one; otherwise another kind of
        // heap here would be reported as a broken table.
        const auto tableNode = ctx_.findNode(base | kTypeSearchContents);
        auto heap = tableNode ? readHeapIfHeap(ctx_, *tableNode) : std::nullopt;
        if (!heap || heap->clientSig() != HeapSig::Table) return;  // Outlook also keeps other heaps here
        if (auto t = readNodeTable(base | kTypeSearchContents, where + ": search contents table", false)) {
            for (size_t row = 0; row < t->rowCount(); ++row) {
                // Only the existence and type of the message are tested. A search folder lists
                // messages stored in other folders, so their parent cannot be expected to be this
                // one.
                const uint32_t id = t->rowIds[row];
                const auto m = ctx_.findNode(id);
                if (!m || (nidType(id) != kTypeMessage && nidType(id) != kTypeAssocMessage))
                    r_.error(nodeName(base | kTypeSearchContents) + ": row " + hex(id) + " names no message in the file");
            }
        }
    }

    // The parent chain of every folder must end at the root folder.
    void checkFolderParent(const NodeInfo& n)
    {
        if (n.nid == kNidRootFolder) return;
        uint32_t cur = n.nid;
        // The bound ends the walk when parents form a ring, with no need to remember the ids
        // passed. Two folders that name each other as parent alternate until the steps run out.
        for (int steps = 0; steps < 4096; ++steps) {
            const auto c = ctx_.findNode(cur);
            if (!c) {
                r_.error(folderName(n.nid) + ": ancestor " + hex(cur) + " is not in the file");
                return;
            }
            if (c->nid == kNidRootFolder) return;
            // The starting node is exempt because it may be a search folder, while everything
            // above it must be an ordinary folder.
            if (cur != n.nid && nidType(cur) != kTypeFolder) {
                r_.error(folderName(n.nid) + ": ancestor " + hex(cur) + " is not a folder");
                return;
            }
            cur = c->nidParent;
        }
        r_.error(folderName(n.nid) + ": parent chain does not reach the root folder (loop)");
    }

    // Matches table rows against the expected ids in both directions and calls onRow(row, id) once
    // for each expected id that has a row. With ids 0x24 and 0x44 expected and rows 0x44, 0x44,
    // 0x64, the callback runs once, the second row is a repeat, the third is foreign, and 0x24 has
    // no row.
    template <typename OnRow>
    void matchRows(const Table& t, const std::vector<uint32_t>& expected, const std::string& where, const char* kind,
                   OnRow onRow)
    {
        // Sorted ids and one bit each: a folder may hold hundreds of
        // thousands of items. Ids that are no item of the folder are rare.
        std::vector<uint32_t> want(expected);
        // The order is needed by lower_bound below, and removing repeats gives each id exactly one
        // bit in `seen`.
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        std::vector<bool> seen(want.size(), false);
        std::set<uint32_t> seenStrangers;
        for (size_t row = 0; row < t.rowCount(); ++row) {
            const uint32_t id = t.rowIds[row];
            const auto it = std::lower_bound(want.begin(), want.end(), id);
            const bool wanted = it != want.end() && *it == id;
            // For a foreign id, insert reports whether it is new, so the first such row is called
            // foreign and later ones repeated.
            const bool again = wanted ? seen[it - want.begin()] : !seenStrangers.insert(id).second;
            if (again) {
                r_.error(where + ": row " + hex(id) + " appears twice");
                continue;
            }
            if (!wanted) {
                r_.error(where + ": row " + hex(id) + " is not a " + kind + " of this folder");
                continue;
            }
            seen[it - want.begin()] = true;
            onRow(row, id);
        }
        // Whatever is still unmarked had no row; these are reported in ascending id order.
        for (size_t i = 0; i < want.size(); ++i)
            if (!seen[i]) r_.error(where + ": no row for " + kind + " " + hex(want[i]));
    }

    // ------------------------------------------------------------ messages

    std::optional<PropertyMap> checkMessageNode(const NodeInfo& n)
    {
        // Marked before the check, so a message whose properties cannot be read is still not tried
        // again by the last walk in run.
        checkedMessages_.set(n.nid);
        return checkMessage(n.bidData, n.bidSub, "message " + hex(n.nid), 0);
    }

    // Shared by message nodes and messages embedded in attachments; `depth` is the number of
    // embeddings above this one. nullopt means only that the property context could not be read.
    // Other problems are reported and the properties still returned, so the caller can compare its
    // row.
    std::optional<PropertyMap> checkMessage(uint64_t bidData, uint64_t bidSub, const std::string& where, int depth)
    {
        auto subnodes = listSubnodes(ctx_, bidSub);
        auto pc = readPropertyContext(ctx_, bidData, subnodes, where);
        if (!pc) return std::nullopt;
        noteNamedIds(*pc, where);
        // The class may be stored as a Unicode string (0x001F) or as an 8-bit one (0x001E).
        if (!prop(*pc, kMessageClass, 0x001F) && !prop(*pc, kMessageClass, 0x001E))
            r_.error(where + ": PidTagMessageClass (0x001A) is missing");
        const PropertyValue* flags = prop(*pc, kMessageFlags, 0x0003);
        if (!flags) r_.error(where + ": PidTagMessageFlags (0x0E070003) is missing");
        const PropertyValue* size = prop(*pc, kMessageSize, 0x0003);
        const uint64_t ext = externalBytes(ctx_, bidData, bidSub);
        if (!size)
            r_.error(where + ": PidTagMessageSize (0x0E080003) is missing");
        else if (asU32(*size) != ext)
            r_.quirk(where + ": PidTagMessageSize is " + std::to_string(asU32(*size)) + " but its blocks hold " +
                     std::to_string(ext) + " bytes");

        const Subnode* recipients = findSubnode(subnodes, kNidRecipientTable);
        if (!recipients)
            r_.quirk(where + ": recipient table (subnode 0x692) is missing");
        else
            readTableContext(ctx_, recipients->bidData, listSubnodes(ctx_, recipients->bidSub), where + " subnode 0x692");

        std::vector<uint32_t> attachments;
        // Attachments are collected from the subnodes themselves, so that the table and the flag
        // below can both be tested against what is really there.
        for (const Subnode& s : subnodes)
            if (nidType(s.nid) == kTypeAttachment) attachments.push_back(s.nid);
        const Subnode* attachTable = findSubnode(subnodes, kNidAttachmentTable);
        // Both sides are reduced to a yes or no, so an error arises when the bit is set with no
        // attachments or clear with some.
        if (flags && ((asU32(*flags) & kFlagHasAttach) != 0) != !attachments.empty())
            r_.error(where + ": PidTagMessageFlags has-attachments bit is " +
                     ((asU32(*flags) & kFlagHasAttach) ? "set" : "clear") + " but the message has " +
                     std::to_string(attachments.size()) + " attachments");
        if (!attachTable) {
            if (!attachments.empty())
                r_.error(where + ": " + std::to_string(attachments.size()) +
                         " attachment subnodes but no attachment table (subnode 0x671)");
            return pc;
        }
        const std::string tableWhere = where + " subnode 0x671";
        auto table = readTableContext(ctx_, attachTable->bidData, listSubnodes(ctx_, attachTable->bidSub), tableWhere);
        if (!table) return pc;
        if (attachments.empty()) r_.quirk(tableWhere + ": attachment table present but the message has no attachments");
        // Each attachment is checked through its row, and its properties are then compared with
        // the cells of that row.
        matchRows(*table, attachments, tableWhere, "attachment", [&](size_t row, uint32_t nid) {
            const Subnode* s = findSubnode(subnodes, nid);
            if (!s) return;
            // The depth is passed on unchanged; it rises only when an attachment turns out to hold
            // a message.
            auto apc = checkAttachment(*s, where + " attachment " + hex(nid), depth);
            if (apc) compareRow(*table, row, *apc, tableWhere + ": row " + hex(nid));
        });
        return pc;
    }

    std::optional<PropertyMap> checkAttachment(const Subnode& s, const std::string& where, int depth)
    {
        auto subnodes = listSubnodes(ctx_, s.bidSub);
        auto pc = readPropertyContext(ctx_, s.bidData, subnodes, where);
        if (!pc) return std::nullopt;
        noteNamedIds(*pc, where);
        const PropertyValue* size = prop(*pc, kAttachSize, 0x0003);
        const PropertyValue* method = prop(*pc, kAttachMethod, 0x0003);
        if (!size) r_.error(where + ": PidTagAttachSize (0x0E200003) is missing");
        if (!method) r_.error(where + ": PidTagAttachMethod (0x37050003) is missing");
        if (!prop(*pc, kRenderingPosition, 0x0003)) r_.error(where + ": PidTagRenderingPosition (0x370B0003) is missing");
        if (size) {
            // Adds up every property of the attachment, the size property itself included. Three
            // Int32 values and 100 bytes of data give 112. The 64-bit sum does not wrap where the
            // stored 32-bit value would.
            uint64_t sum = 0;
            for (const auto& [id, v] : *pc) sum += attachSizeContribution(v);
            if (asU32(*size) != sum)
                r_.quirk(where + ": PidTagAttachSize is " + std::to_string(asU32(*size)) + ", its properties sum to " +
                           std::to_string(sum));
        }
        // Only an object value (type 0x000D) with attach method 5 is followed as an embedded
        // message; the first four bytes of the value are the node id of the subnode holding it.
        if (const PropertyValue* obj = prop(*pc, kAttachData, 0x000D); obj && method && asU32(*method) == 5) {
            const uint32_t nid = readU32(obj->bytes, 0);
            const Subnode* m = findSubnode(subnodes, nid);
            if (!m) return pc;  // reported while reading the PC
            if (nidType(nid) != kTypeMessage) {
                r_.error(where + ": embedded message subnode " + hex(nid) + " is not of the message type");
                return pc;
            }
            // checkMessage and checkAttachment call each other, so without this limit a deeply
            // nested file could exhaust the stack.
            if (depth >= kMaxEmbeddingDepth) {
                r_.error(where + ": embedded messages nest deeper than " + std::to_string(kMaxEmbeddingDepth) + " levels");
                return pc;
            }
            const uint64_t ext = externalBytes(ctx_, m->bidData, m->bidSub);
            // Older Outlook sized embedded messages by another rule, as it did PidTagMessageSize.
            if (obj->size != ext)
                r_.quirk(where + ": embedded message size in the object record is " + std::to_string(obj->size) +
                         " but its blocks hold " + std::to_string(ext) + " bytes");
            // Goes to checkMessage and not checkMessageNode: the id is that of a subnode, which
            // has meaning only inside its owner and must not be marked among the message nodes of
            // the file.
            checkMessage(m->bidData, m->bidSub, where + " embedded message " + hex(nid), depth + 1);
        }
        return pc;
    }

    // ------------------------------------------------------------ named properties

    void checkNamedProperties()
    {
        // Unset means that the map's entries could not be read, and then there is nothing to
        // compare with.
        if (namedIds_) checkNamedUses(namedUse_, *namedIds_, r_);
    }

    CheckContext& ctx_;
    Report& r_;
    ExternalSort<uint64_t>* children_ = nullptr;  // parent << 32 | child, while folders are checked
    // The key fetched ahead of need; it means something only while haveChild_ is true.
    uint64_t nextChild_ = 0;
    bool haveChild_ = false;
    // Filled by checkMessageNode and read by the last walk in run.
    MessageBits checkedMessages_;
    NamedUses namedUse_;
    // Unset until the entry stream has been read, which differs from an empty set: a readable map
    // without entries defines no ids at all.
    std::optional<std::set<uint16_t>> namedIds_;
    // Each is 0 until checkStore finds that the entry id names a folder in the file.
    uint32_t ipmSubtree_ = 0, deletedItems_ = 0, searchRoot_ = 0;
};

} // namespace

// A new checker is made for each call, so nothing is carried over from one file to the next; the
// results go to the report of the context.
void checkMessaging(CheckContext& ctx)
{
    MessagingChecker(ctx).run();
}

} // namespace pst::check
