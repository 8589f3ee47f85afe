#include "pst/ltp/property_context.h"

#include <string>

#include "pst/ltp/multi_value.h"

namespace pst {

namespace {
// Room for the properties most objects have, so the list grows once or never.
constexpr size_t kTypicalEntries = 64;
} // namespace

bool isVariableType(uint16_t type)
{
    // Multi-valued forms exist only of these element types; any other type
    // with the flag set is damage, not a value to pass on.
    if (type & PropType::MultiFlag) {
        switch (type & ~PropType::MultiFlag) {
        case PropType::Int16: case PropType::Int32: case PropType::Float32: case PropType::Float64:
        case PropType::Currency: case PropType::FloatingTime: case PropType::Int64: case PropType::String8:
        case PropType::Unicode: case PropType::Time: case PropType::Guid: case PropType::Binary:
            return true;
        default:
            return false;
        }
    }
    switch (type) {
    case PropType::String8: case PropType::Unicode: case PropType::Binary: case PropType::Object:
    case PropType::ServerId: case PropType::Restriction: case PropType::RuleAction:
        return true;
    default:
        return false;
    }
}

bool wellFormed(const Property& p)
{
    return p.stream ? multiValueIsWellFormed(p.type(), *p.stream) : multiValueIsWellFormed(p.type(), p.value);
}

void resolveHnid(const Heap& heap, uint32_t hnid, Property& out)
{
    if ((hnid & 0x1F) == 0) {
        out.value = heap.alloc(hnid).toBytes();
        return;
    }
    Node sub = heap.node().subnode(hnid);
    auto tree = sub.data();
    if (tree->size() > kStreamThreshold) out.stream = std::make_shared<DataTreeSource>(tree);
    else out.value = tree->readAll();
}

PropertyContext::PropertyContext(Node node) : heap_(std::move(node))
{
    if (heap_.clientSig() != HeapSig::Properties)
        fail(ErrorCode::BadType, heap_.describe() + ": not a property context (client signature " + hex(heap_.clientSig()) + ")", heap_.place());
    BTreeOnHeap bth(heap_, heap_.userRoot());
    if (bth.keySize() != 2 || bth.dataSize() != 6)
        fail(ErrorCode::BadValue, heap_.describe() + ": property context B-tree has key/record sizes " + std::to_string(bth.keySize()) + "/" + std::to_string(bth.dataSize()),
             heap_.place());
    entries_.reserve(kTypicalEntries);
    bth.forEach([&](ByteView key, ByteView data) {
        entries_.push_back({readU16(key, 0), readU16(data, 0), readU32(data, 2)});
        return true;
    });
}

const PcEntry* PropertyContext::entry(uint16_t id) const
{
    for (const auto& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

std::optional<Property> PropertyContext::value(const PcEntry& e) const
{
    Property p;
    p.tag = e.tag();
    const size_t width = fixedTypeSize(e.type);
    if (isVariableType(e.type)) {
        if (e.type == PropType::Object) {
            p.value = heap_.alloc(e.hnid).toBytes();  // {nid, size} record; the caller opens the subnode
            if (p.value.size() < 8) fail(ErrorCode::OutOfRange, heap_.describe() + ": object property " + hex(e.tag()) + " has a short record", heap_.place());
        } else {
            try {
                resolveHnid(heap_, e.hnid, p);
            } catch (const FormatError& err) {
                throw err.retold(std::string(err.what()) + " (property " + hex(e.tag()) + ")", heap_.place());
            }
            if (!wellFormed(p)) return std::nullopt;
        }
    } else if (width == 0) {
        return std::nullopt;
    } else if (width <= 4) {
        p.value.resize(width);
        for (size_t i = 0; i < width; ++i) p.value[i] = static_cast<uint8_t>(e.hnid >> (8 * i));
        if (e.type == PropType::Boolean) p.value[0] = p.value[0] ? 1 : 0;
    } else {
        const HeapBytes v = heap_.alloc(e.hnid);
        if (v.size() < width)
            fail(ErrorCode::OutOfRange, heap_.describe() + ": property " + hex(e.tag()) + " has " + std::to_string(v.size()) + " bytes, needs " + std::to_string(width),
                 heap_.place());
        p.value.assign(v.data(), v.data() + width);
    }
    return p;
}

std::optional<Property> PropertyContext::get(uint16_t id) const
{
    const PcEntry* e = entry(id);
    if (!e) return std::nullopt;
    return value(*e);
}

PropertyList PropertyContext::all() const
{
    PropertyList out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        if (auto p = value(e)) out.push_back(std::move(*p));
    return out;
}

} // namespace pst
