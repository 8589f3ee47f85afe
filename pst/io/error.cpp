#include "pst/io/error.h"

#include <cstdio>

namespace pst {

std::string hex(uint64_t value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
    return buf;
}

std::string atOffset(uint64_t offset) { return "at offset " + hex(offset); }
std::string inNode(uint32_t nid) { return "in node " + hex(nid); }
std::string inBlock(uint64_t bid) { return "in block " + hex(bid); }

void fail(const std::string& what) { throw FormatError(what); }
void fail(FormatError::Kind kind, const std::string& what) { throw FormatError(what, kind); }

} // namespace pst
