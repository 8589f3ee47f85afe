#pragma once
// A strict reader of compound files (version 3) for tests: every rule a
// reader may rely on is checked, and some the writer promises beyond them
// (no unused sector, no unused mini sector, an empty stream owns no sector).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pst/io/bytes.h"

namespace test_support {

struct CompoundEntry {
    bool isStream = false;
    pst::Bytes data;             // streams
    std::array<uint8_t, 16> clsid{};  // storages
};

struct CompoundFileReport {
    std::vector<std::string> problems;           // empty when the file keeps every rule
    std::map<std::string, CompoundEntry> entries;  // by path ("a/b"); "" is the root
    uint32_t fatSectors = 0;
    uint32_t difatSectors = 0;
    uint32_t miniStreamRuns = 0;  // places where the mini stream's chain jumps
};

CompoundFileReport CheckCompoundFile(const pst::Bytes& file);

} // namespace test_support
