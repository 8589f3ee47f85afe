#include "pst/messaging/store_context.h"

#include <deque>
#include <set>

#include "pst/messaging/code_page.h"
#include "pst/ltp/property_context.h"
#include "pst/ltp/table_context.h"

namespace pst {

namespace {

std::optional<uint32_t> entryIdNid(const PropertyList& props, uint32_t tag)
{
    const Property* p = findProperty(props, tag);
    if (!p || p->stream || p->value.size() < 24) return std::nullopt;
    return readU32(p->value, 20);
}

} // namespace

StoreContext::StoreContext(std::shared_ptr<RandomAccessFile> file, ReadOptions opts)
    : file_(file), header_(readHeader(*file)), db_(std::make_shared<NodeDatabase>(file, header_)), opts_(opts)
{
    db_->checkRoots();
    try {
        store_ = PropertyContext(Node::open(db_, Nid::MessageStore)).all();
    } catch (const FormatError& e) {
        throw e.retold(std::string("cannot read the message store: ") + e.what(), ErrorPlace::node(Nid::MessageStore));
    }
    ipmSubtree_ = entryIdNid(store_, Tag::IpmSubtreeEntryId).value_or(0);
    if (ipmSubtree_ == 0) fail(ErrorCode::Missing, "the message store names no IPM subtree folder", ErrorPlace::node(Nid::MessageStore));
    deletedItems_ = entryIdNid(store_, Tag::IpmWastebasketEntryId);
}

std::shared_ptr<SecondReader> StoreContext::secondReader()
{
    if (!second_) {
        auto second = std::make_shared<SecondReader>();
        second->ctx = std::make_shared<StoreContext>(file_, opts_);
        second_ = std::move(second);
    }
    return second_;
}

const NameMap& StoreContext::names()
{
    // A file without a map has no named properties; a damaged map fails every
    // object that needs a name from it, rather than losing the names quietly.
    if (!names_ && !namesError_) {
        try {
            if (db_->findNode(Nid::NameToIdMap)) names_.emplace(Node::open(db_, Nid::NameToIdMap));
            else names_.emplace();
        } catch (const FormatError& e) {
            namesError_ = e.retold(std::string("cannot read the name-to-id map: ") + e.what(), ErrorPlace::node(Nid::NameToIdMap));
        }
    }
    if (!names_) throw *namesError_;
    return *names_;
}

void StoreContext::finish(PropertyList& props, const std::function<int()>& cp)
{
    bool anyString8 = false;
    for (auto& p : props) {
        if (p.id() >= 0x8000) p.name = names().name(p.id());
        if ((p.type() & ~PropType::MultiFlag) == PropType::String8) anyString8 = true;
    }
    if (anyString8) convertString8Properties(props, cp());
}

std::optional<int> StoreContext::ownCodePage(const PropertyList& props)
{
    if (auto cp = int32Value(props, 0x3FFD); cp && *cp) return static_cast<int>(*cp);
    if (auto lcid = int32Value(props, 0x3FF1); lcid && *lcid) return codePageOfLocale(*lcid);
    return std::nullopt;
}

int StoreContext::codePage()
{
    if (!codePage_) codePage_ = guessCodePage().value_or(opts_.defaultCodePage);
    return *codePage_;
}

// The first message (a few per folder, folders breadth first from the root)
// whose properties name a code page. Damaged objects are skipped.
std::optional<int> StoreContext::guessCodePage()
{
    constexpr size_t kMaxFolders = 256, kMessagesPerFolder = 5;
    std::deque<uint32_t> queue{Nid::RootFolder};
    std::set<uint32_t> seen;
    while (!queue.empty() && seen.size() < kMaxFolders) {
        uint32_t folder = queue.front();
        queue.pop_front();
        if (!seen.insert(folder).second) continue;
        try {
            TableContext contents(Node::open(db_, (folder & ~0x1Fu) | 0x0E));
            for (size_t i = 0; i < contents.rowCount() && i < kMessagesPerFolder; ++i) {
                try {
                    PropertyContext pc(Node::open(db_, contents.rowId(i)));
                    PropertyList props;
                    for (uint16_t id : {uint16_t{0x3FFD}, uint16_t{0x3FF1}})
                        if (auto p = pc.get(id)) props.push_back(*p);
                    if (auto cp = ownCodePage(props)) return cp;
                } catch (const FormatError&) {
                }
            }
        } catch (const FormatError&) {
        }
        try {
            TableContext hierarchy(Node::open(db_, (folder & ~0x1Fu) | 0x0D));
            for (uint32_t child : hierarchy.rowIds()) queue.push_back(child);
        } catch (const FormatError&) {
        }
    }
    return std::nullopt;
}

} // namespace pst
