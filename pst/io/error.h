#pragma once
// Errors raised by the PST library. Every error says what is wrong and where
// (file offset, node id or block id) so a damaged file can be diagnosed.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace pst {

// The file is not a PST, or a structure in it is damaged. The kind lets a
// program tell its user what is wrong in plain words; what() has the detail.
class FormatError : public std::runtime_error {
public:
    enum class Kind {
        Damaged,      // a structure is inconsistent
        NotPst,       // no PST header at all
        Unsupported,  // a PST variant this library does not read
        Truncated,    // the data ends before a structure does
        Checksum,     // a block's or page's CRC or signature does not match
    };
    explicit FormatError(const std::string& what, Kind kind = Kind::Damaged) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The operating system refused a read or a write.
class IoError : public std::runtime_error {
public:
    explicit IoError(const std::string& what) : std::runtime_error(what) {}
};

// Helpers that format the "where" part of a message.
std::string hex(uint64_t value);
std::string atOffset(uint64_t offset);   // "at offset 0x4400"
std::string inNode(uint32_t nid);        // "in node 0x21"
std::string inBlock(uint64_t bid);       // "in block 0x64"

[[noreturn]] void fail(const std::string& what);
[[noreturn]] void fail(FormatError::Kind kind, const std::string& what);

} // namespace pst
