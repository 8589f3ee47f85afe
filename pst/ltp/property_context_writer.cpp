#include "pst/ltp/property_context_writer.h"

#include <algorithm>
#include <array>

#include "pst/io/error.h"
#include "pst/ltp/bth_builder.h"

namespace pst {
namespace {

// Room for the properties of most objects, so the list grows once or never.
constexpr size_t kTypicalProperties = 64;
constexpr size_t kRecordSize = 8;  // id, type, HNID

bool inlineInRecord(uint16_t type)
{
    return type == PropType::Int16 || type == PropType::Int32 || type == PropType::Float32 ||
           type == PropType::ErrorCode || type == PropType::Boolean;
}

// The value itself, little-endian, zero-padded to 4 bytes.
uint32_t inlineHnid(ByteView value)
{
    uint32_t hnid = 0;
    for (size_t k = 0; k < 4 && k < value.size(); ++k) hnid |= uint32_t{value[k]} << (8 * k);
    return hnid;
}

Bytes readAll(ByteSource& source)
{
    Bytes b(static_cast<size_t>(source.size()));
    size_t done = 0;
    while (done < b.size()) {
        size_t n = source.read(done, std::span<uint8_t>(b.data() + done, b.size() - done));
        if (n == 0) fail(ErrorCode::Inconsistent, "value ended after " + std::to_string(done) + " of " + std::to_string(b.size()) + " bytes");
        done += n;
    }
    return b;
}

} // namespace

PropertyContextWriter::PropertyContextWriter(NdbWriter& ndb) : ndb_(ndb) { props_.reserve(kTypicalProperties); }

const PropertyContextWriter::Stored* PropertyContextWriter::find(uint16_t id) const
{
    auto it = std::lower_bound(props_.begin(), props_.end(), id, [](const Stored& s, uint16_t v) { return s.id < v; });
    return it != props_.end() && it->id == id ? &*it : nullptr;
}

std::vector<PropertyContextWriter::Stored>::iterator PropertyContextWriter::lowerBound(uint16_t id)
{
    return std::lower_bound(props_.begin(), props_.end(), id, [](const Stored& s, uint16_t v) { return s.id < v; });
}

void PropertyContextWriter::store(Stored&& s)
{
    heap_.reset();
    auto it = lowerBound(s.id);
    if (it == props_.end() || it->id != s.id) {
        props_.insert(it, std::move(s));
        return;
    }
    if (it->subnode) {
        // The subnode's blocks stay in the file but are no longer referenced:
        // callers set each large value once, so this only guards misuse.
        throw std::logic_error("large property " + hex(s.id) + " set twice");
    }
    *it = std::move(s);
}

void PropertyContextWriter::set(const Property& p)
{
    Property copy = p;
    set(std::move(copy));
}

void PropertyContextWriter::set(Property&& p)
{
    uint16_t type = p.type();
    size_t fixed = fixedTypeSize(type);
    Stored s;
    s.id = p.id();
    s.type = type;
    s.size = p.size();
    if (fixed != 0 || type == PropType::Object) {
        if (p.stream) throw std::invalid_argument("property " + hex(p.tag) + " of a fixed-size type comes as a stream");
        if (type == PropType::Object) {
            if (p.value.size() != 8) throw std::invalid_argument("object property " + hex(p.tag) + " needs an 8-byte {nid, size} value");
            s.size = readU32(p.value, 4);
        } else if (p.value.size() != fixed) {
            throw std::invalid_argument("property " + hex(p.tag) + " has " + std::to_string(p.value.size()) +
                                        " bytes, its type needs " + std::to_string(fixed));
        }
        s.value = std::move(p.value);
    } else if (p.size() <= kMaxHeapAllocation) {
        s.value = p.stream ? readAll(*p.stream) : std::move(p.value);
    } else {
        // Large values go to a subnode of their own, written now.
        DataTreeWriter data(ndb_);
        if (p.stream)
            data.appendSource(*p.stream);
        else
            data.append(p.value);
        if (data.size() != s.size) fail(ErrorCode::Inconsistent, "property " + hex(p.tag) + " changed size while being written");
        SubnodeEntry e;
        e.nid = ndb_.allocateNid(NidType::Ltp);
        e.bidData = data.finish();
        s.subnode = e.nid;
        remove(p.id());
        addSubnode(e, data.size());
    }
    store(std::move(s));
}

void PropertyContextWriter::setBytes(uint32_t tag, Bytes value)
{
    Property p;
    p.tag = tag;
    p.value = std::move(value);
    set(std::move(p));
}

void PropertyContextWriter::setFixed(uint32_t tag, ByteView value)
{
    auto it = lowerBound(tagId(tag));
    if (it == props_.end() || it->id != tagId(tag) || it->type != tagType(tag) || it->subnode ||
        it->value.size() != value.size()) {
        setBytes(tag, Bytes(value.begin(), value.end()));
        return;
    }
    std::copy(value.begin(), value.end(), it->value.begin());
    if (!heap_) return;
    if (!inlineInRecord(it->type)) {
        heap_.reset();
        return;
    }
    // The value is in its B-tree record, so the heap keeps its size and layout.
    const size_t index = static_cast<size_t>(it - props_.begin());
    const size_t perLeaf = bthRecordsPerLeaf(2, 6);
    std::array<uint8_t, 4> hnid{};
    putU32(hnid, 0, inlineHnid(it->value));
    heap_->patchPart(leafHids_.at(index / perLeaf), (index % perLeaf) * kRecordSize + 4, hnid);
}

void PropertyContextWriter::setInt32(uint32_t tag, uint32_t value)
{
    std::array<uint8_t, 4> b{};
    putU32(b, 0, value);
    setFixed(tag, b);
}

void PropertyContextWriter::setBool(uint32_t tag, bool value)
{
    const uint8_t b = value ? 1 : 0;
    setFixed(tag, ByteView(&b, 1));
}

void PropertyContextWriter::setString(uint32_t tag, const std::u16string& value)
{
    Bytes b;
    b.reserve(value.size() * 2);
    for (char16_t c : value) appendU16(b, static_cast<uint16_t>(c));
    setBytes(tag, std::move(b));
}

void PropertyContextWriter::setObject(uint32_t tag, uint32_t nid, uint32_t size)
{
    Bytes b(8);
    putU32(b, 0, nid);
    putU32(b, 4, size);
    setBytes(tag, std::move(b));
}

void PropertyContextWriter::remove(uint16_t id)
{
    auto it = lowerBound(id);
    if (it == props_.end() || it->id != id) return;
    if (it->subnode) throw std::logic_error("large property " + hex(id) + " set twice");
    props_.erase(it);
    heap_.reset();
}

std::optional<uint32_t> PropertyContextWriter::int32(uint16_t id) const
{
    const Stored* s = find(id);
    if (!s || s->type != PropType::Int32 || s->value.size() != 4 || s->subnode) return std::nullopt;
    return readU32(s->value, 0);
}

void PropertyContextWriter::addSubnode(const SubnodeEntry& entry, uint64_t externalBytes)
{
    subnodes_.push_back(entry);
    subnodeBytes_ += externalBytes;
}

uint64_t PropertyContextWriter::valueSizeSum() const
{
    uint64_t sum = 0;
    for (const Stored& s : props_) {
        size_t fixed = fixedTypeSize(s.type);
        sum += fixed ? fixed : s.size;
    }
    return sum;
}

const PropertyContextWriter::Stored* PropertyContextWriter::smallValue(uint32_t tag) const
{
    const Stored* s = find(tagId(tag));
    return s && s->type == tagType(tag) && !s->subnode ? s : nullptr;
}

void PropertyContextWriter::appendRowCells(const std::vector<uint32_t>& tags, TableRow& row) const
{
    // Each tag is looked up once (a table has at most 255 columns), and the
    // row grows once.
    std::array<const Stored*, 256> found;
    const size_t n = std::min(tags.size(), found.size());
    size_t bytes = row.cells.size();
    for (size_t i = 0; i < n; ++i) {
        found[i] = smallValue(tags[i]);
        if (found[i]) bytes += 8 + found[i]->value.size();
    }
    row.cells.reserve(bytes);
    for (size_t i = 0; i < tags.size(); ++i)
        if (const Stored* s = i < n ? found[i] : smallValue(tags[i])) row.add(tags[i], s->value);
}

void PropertyContextWriter::buildHeap()
{
    static const uint8_t kEmptyHeader[8] = {};
    HeapBuilder& heap = heap_.emplace(HeapSig::Properties, &ndb_);
    uint32_t header = heap.allocate(ByteView(kEmptyHeader, sizeof kEmptyHeader));
    heap.setUserRoot(header);
    for (Stored& s : props_) {
        if (s.subnode) s.hnid = s.subnode;
        else if (inlineInRecord(s.type)) s.hnid = inlineHnid(s.value);
        else s.hnid = s.value.empty() ? 0 : heap.allocate(s.value);
    }
    writeBth(
        heap, header, 2, 6, props_.size(),
        [&](Bytes& out, size_t i) {
            appendU16(out, props_[i].id);
            appendU16(out, props_[i].type);
            appendU32(out, props_[i].hnid);
        },
        &leafHids_);
}

uint64_t PropertyContextWriter::heapBytes()
{
    if (!heap_) buildHeap();
    return heap_->totalBytes();
}

WrittenNode PropertyContextWriter::finish()
{
    if (!heap_) buildHeap();
    std::vector<Bytes> blocks = heap_->takeBlocks();
    heap_.reset();
    WrittenNode w = writeBlocks(ndb_, blocks);
    for (Bytes& b : blocks) ndb_.returnBlockBuffer(std::move(b));
    w.bidSub = writeSubnodeTree(ndb_, std::move(subnodes_));
    w.externalBytes += subnodeBytes_;
    return w;
}

} // namespace pst
