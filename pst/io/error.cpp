#include "pst/io/error.h"


namespace pst {

const char* errorCodeName(ErrorCode code)
{
    switch (code) {
    case ErrorCode::NotPst: return "NotPst";
    case ErrorCode::Unsupported: return "Unsupported";
    case ErrorCode::Truncated: return "Truncated";
    case ErrorCode::BadCrc: return "BadCrc";
    case ErrorCode::BadSignature: return "BadSignature";
    case ErrorCode::BadType: return "BadType";
    case ErrorCode::OutOfRange: return "OutOfRange";
    case ErrorCode::BadValue: return "BadValue";
    case ErrorCode::Inconsistent: return "Inconsistent";
    case ErrorCode::Missing: return "Missing";
    case ErrorCode::Cycle: return "Cycle";
    case ErrorCode::TooLarge: return "TooLarge";
    case ErrorCode::Unspecified: break;
    }
    return "Unspecified";
}

ErrorPlace ErrorPlace::within(const ErrorPlace& outer) const
{
    ErrorPlace p = *this;
    if (!p.offset) p.offset = outer.offset;
    if (!p.blockId) p.blockId = outer.blockId;
    if (!p.nodeId) p.nodeId = outer.nodeId;
    return p;
}

FormatError::Kind FormatError::kind() const
{
    switch (code_) {
    case ErrorCode::NotPst: return Kind::NotPst;
    case ErrorCode::Unsupported: return Kind::Unsupported;
    case ErrorCode::Truncated: return Kind::Truncated;
    case ErrorCode::BadCrc:
    case ErrorCode::BadSignature: return Kind::Checksum;
    default: return Kind::Damaged;
    }
}

FormatError FormatError::retold(const std::string& text, const ErrorPlace& outer) const
{
    return FormatError(code_, text, where_.within(outer));
}

std::string hex(uint64_t value)
{
    // By hand rather than by snprintf: the checker names every node and
    // block it walks, millions of them in a large file.
    char buf[18];
    char* end = buf + sizeof buf;
    char* at = end;
    do {
        *--at = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    *--at = 'x';
    *--at = '0';
    return std::string(at, end);
}

std::string atOffset(uint64_t offset) { return "at offset " + hex(offset); }
std::string inNode(uint32_t nid) { return "in node " + hex(nid); }
std::string inBlock(uint64_t bid) { return "in block " + hex(bid); }

void fail(ErrorCode code, const std::string& what, ErrorPlace where) { throw FormatError(code, what, where); }

} // namespace pst
