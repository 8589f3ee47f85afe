#include "pst/messaging/pst_reader.h"

#include <algorithm>

#include "pst/ltp/heap.h"
#include "pst/ltp/property_context.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/store_context.h"
#include "pst/ltp/table_context.h"

namespace pst {

namespace {

// Item `index` of a multi-valued binary value: a count, one offset per item
// (from the value's start, in order), then the items.
std::optional<ByteView> multiValueItem(ByteView value, uint32_t index)
{
    if (value.size() < 4) return std::nullopt;
    const uint32_t count = readU32(value, 0);
    if (index >= count || count > (value.size() - 4) / 4) return std::nullopt;
    const uint64_t begin = readU32(value, 4 + 4 * size_t{index});
    const uint64_t end = index + 1 < count ? readU32(value, 4 + 4 * size_t{index + 1}) : value.size();
    if (begin > end || end > value.size()) return std::nullopt;
    return value.subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// The folder a short-term entry id of this store names: 4 flag bytes, the
// store's record key, the node id of a normal folder. An id with another
// key names a folder of another store (folders copied in from elsewhere
// keep their old lists), whatever folder of this one has that node id.
std::optional<uint32_t> folderOfEntryId(ByteView id, const Property* recordKey)
{
    if (id.size() != 24) return std::nullopt;
    if (recordKey && recordKey->value.size() == 16 && !std::equal(id.begin() + 4, id.begin() + 20, recordKey->value.begin()))
        return std::nullopt;
    const uint32_t nid = readU32(id, 20);
    if ((nid & 0x1F) != NidType::NormalFolder) return std::nullopt;
    return nid;
}

} // namespace

// ---- PstReader ----

PstReader::PstReader(std::shared_ptr<StoreContext> ctx) : ctx_(std::move(ctx)) {}
PstReader::~PstReader() = default;

std::unique_ptr<PstReader> PstReader::open(const std::string& path, ReadOptions opts)
{
    return std::unique_ptr<PstReader>(new PstReader(std::make_shared<StoreContext>(openReadOnlyFile(path), opts)));
}

std::unique_ptr<PstReader> PstReader::openMemory(Bytes data, ReadOptions opts)
{
    return std::unique_ptr<PstReader>(new PstReader(std::make_shared<StoreContext>(memoryFile(std::move(data)), opts)));
}

std::unique_ptr<PstReader> PstReader::openFile(std::shared_ptr<RandomAccessFile> file, ReadOptions opts)
{
    return std::unique_ptr<PstReader>(new PstReader(std::make_shared<StoreContext>(std::move(file), opts)));
}

Format PstReader::format() const { return ctx_->header().format; }
CryptMethod PstReader::crypt() const { return ctx_->header().crypt; }
uint32_t PstReader::ipmSubtreeNid() const { return ctx_->ipmSubtree(); }
std::optional<uint32_t> PstReader::deletedItemsNid() const { return ctx_->deletedItems(); }
int PstReader::codePage() { return ctx_->codePage(); }

std::optional<uint32_t> PstReader::junkEmailNid()
{
    const Property* recordKey = findProperty(ctx_->storeProperties(), Tag::RecordKey);
    // A folder that cannot be read names nothing.
    const auto namedBy = [&](uint32_t nid) -> std::optional<uint32_t> {
        try {
            const PropertyList props = folder(nid).properties();
            const Property* p = findProperty(props, Tag::AdditionalRenEntryIds);
            if (!p || p->stream) return std::nullopt;
            const auto id = multiValueItem(p->value, Tag::kAdditionalRenJunkEmail);
            return id ? folderOfEntryId(*id, recordKey) : std::nullopt;
        } catch (const FormatError&) {
            return std::nullopt;
        }
    };
    if (auto nid = namedBy(Nid::RootFolder)) return nid;
    // The Inbox holds the same list; it is one of the top-level folders.
    try {
        for (uint32_t child : folder(ipmSubtreeNid()).subfolderNids())
            if (auto nid = namedBy(child)) return nid;
    } catch (const FormatError&) {
    }
    return std::nullopt;
}

namespace {

constexpr uint64_t kMaxRawNodeBytes = 16u << 20;
constexpr int kMaxRawNodeNesting = 8;

RawNode readRawNode(const Node& node, uint64_t& budget)
{
    RawNode raw;
    raw.nid = node.nid();
    if (node.bidData() != 0) {
        DataTree& data = *node.data();
        if (data.size() > budget) fail(ErrorCode::TooLarge, node.describe() + " holds more than " + std::to_string(kMaxRawNodeBytes) + " bytes");
        budget -= data.size();
        for (size_t i = 0; i < data.blockCount(); ++i) {
            ByteView b = data.block(i).view();
            raw.blocks.emplace_back(b.begin(), b.end());
        }
    }
    if (node.bidSub() == 0) return raw;
    if (node.nesting() >= kMaxRawNodeNesting) fail(ErrorCode::TooLarge, node.describe() + " has subnodes nested too deep");
    for (const SubnodeEntry& e : node.subnodes().entries())
        raw.subnodes.push_back(readRawNode(Node(node.db(), e.nid, e.bidData, e.bidSub, node.nesting() + 1), budget));
    return raw;
}

// A node whose data is a heap is read through as one (a property or table
// context to its last value), so that a damaged one is not taken for whole.
void readThroughHeap(const Node& node, const RawNode& raw)
{
    if (raw.blocks.empty() || raw.blocks[0].size() < 4 || raw.blocks[0][heap_layout::kHnSigAt] != heap_layout::kHnSignature) return;
    const Heap heap(node);
    if (heap.clientSig() == HeapSig::Properties) {
        const PropertyContext pc(node);
        for (const PcEntry& e : pc.entries()) pc.value(e);
    } else if (heap.clientSig() == HeapSig::Table) {
        const TableContext tc(node);
        for (size_t row = 0; row < tc.rowCount(); ++row) tc.row(row);
    }
}

} // namespace

std::optional<RawNode> PstReader::rawNode(uint32_t nid)
{
    if (!ctx_->db()->findNode(nid)) return std::nullopt;
    uint64_t budget = kMaxRawNodeBytes;
    const Node node = Node::open(ctx_->db(), nid);
    RawNode raw = readRawNode(node, budget);
    readThroughHeap(node, raw);
    return raw;
}

std::optional<NodeTable> PstReader::nodeTable(uint32_t nid)
{
    if (!ctx_->db()->findNode(nid)) return std::nullopt;
    const TableContext tc(Node::open(ctx_->db(), nid));
    NodeTable table;
    table.nid = nid;
    std::vector<TcColumn> inBitOrder = tc.columns();
    std::stable_sort(inBitOrder.begin(), inBitOrder.end(), [](const TcColumn& a, const TcColumn& b) { return a.iBit < b.iBit; });
    for (const TcColumn& c : inBitOrder) table.columns.push_back(c.tag);
    for (size_t row = 0; row < tc.rowCount(); ++row) {
        PropertyList cells = tc.row(row);
        for (const Property& p : cells)
            if (p.stream || tagType(p.tag) == PropType::Object)
                fail(ErrorCode::BadType, "column " + hex(p.tag) + " of node " + hex(nid) + " holds a value outside its table",
                     ErrorPlace::node(nid));
        table.rows.emplace_back(tc.rowId(row), std::move(cells));
    }
    return table;
}

PropertyList PstReader::storeProperties()
{
    PropertyList props = ctx_->storeProperties();
    ctx_->finish(props, [&] { return ctx_->codePage(); });
    return props;
}

std::string PstReader::displayName() { return stringValue(storeProperties(), 0x3001).value_or(""); }

Folder PstReader::folder(uint32_t nid)
{
    const uint32_t type = nid & 0x1F;
    if (type != 0x02 && type != 0x03) fail(ErrorCode::BadValue, hex(nid) + " is not a folder id", ErrorPlace::node(nid));
    if (!ctx_->db()->findNode(nid)) fail(ErrorCode::Missing, "folder " + hex(nid) + " is not in the node B-tree", ErrorPlace::node(nid));
    return Folder(ctx_, nid);
}

std::optional<PropertyName> PstReader::propertyName(uint16_t id) { return ctx_->names().name(id); }
std::optional<uint16_t> PstReader::propertyId(const PropertyName& name) { return ctx_->names().id(name); }
NameTable PstReader::namedProperties() { return ctx_->names().table(); }

// ---- Folder ----

struct Folder::Cache {
    std::optional<PropertyContext> pc;
    std::optional<TableContext> contents;
};

Folder::Folder(std::shared_ptr<StoreContext> ctx, uint32_t nid)
    : ctx_(std::move(ctx)), nid_(nid), cache_(std::make_shared<Cache>())
{
}

PropertyList Folder::properties()
{
    if (!cache_->pc) cache_->pc.emplace(Node::open(ctx_->db(), nid_));
    PropertyList props = cache_->pc->all();
    ctx_->finish(props, [&] { return ctx_->codePage(); });
    return props;
}

std::string Folder::name() { return stringValue(properties(), 0x3001).value_or(""); }
std::string Folder::containerClass() { return stringValue(properties(), 0x3613).value_or(""); }

std::vector<uint32_t> Folder::subfolderNids()
{
    if (isSearchFolder()) return {};
    return TableContext(Node::open(ctx_->db(), (nid_ & ~0x1Fu) | 0x0D)).rowIds();
}

std::vector<uint32_t> Folder::messageNids()
{
    if (isSearchFolder()) return {};  // its rows point at messages that live in other folders
    if (!cache_->contents) cache_->contents.emplace(Node::open(ctx_->db(), (nid_ & ~0x1Fu) | 0x0E));
    return cache_->contents->rowIds();
}

std::vector<uint32_t> Folder::associatedMessageNids()
{
    if (isSearchFolder()) return {};
    return TableContext(Node::open(ctx_->db(), (nid_ & ~0x1Fu) | 0x0F)).rowIds();
}

uint32_t Folder::itemCount()
{
    if (isSearchFolder()) return 0;
    if (!cache_->contents) cache_->contents.emplace(Node::open(ctx_->db(), (nid_ & ~0x1Fu) | 0x0E));
    return static_cast<uint32_t>(cache_->contents->rowCount());
}

namespace {
std::optional<PropertyList> tableRow(const TableContext& table, uint32_t rowId)
{
    auto at = table.findRow(rowId);
    if (!at) return std::nullopt;
    return table.row(*at);
}
} // namespace

std::optional<PropertyList> Folder::contentsRow(uint32_t messageNid)
{
    if (isSearchFolder()) return std::nullopt;
    std::optional<PropertyList> row;
    if ((messageNid & 0x1F) == 0x08) {
        row = tableRow(TableContext(Node::open(ctx_->db(), (nid_ & ~0x1Fu) | 0x0F)), messageNid);
    } else {
        if (!cache_->contents) cache_->contents.emplace(Node::open(ctx_->db(), (nid_ & ~0x1Fu) | 0x0E));
        row = tableRow(*cache_->contents, messageNid);
    }
    if (row) ctx_->finish(*row, [&] { return ctx_->codePage(); });
    return row;
}

std::optional<PropertyList> Folder::hierarchyRow(uint32_t childNid)
{
    if (isSearchFolder()) return std::nullopt;
    auto row = tableRow(TableContext(Node::open(ctx_->db(), (nid_ & ~0x1Fu) | 0x0D)), childNid);
    if (row) ctx_->finish(*row, [&] { return ctx_->codePage(); });
    return row;
}

PropertyList Folder::contentsColumns(bool associated) { return tableColumns(associated ? 0x0F : 0x0E); }
PropertyList Folder::hierarchyColumns() { return tableColumns(0x0D); }

PropertyList Folder::tableColumns(uint8_t type)
{
    if (isSearchFolder()) return {};
    PropertyList columns;
    TableContext table(Node::open(ctx_->db(), (nid_ & ~0x1Fu) | type));
    // In bit order: the order the columns were added, which places their cells.
    std::vector<TcColumn> inBitOrder = table.columns();
    std::stable_sort(inBitOrder.begin(), inBitOrder.end(), [](const TcColumn& a, const TcColumn& b) { return a.iBit < b.iBit; });
    for (const TcColumn& c : inBitOrder) {
        Property p;
        p.tag = c.tag;
        if (tagType(c.tag) == PropType::String8) p.tag = makeTag(tagId(c.tag), PropType::Unicode);
        if (tagType(c.tag) == (PropType::String8 | PropType::MultiFlag))
            p.tag = makeTag(tagId(c.tag), PropType::Unicode | PropType::MultiFlag);
        if (p.id() >= 0x8000) p.name = ctx_->names().name(p.id());
        columns.push_back(std::move(p));
    }
    return columns;
}

PropertyList Folder::searchCriteria()
{
    if (!isSearchFolder()) throw std::logic_error(hex(nid_) + " is not a search folder");
    PropertyContext pc(Node::open(ctx_->db(), (nid_ & ~0x1Fu) | 0x07));
    PropertyList props = pc.all();
    ctx_->finish(props, [&] { return ctx_->codePage(); });
    return props;
}

std::string stripSubjectPrefixMarker(const std::string& subject)
{
    // U+0001 then one character giving the prefix length + 1.
    if (subject.size() >= 2 && subject[0] == '\x01') {
        size_t second = 1;
        unsigned char c = static_cast<unsigned char>(subject[1]);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        return subject.substr(std::min(subject.size(), second + len));
    }
    return subject;
}

} // namespace pst
