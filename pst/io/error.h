#pragma once
// Errors raised by the PST library. A damaged file gives a FormatError with a
// code that says what is wrong and, where known, the place (file offset,
// block id, node id) beside a text for people. A caller's mistake is not
// file damage: it gives std::invalid_argument, std::out_of_range or
// std::logic_error instead.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace pst {

// What is wrong with the file, precisely enough for a program or a test.
enum class ErrorCode : uint8_t {
    NotPst,        // no PST header at all
    Unsupported,   // a PST variant this library does not read
    Truncated,     // the file ends before a structure does
    BadCrc,        // a header's, page's or block's CRC does not match its data
    BadSignature,  // a page's or block's trailer signature does not match its place
    BadType,       // a type or signature byte names another kind of structure
    OutOfRange,    // an offset, index or length points outside its container
    BadValue,      // a field holds a value its structure does not allow
    Inconsistent,  // two structures (or a structure and its content) disagree
    Missing,       // a block, node or object a structure refers to is not there
    Cycle,         // a structure contains itself, or nests deeper than any real file
    TooLarge,      // a structure is larger than this library holds or accepts
    Unspecified,   // raised outside the library with a text only
};

const char* errorCodeName(ErrorCode code);  // "BadCrc"

// Where a fault lies, as far as the code that found it knows.
struct ErrorPlace {
    std::optional<uint64_t> offset;   // in the file
    std::optional<uint64_t> blockId;  // a block or page id
    std::optional<uint32_t> nodeId;

    static ErrorPlace file(uint64_t offset) { return {offset, std::nullopt, std::nullopt}; }
    static ErrorPlace block(uint64_t bid) { return {std::nullopt, bid, std::nullopt}; }
    static ErrorPlace block(uint64_t bid, uint64_t offset) { return {offset, bid, std::nullopt}; }
    static ErrorPlace node(uint32_t nid) { return {std::nullopt, std::nullopt, nid}; }
    // The fields this place leaves open, taken from a wider one.
    ErrorPlace within(const ErrorPlace& outer) const;
};

// The file is not a PST, or a structure in it is damaged.
class FormatError : public std::runtime_error {
public:
    // The coarse kind a program turns into plain words for its user.
    enum class Kind {
        Damaged,      // a structure is inconsistent
        NotPst,       // no PST header at all
        Unsupported,  // a PST variant this library does not read
        Truncated,    // the data ends before a structure does
        Checksum,     // a block's or page's CRC or signature does not match
    };

    FormatError(ErrorCode code, const std::string& what, ErrorPlace where = {})
        : std::runtime_error(what), code_(code), where_(where)
    {
    }
    // For code above the library that has only a text to give.
    explicit FormatError(const std::string& what) : FormatError(ErrorCode::Unspecified, what) {}

    ErrorCode code() const { return code_; }
    const ErrorPlace& where() const { return where_; }
    Kind kind() const;

    // The same fault told again by the structure that holds it: a new text,
    // the same code, and place fields still open filled in from outer.
    FormatError retold(const std::string& text, const ErrorPlace& outer) const;

private:
    ErrorCode code_;
    ErrorPlace where_;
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

[[noreturn]] void fail(ErrorCode code, const std::string& what, ErrorPlace where = {});

} // namespace pst
