#pragma once
// Named properties of a .msg file. A .msg file has its own name-to-id map (the
// __nameid_version1.0 storage at the top, shared by embedded messages,
// recipients and attachments): ids are handed out from 0x8000 in the order
// names are first met, whatever id the source used.
#include <cstdint>
#include <map>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/ltp/property.h"

namespace mailstore {

class MsgNamedPropertyMap {
public:
    // The id under which `name` is written; throws when all 0x7FFF ids are used.
    uint16_t idFor(const pst::PropertyName& name);
    size_t size() const { return names_.size(); }

    // The streams of the mapping storage: GUIDs, entries, strings, and the
    // name-to-id hash buckets (stream id 0x1000 + bucket) that are not empty.
    struct Streams {
        pst::Bytes guids;
        pst::Bytes entries;
        pst::Bytes strings;
        std::map<uint16_t, pst::Bytes> buckets;
    };
    Streams streams() const;

private:
    uint16_t guidIndex(const pst::Guid& guid) const;

    std::vector<pst::PropertyName> names_;     // index = id - 0x8000
    std::vector<pst::Guid> guids_;             // index + 3 = GUID index
};

} // namespace mailstore
