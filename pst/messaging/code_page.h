#pragma once
// 8-bit strings (PT_STRING8) to UTF-16LE, through iconv.
#include <cstdint>

#include "pst/ltp/property.h"
#include "pst/messaging/pst_reader.h"

namespace pst {

// Converts every 8-bit string property (single and multi-valued) of a list
// to its PT_UNICODE form with the given code page.
void convertString8Properties(PropertyList& props, int codePage);

} // namespace pst
