#pragma once
// The shape of a multi-valued property's value, as a property context holds
// it: items of a fixed-size type packed one after another; strings and
// binaries as a count, one offset per item (from the value's start, in
// order), then the items. Damage can leave a value of another shape, which
// no reader could split into its items.
#include <cstdint>

#include "pst/io/byte_source.h"
#include "pst/io/bytes.h"

namespace pst {

// Whether value has the shape its multi-valued type asks for. An empty value
// (no items) always has. Types that are not multi-valued are not judged.
bool multiValueIsWellFormed(uint16_t type, ByteView value);
// The same for a value read in pieces; only the count and offsets are read.
bool multiValueIsWellFormed(uint16_t type, ByteSource& value);

} // namespace pst
