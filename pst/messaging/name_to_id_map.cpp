#include "pst/messaging/name_to_id_map.h"

#include <algorithm>

#include "pst/io/crc.h"
#include "pst/messaging/tags.h"
#include "pst/ltp/property_context_writer.h"

namespace pst {
namespace {

constexpr size_t kBuckets = 251;
constexpr size_t kMaxNames = 0x7FFF;

Guid guidFrom(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4)
{
    Guid g{};
    for (int i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(d1 >> (8 * i));
    g[4] = static_cast<uint8_t>(d2);
    g[5] = static_cast<uint8_t>(d2 >> 8);
    g[6] = static_cast<uint8_t>(d3);
    g[7] = static_cast<uint8_t>(d3 >> 8);
    for (int i = 0; i < 8; ++i) g[8 + i] = d4[i];
    return g;
}

constexpr std::array<uint8_t, 8> kMsTail = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};

Bytes utf16Bytes(const std::u16string& s)
{
    Bytes b;
    for (char16_t c : s) appendU16(b, static_cast<uint16_t>(c));
    return b;
}

} // namespace

NameToIdMap::NameToIdMap()
{
    // The names (and their order) of a new file made by Outlook, so that
    // the ids its column layouts use (0x8010...) mean the same here.
    const Guid appointment = guidFrom(0x00062002, 0, 0, kMsTail);
    const Guid internetHeaders = guidFrom(0x00020386, 0, 0, kMsTail);
    const Guid common = guidFrom(0x00062008, 0, 0, kMsTail);
    const Guid mentions = guidFrom(0x41F28F13, 0x83F4, 0x4114, {0xA5, 0x84, 0xEE, 0xDB, 0x5A, 0x6B, 0x0B, 0xFF});
    const Guid tracking = guidFrom(0x00062014, 0, 0, kMsTail);
    const Guid task = guidFrom(0x00062003, 0, 0, kMsTail);
    auto lid = [](const Guid& g, uint32_t id) {
        PropertyName n;
        n.guid = g;
        n.lid = id;
        return n;
    };
    auto str = [](const Guid& g, const char16_t* s) {
        PropertyName n;
        n.guid = g;
        n.isString = true;
        n.name = s;
        return n;
    };
    const std::vector<PropertyName> initial = {
        lid(appointment, 0x8205), lid(appointment, 0x8223), lid(appointment, 0x8231), lid(appointment, 0x8216),
        lid(appointment, 0x820D), lid(appointment, 0x820E), lid(appointment, 0x8235), lid(appointment, 0x8236),
        lid(appointment, 0x8233), str(internetHeaders, u"content-class"), str(kPsPublicStrings, u"DRMLicense"),
        str(internetHeaders, u"x-cr-hashedpuzzle"), str(internetHeaders, u"x-cr-puzzleid"), lid(common, 0x8580),
        lid(common, 0x8581), str(kPsPublicStrings, u"urn:schemas-microsoft-com:office:outlook#storetypeprivate"),
        lid(common, 0x8510), lid(common, 0x8578), str(mentions, u"IsMentioned"), str(kPsPublicStrings, u"Keywords"),
        lid(tracking, 0x8F05), lid(common, 0x8514), lid(tracking, 0x8F07), lid(common, 0x8503), lid(common, 0x85A8),
        lid(common, 0x8502), lid(task, 0x8104), lid(task, 0x8105), lid(task, 0x811C),
        str(internetHeaders, u"x-ms-exchange-organization-authdomain"), str(kPsPublicStrings, u"DoNotForward"),
        lid(common, 0x8570), lid(task, 0x8101), lid(common, 0x85E0), lid(common, 0x8552)};
    // GUID stream order as Outlook has it.
    for (const Guid& g : {appointment, internetHeaders, common, mentions, tracking, task}) guids_.push_back(g);
    for (const PropertyName& n : initial) propertyId(n);
}

NameToIdMap::NameToIdMap(const NameTable& kept) : guids_(kept.guids)
{
    // GUID stream entries past what the 15-bit GUID index reaches are damage.
    if (guids_.size() > 0x7FFFu - 3) guids_.resize(0x7FFFu - 3);
    for (const auto& [id, name] : kept.names)
        if (id >= 0x8000 && id - 0x8000u < kMaxNames && !entries_.count(static_cast<uint16_t>(id - 0x8000)))
            add(static_cast<uint16_t>(id - 0x8000), name);
}

std::string NameToIdMap::keyOf(const PropertyName& name)
{
    std::string k(name.guid.begin(), name.guid.end());
    k.push_back(name.isString ? 's' : 'l');
    if (name.isString)
        for (char16_t c : name.name) {
            k.push_back(static_cast<char>(c & 0xFF));
            k.push_back(static_cast<char>(c >> 8));
        }
    else
        for (int i = 0; i < 4; ++i) k.push_back(static_cast<char>(name.lid >> (8 * i)));
    return k;
}

uint16_t NameToIdMap::guidWordFor(const Guid& guid)
{
    if (guid == kPsMapi) return 1;
    if (guid == kPsPublicStrings) return 2;
    for (size_t i = 0; i < guids_.size(); ++i)
        if (guids_[i] == guid) return static_cast<uint16_t>(3 + i);
    guids_.push_back(guid);
    return static_cast<uint16_t>(3 + guids_.size() - 1);
}

void NameToIdMap::add(uint16_t index, const PropertyName& name)
{
    // libpff cannot open a file whose map holds the empty string name.
    if (name.isString && name.name.empty()) return;
    Entry e{guidWordFor(name.guid), name.isString, name.isString ? 0 : name.lid, name.isString ? name.name : u""};
    entries_.emplace(index, std::move(e));
    // A name the map holds twice (damage) is found under its first id.
    index_.emplace(keyOf(name), index);
    nextIndex_ = std::max<uint32_t>(nextIndex_, index + 1u);
}

std::optional<uint16_t> NameToIdMap::propertyId(const PropertyName& name)
{
    if (name.isString && name.name.empty()) return std::nullopt;
    auto it = index_.find(keyOf(name));
    if (it != index_.end()) return static_cast<uint16_t>(0x8000 + it->second);
    if (nextIndex_ >= kMaxNames) return std::nullopt;
    uint16_t index = static_cast<uint16_t>(nextIndex_);
    add(index, name);
    return static_cast<uint16_t>(0x8000 + index);
}

PropertyName NameToIdMap::nameOf(const Entry& e, const std::vector<Guid>& guids)
{
    PropertyName n;
    if (e.guidWord == 1) n.guid = kPsMapi;
    else if (e.guidWord == 2) n.guid = kPsPublicStrings;
    else if (e.guidWord >= 3) n.guid = guids.at(e.guidWord - 3u);
    n.isString = e.isString;
    n.lid = e.lid;
    n.name = e.name;
    return n;
}

std::optional<PropertyName> NameToIdMap::name(uint16_t id) const
{
    if (id < 0x8000) return std::nullopt;
    auto it = entries_.find(static_cast<uint16_t>(id - 0x8000));
    if (it == entries_.end()) return std::nullopt;
    return nameOf(it->second, guids_);
}

std::set<uint16_t> NameToIdMap::ids() const
{
    std::set<uint16_t> out;
    for (const auto& [index, entry] : entries_) out.insert(static_cast<uint16_t>(0x8000 + index));
    return out;
}

void NameToIdMap::writeTo(PropertyContextWriter& pc) const
{
    Bytes guidStream;
    for (const Guid& g : guids_) appendBytes(guidStream, g);
    Bytes entryStream, stringStream;
    std::vector<Bytes> buckets(kBuckets);
    for (const auto& [i, e] : entries_) {
        uint32_t idOrOffset = e.lid;
        uint32_t hashKey = e.lid;
        if (e.isString) {
            Bytes name = utf16Bytes(e.name);
            idOrOffset = static_cast<uint32_t>(stringStream.size());
            hashKey = crc32Pst(name);
            appendU32(stringStream, static_cast<uint32_t>(name.size()));
            appendBytes(stringStream, name);
            while (stringStream.size() % 4) stringStream.push_back(0);
        }
        uint16_t word = static_cast<uint16_t>((e.guidWord << 1) | (e.isString ? 1 : 0));
        appendU32(entryStream, idOrOffset);
        appendU16(entryStream, word);
        appendU16(entryStream, static_cast<uint16_t>(i));
        Bytes& bucket = buckets[(hashKey ^ word) % kBuckets];
        appendU32(bucket, hashKey);
        appendU16(bucket, word);
        appendU16(bucket, static_cast<uint16_t>(i));
    }
    pc.setInt32(Tag::NameidBucketCount, kBuckets);
    pc.setBytes(Tag::NameidStreamGuid, guidStream);
    pc.setBytes(Tag::NameidStreamEntry, entryStream);
    pc.setBytes(Tag::NameidStreamString, stringStream);
    for (size_t b = 0; b < kBuckets; ++b)
        if (!buckets[b].empty()) pc.setBytes(makeTag(static_cast<uint16_t>(0x1000 + b), PropType::Binary), buckets[b]);
}

} // namespace pst
