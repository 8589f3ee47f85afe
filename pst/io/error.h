#pragma once
// Errors raised by the PST library. Every error says what is wrong and where
// (file offset, node id or block id) so a damaged file can be diagnosed.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace pst {

// The file is not a PST, or a structure in it is damaged.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& what) : std::runtime_error(what) {}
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

} // namespace pst
