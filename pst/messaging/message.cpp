#include <optional>

#include "pst/messaging/pst_reader.h"
#include "pst/messaging/property_rules.h"
#include "pst/ltp/property_context.h"
#include "pst/messaging/store_context.h"
#include "pst/ltp/table_context.h"

namespace pst {

namespace {
constexpr uint32_t kRecipientTable = Nid::RecipientTableTemplate;
constexpr uint32_t kAttachmentTable = Nid::AttachmentTableTemplate;
}

struct MessageState {
    MessageState(std::shared_ptr<StoreContext> c, Node n, int d = 0, std::shared_ptr<MessageState> p = nullptr)
        : ctx(std::move(c)), node(std::move(n)), depth(d), parent(std::move(p))
    {
    }
    std::shared_ptr<StoreContext> ctx;
    Node node;
    int depth = 0;
    std::vector<uint64_t> ancestorBlocks;  // bidData of the messages this one is embedded in
    std::shared_ptr<MessageState> parent;  // the message an embedded one is attached to
    std::optional<PropertyContext> pc;
    std::optional<int> codePage;
    std::optional<std::optional<TableContext>> attachments;

    const PropertyContext& props()
    {
        if (!pc) pc.emplace(node);
        return *pc;
    }
    int cp()
    {
        if (!codePage) {
            PropertyList own;
            for (uint16_t id : {uint16_t{0x3FFD}, uint16_t{0x3FF1}})
                if (auto p = props().get(id)) own.push_back(*p);
            codePage = StoreContext::ownCodePage(own);
            if (!codePage) codePage = parent ? parent->cp() : ctx->codePage();
        }
        return *codePage;
    }
    const std::optional<TableContext>& attachmentTable()
    {
        if (!attachments) {
            if (auto sub = node.findSubnode(kAttachmentTable)) attachments.emplace(TableContext(*sub));
            else attachments.emplace(std::nullopt);
        }
        return *attachments;
    }
};

struct AttachmentState {
    AttachmentState(std::shared_ptr<MessageState> m, Node n, size_t i)
        : message(std::move(m)), node(std::move(n)), index(i)
    {
    }
    std::shared_ptr<MessageState> message;
    Node node;
    size_t index = 0;  // its row in the message's attachment table
    std::optional<PropertyContext> pc;

    const PropertyContext& props()
    {
        if (!pc) pc.emplace(node);
        return *pc;
    }
    uint32_t method()
    {
        auto p = props().get(0x3705);
        return p && p->value.size() >= 4 ? readU32(p->value, 0) : 0;
    }
    // The subnode an object property (0x3701000D) refers to.
    std::optional<Node> objectNode()
    {
        const PcEntry* e = props().entry(0x3701);
        if (!e || e->type != PropType::Object) return std::nullopt;
        auto p = props().value(*e);
        return node.subnode(readU32(p->value, 0));
    }
};

// ---- PstReader::message ----

std::unique_ptr<Message> PstReader::message(uint32_t nid)
{
    const uint32_t type = nid & 0x1F;
    if (type != 0x04 && type != 0x08) fail(ErrorCode::BadValue, hex(nid) + " is not a message id", ErrorPlace::node(nid));
    auto state = std::make_shared<MessageState>(ctx_, Node::open(ctx_->db(), nid));
    return std::unique_ptr<Message>(new Message(std::move(state)));
}

// ---- Message ----

Message::Message(std::shared_ptr<MessageState> state) : state_(std::move(state)) {}
Message::~Message() = default;

uint32_t Message::nid() const { return state_->node.nid(); }
int Message::depth() const { return state_->depth; }
int Message::codePage() { return state_->cp(); }

PropertyList Message::properties()
{
    PropertyList props = state_->props().all();
    std::erase_if(props, [](const Property& p) { return leftOutOnRead(p.tag); });
    state_->ctx->finish(props, [&] { return state_->cp(); });
    return props;
}

std::vector<PropertyList> Message::recipients()
{
    std::vector<PropertyList> out;
    auto sub = state_->node.findSubnode(kRecipientTable);
    if (!sub) return out;
    TableContext table(*sub);
    out.reserve(table.rowCount());
    for (size_t i = 0; i < table.rowCount(); ++i) {
        PropertyList row = table.row(i);
        state_->ctx->finish(row, [&] { return state_->cp(); });
        out.push_back(std::move(row));
    }
    return out;
}

size_t Message::attachmentCount()
{
    const auto& table = state_->attachmentTable();
    return table ? table->rowCount() : 0;
}

std::unique_ptr<Attachment> Message::openAttachment(size_t index)
{
    const auto& table = state_->attachmentTable();
    if (!table || index >= table->rowCount())
        throw std::out_of_range(state_->node.describe() + ": no attachment " + std::to_string(index));
    auto att = std::make_shared<AttachmentState>(state_, state_->node.subnode(table->rowId(index)), index);
    return std::unique_ptr<Attachment>(new Attachment(std::move(att)));
}

std::unique_ptr<AttachmentSource> Message::attachment(size_t index) { return openAttachment(index); }

PropertyList Message::attachmentRow(size_t index)
{
    const auto& table = state_->attachmentTable();
    if (!table || index >= table->rowCount())
        throw std::out_of_range(state_->node.describe() + ": no attachment " + std::to_string(index));
    PropertyList row = table->row(index);
    state_->ctx->finish(row, [&] { return state_->cp(); });
    return row;
}

std::string Message::subject()
{
    auto p = state_->props().get(0x0037);
    if (!p) return "";
    PropertyList one{std::move(*p)};
    state_->ctx->finish(one, [&] { return state_->cp(); });
    return stripSubjectPrefixMarker(stringValue(one, 0x0037).value_or(""));
}

namespace {
std::optional<std::string> stringOf(MessageState& s, uint16_t id)
{
    const PcEntry* e = s.props().entry(id);
    if (!e) return std::nullopt;
    auto p = s.props().value(*e);
    if (!p) return std::nullopt;
    PropertyList one{std::move(*p)};
    s.ctx->finish(one, [&] { return s.cp(); });
    return stringValue(one, id);
}
} // namespace

std::string Message::messageClass() { return stringOf(*state_, 0x001A).value_or(""); }
std::optional<std::string> Message::internetMessageId() { return stringOf(*state_, 0x1035); }

std::optional<uint32_t> Message::messageSize()
{
    auto p = state_->props().get(0x0E08);
    if (!p || p->type() != PropType::Int32) return std::nullopt;
    return readU32(p->value, 0);
}

std::optional<uint32_t> Message::messageFlags()
{
    auto p = state_->props().get(0x0E07);
    if (!p || p->type() != PropType::Int32) return std::nullopt;
    return readU32(p->value, 0);
}

// ---- Attachment ----

Attachment::Attachment(std::shared_ptr<AttachmentState> state) : state_(std::move(state)) {}
Attachment::~Attachment() = default;

uint32_t Attachment::nid() const { return state_->node.nid(); }
uint32_t Attachment::method() { return state_->method(); }

PropertyList Attachment::properties()
{
    // Data kept in a subnode is always handed out as a stream: whoever copies
    // or saves it reads it once, in pieces, and callers that only look at
    // the other properties never read it at all.
    const PropertyContext& pc = state_->props();
    PropertyList props;
    props.reserve(pc.entries().size());
    for (const PcEntry& e : pc.entries()) {
        if (e.tag() == Tag::AttachDataBinary && (e.hnid & 0x1F) != 0) {
            Property p;
            p.tag = e.tag();
            try {
                p.stream = std::make_shared<DataTreeSource>(state_->node.subnode(e.hnid).data());
            } catch (const FormatError& err) {
                throw err.retold(std::string(err.what()) + " (property " + hex(e.tag()) + ")", ErrorPlace::node(state_->node.nid()));
            }
            props.push_back(std::move(p));
        } else if (auto p = pc.value(e)) {
            props.push_back(std::move(*p));
        }
    }
    const bool embedded = state_->method() == AttachMethod::EmbeddedMessage;
    for (auto it = props.begin(); it != props.end();) {
        if (it->tag == Tag::AttachDataObject) {
            if (embedded) {
                it = props.erase(it);
                continue;
            }
            Node obj = state_->node.subnode(readU32(it->value, 0));
            it->value.clear();
            it->stream = std::make_shared<DataTreeSource>(obj.data());
        }
        ++it;
    }
    state_->message->ctx->finish(props, [&] { return state_->message->cp(); });
    return props;
}

std::unique_ptr<Message> Attachment::openEmbeddedMessage()
{
    if (state_->method() != AttachMethod::EmbeddedMessage) return nullptr;
    auto obj = state_->objectNode();
    if (!obj) fail(ErrorCode::Missing, state_->node.describe() + ": embedded message attachment without a message object", ErrorPlace::node(state_->node.nid()));
    const auto& parent = state_->message;
    if (parent->depth + 1 > parent->ctx->options().maxEmbeddingDepth)
        fail(ErrorCode::TooLarge, obj->describe() + ": embedded messages nested deeper than " + std::to_string(parent->ctx->options().maxEmbeddingDepth) + " levels",
             ErrorPlace::node(obj->nid()));
    // A message cannot contain itself: a block seen further up means the tree loops.
    std::vector<uint64_t> ancestors = parent->ancestorBlocks;
    ancestors.push_back(parent->node.bidData());
    for (uint64_t bid : ancestors)
        if (bid != 0 && bid == obj->bidData())
            fail(ErrorCode::Cycle, obj->describe() + ": embedded message contains itself (block " + hex(bid) + ")", {std::nullopt, bid, obj->nid()});
    auto state = std::make_shared<MessageState>(parent->ctx, *obj, parent->depth + 1, parent);
    state->ancestorBlocks = std::move(ancestors);
    return std::unique_ptr<Message>(new Message(std::move(state)));
}

std::unique_ptr<MessageSource> Attachment::embeddedMessage() { return openEmbeddedMessage(); }

std::optional<AttachmentReopener> Attachment::reopener()
{
    const auto& message = state_->message;
    if (message->parent) return std::nullopt;
    return AttachmentReopener(message->ctx->secondReader(), message->node.nid(), state_->index, state_->node.nid());
}

// ---- AttachmentReopener ----

AttachmentReopener::AttachmentReopener(std::shared_ptr<SecondReader> reader, uint32_t messageNid, size_t index,
                                       uint32_t nid)
    : reader_(std::move(reader)), messageNid_(messageNid), index_(index), nid_(nid)
{
}

void AttachmentReopener::use(const std::function<void(Attachment&)>& work) const
{
    std::lock_guard turn(reader_->turn);
    const auto& ctx = reader_->ctx;
    Message message(std::make_shared<MessageState>(ctx, Node::open(ctx->db(), messageNid_)));
    std::unique_ptr<Attachment> attachment = message.openAttachment(index_);
    if (attachment->nid() != nid_)
        fail(ErrorCode::Inconsistent,
             message.state_->node.describe() + ": attachment " + std::to_string(index_) + " is " +
                 hex(attachment->nid()) + ", no longer " + hex(nid_),
             ErrorPlace::node(messageNid_));
    work(*attachment);
}

namespace {
std::string attachmentString(AttachmentState& s, uint16_t id)
{
    const PcEntry* e = s.props().entry(id);
    if (!e) return "";
    auto p = s.props().value(*e);
    if (!p) return "";
    PropertyList one{std::move(*p)};
    s.message->ctx->finish(one, [&] { return s.message->cp(); });
    return stringValue(one, id).value_or("");
}
} // namespace

std::string Attachment::displayName() { return attachmentString(*state_, 0x3001); }
std::string Attachment::longFilename() { return attachmentString(*state_, 0x3707); }
std::string Attachment::filename() { return attachmentString(*state_, 0x3704); }

bool Attachment::hidden()
{
    auto p = state_->props().get(0x7FFE);
    return p && p->type() == PropType::Boolean && !p->value.empty() && p->value[0];
}

std::shared_ptr<ByteSource> Attachment::data()
{
    const uint32_t m = state_->method();
    if (m == AttachMethod::EmbeddedMessage) return nullptr;
    const PcEntry* e = state_->props().entry(0x3701);
    if (!e) return nullptr;
    if (e->type == PropType::Object) return std::make_shared<DataTreeSource>(state_->objectNode()->data());
    if (e->type != PropType::Binary) return nullptr;
    if ((e->hnid & 0x1F) != 0) return std::make_shared<DataTreeSource>(state_->node.subnode(e->hnid).data());
    return std::make_shared<MemorySource>(state_->props().heap().alloc(e->hnid).toBytes());
}

uint64_t Attachment::dataSize()
{
    auto d = data();
    return d ? d->size() : 0;
}

} // namespace pst
