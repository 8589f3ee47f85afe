#include "pst/ltp/property_context_writer.h"

#include "pst/io/error.h"

namespace pst {
namespace {

bool inlineInRecord(uint16_t type)
{
    return type == PropType::Int16 || type == PropType::Int32 || type == PropType::Float32 ||
           type == PropType::ErrorCode || type == PropType::Boolean;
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
    remove(p.id());
    props_[p.id()] = std::move(s);
}

void PropertyContextWriter::setBytes(uint32_t tag, Bytes value)
{
    Property p;
    p.tag = tag;
    p.value = std::move(value);
    set(std::move(p));
}

void PropertyContextWriter::setInt32(uint32_t tag, uint32_t value)
{
    Bytes b;
    appendU32(b, value);
    setBytes(tag, std::move(b));
}

void PropertyContextWriter::setBool(uint32_t tag, bool value) { setBytes(tag, Bytes{static_cast<uint8_t>(value ? 1 : 0)}); }

void PropertyContextWriter::setString(uint32_t tag, const std::u16string& value)
{
    Bytes b;
    for (char16_t c : value) appendU16(b, static_cast<uint16_t>(c));
    setBytes(tag, std::move(b));
}

void PropertyContextWriter::setObject(uint32_t tag, uint32_t nid, uint32_t size)
{
    Bytes b;
    appendU32(b, nid);
    appendU32(b, size);
    setBytes(tag, std::move(b));
}

void PropertyContextWriter::remove(uint16_t id)
{
    auto it = props_.find(id);
    if (it == props_.end()) return;
    if (it->second.subnode) {
        // The subnode's blocks stay in the file but are no longer referenced:
        // callers set each large value once, so this only guards misuse.
        throw std::logic_error("large property " + hex(id) + " set twice");
    }
    props_.erase(it);
}

std::optional<uint32_t> PropertyContextWriter::int32(uint16_t id) const
{
    auto it = props_.find(id);
    if (it == props_.end() || it->second.value.size() != 4 || it->second.subnode) return std::nullopt;
    return readU32(it->second.value, 0);
}

void PropertyContextWriter::addSubnode(const SubnodeEntry& entry, uint64_t externalBytes)
{
    subnodes_.push_back(entry);
    subnodeBytes_ += externalBytes;
}

uint64_t PropertyContextWriter::valueSizeSum() const
{
    uint64_t sum = 0;
    for (const auto& [id, s] : props_) {
        size_t fixed = fixedTypeSize(s.type);
        sum += fixed ? fixed : s.size;
    }
    return sum;
}

std::optional<Bytes> PropertyContextWriter::smallValue(uint32_t tag) const
{
    auto it = props_.find(tagId(tag));
    if (it == props_.end() || it->second.type != tagType(tag) || it->second.subnode) return std::nullopt;
    return it->second.value;
}

PropertyList PropertyContextWriter::rowValues(const std::vector<uint32_t>& tags) const
{
    PropertyList out;
    for (uint32_t tag : tags) {
        auto v = smallValue(tag);
        if (!v) continue;
        Property p;
        p.tag = tag;
        p.value = std::move(*v);
        out.push_back(std::move(p));
    }
    return out;
}

void PropertyContextWriter::fillHeap(HeapBuilder& heap) const
{
    static const uint8_t kEmptyHeader[8] = {};
    uint32_t header = heap.allocate(ByteView(kEmptyHeader, sizeof kEmptyHeader));
    heap.setUserRoot(header);
    Bytes records;
    records.reserve(props_.size() * 8);
    for (const auto& [id, s] : props_) {
        uint32_t hnid = 0;
        if (s.subnode) {
            hnid = s.subnode;
        } else if (inlineInRecord(s.type)) {
            // The value itself, little-endian, zero-padded to 4 bytes.
            for (size_t k = 0; k < 4 && k < s.value.size(); ++k) hnid |= uint32_t{s.value[k]} << (8 * k);
        } else if (!s.value.empty()) {
            hnid = heap.allocate(s.value);
        }
        appendU16(records, id);
        appendU16(records, s.type);
        appendU32(records, hnid);
    }
    buildBth(heap, header, 2, 6, records);
}

std::vector<Bytes> PropertyContextWriter::buildHeap() const
{
    HeapBuilder heap(0xBC);
    fillHeap(heap);
    return heap.blocks();
}

uint64_t PropertyContextWriter::heapBytes() const
{
    HeapBuilder heap(0xBC, true);
    fillHeap(heap);
    return heap.totalBytes();
}

WrittenNode PropertyContextWriter::finish()
{
    WrittenNode w = writeBlocks(ndb_, buildHeap());
    w.bidSub = writeSubnodeTree(ndb_, subnodes_);
    w.externalBytes += subnodeBytes_;
    return w;
}

} // namespace pst
