/*
 * Numbers property names as they arrive and turns the collected list into the byte streams that
 * describe the mapping. idFor finds or appends a name and derives its id from the position, so
 * names_ must not be reordered. streams() works from the finished list, so it belongs after the
 * last idFor call.
 */
#include "mailstore/msg_named_property_map.h"

#include <algorithm>
#include <stdexcept>

#include "pst/io/crc.h"
#include "pst/messaging/tags.h"

namespace mailstore {
namespace {

// The two property sets that have fixed GUID indexes (1 and 2) and no entry
// in the GUID stream.
using pst::kPsMapi;
using pst::kPsPublicStrings;
constexpr uint16_t kFirstNamedId = 0x8000;
constexpr size_t kMaxNames = 0xFFFF - kFirstNamedId;  // ids 0x8000..0xFFFE
constexpr uint32_t kBucketCount = 0x1F;

pst::Bytes utf16Bytes(const std::u16string& text)
{
    pst::Bytes out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) pst::appendU16(out, static_cast<uint16_t>(c));
    return out;
}

} // namespace

uint16_t MsgNamedPropertyMap::idFor(const pst::PropertyName& name)
{
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it != names_.end()) return static_cast<uint16_t>(kFirstNamedId + (it - names_.begin()));
    if (names_.size() >= kMaxNames) throw std::runtime_error("more than 32767 named properties in one message");
    if (name.guid != kPsMapi && name.guid != kPsPublicStrings &&
        std::find(guids_.begin(), guids_.end(), name.guid) == guids_.end())
        guids_.push_back(name.guid);
    names_.push_back(name);
    return static_cast<uint16_t>(kFirstNamedId + names_.size() - 1);
}

uint16_t MsgNamedPropertyMap::guidIndex(const pst::Guid& guid) const
{
    if (guid == kPsMapi) return 1;
    if (guid == kPsPublicStrings) return 2;
    auto it = std::find(guids_.begin(), guids_.end(), guid);
    // Index 3 is the first slot of guids_. idFor has stored the set of each name it took, so a
    // search made from streams() finds it.
    return static_cast<uint16_t>(3 + (it - guids_.begin()));
}

MsgNamedPropertyMap::Streams MsgNamedPropertyMap::streams() const
{
    Streams out;
    for (const pst::Guid& g : guids_) pst::appendBytes(out.guids, g);
    for (size_t index = 0; index < names_.size(); ++index) {
        const pst::PropertyName& name = names_[index];
        const uint32_t kind = name.isString ? 1 : 0;
        // Position in the high half, set index shifted by one, kind in the lowest bit: the third
        // name, a string in set 2, gives 0x00020005.
        const uint32_t indexAndKind =
            (static_cast<uint32_t>(index) << 16) | (static_cast<uint32_t>(guidIndex(name.guid)) << 1) | kind;
        uint32_t key = name.lid;
        uint32_t hashKey = name.lid;
        if (name.isString) {
            pst::Bytes text = utf16Bytes(name.name);
            // The offset is taken before the length and text are added, so it points at the length
            // field.
            key = static_cast<uint32_t>(out.strings.size());
            hashKey = pst::crc32Pst(text);
            pst::appendU32(out.strings, static_cast<uint32_t>(text.size()));
            pst::appendBytes(out.strings, text);
            while (out.strings.size() % 4 != 0) out.strings.push_back(0);
        }
        pst::appendU32(out.entries, key);
        pst::appendU32(out.entries, indexAndKind);

        const uint32_t salt = (static_cast<uint32_t>(guidIndex(name.guid)) << 1) | kind;
        // The remainder picks one of 31 streams: numeric id 0x8501 in set 3 gives 0x8501 ^ 6 =
        // 0x8507, remainder 17, stream 0x1011.
        const auto bucket = static_cast<uint16_t>(0x1000 + (hashKey ^ salt) % kBucketCount);
        pst::Bytes& b = out.buckets[bucket];
        pst::appendU32(b, hashKey);
        pst::appendU32(b, indexAndKind);
    }
    return out;
}

} // namespace mailstore
