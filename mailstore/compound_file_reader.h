#pragma once
// Reads a compound file (the container of .msg files, versions 3 and 4):
// the header, the allocation tables, the directory, and any stream a piece
// at a time. Every sector number, chain and size is checked against the
// file: a chain that loops or leaves the file, a directory that refers
// outside itself or nests too deep, a stream longer than its chain, all
// give pst::FormatError, never a read outside what the file holds. Memory
// holds the allocation tables and the directory (a few bytes per sector),
// never a stream's content.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pst/io/byte_source.h"

namespace mailstore {

class CompoundFileReader {
public:
    struct Entry {
        std::u16string name;
        uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
        uint32_t start = 0;
        uint64_t size = 0;
    };
    static constexpr uint32_t kRoot = 0;

    // Reads the header, the tables and the directory. Throws pst::FormatError.
    explicit CompoundFileReader(std::shared_ptr<pst::ByteSource> file);
    ~CompoundFileReader();
    CompoundFileReader(const CompoundFileReader&) = delete;
    CompoundFileReader& operator=(const CompoundFileReader&) = delete;

    const Entry& entry(uint32_t index) const;
    // The entries directly below a storage, by index, in name order as the
    // directory's tree holds them.
    std::vector<uint32_t> children(uint32_t storage) const;
    // The child of storage called name (compared exactly), if there is one.
    std::optional<uint32_t> find(uint32_t storage, const std::u16string& name) const;
    // A stream's content, read in pieces as it is asked for.
    std::shared_ptr<pst::ByteSource> stream(uint32_t index) const;

private:
    struct State;
    class StreamSource;
    std::shared_ptr<State> state_;  // shared with the streams handed out
};

} // namespace mailstore
