#pragma once
// The allocation map (one bit per 64 bytes) of every interval of a file being
// written. The newest intervals stay in memory; older ones, which only a
// message that fails and gives its blocks back can still change, wait in a
// scratch file, so memory stays flat however large the file grows.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "pst/io/spill_file.h"

namespace pst {

class AllocationMaps {
public:
    static constexpr size_t kBytes = 496;
    using Bits = std::array<uint8_t, kBytes>;

    // intervalsInMemory: how many of the newest maps stay in memory (at least 1).
    AllocationMaps(std::shared_ptr<const HeldFolder> scratchFolder, size_t intervalsInMemory);

    size_t size() const { return count_; }
    // Adds intervals up to and including k; each new one starts as fresh(k).
    void extendTo(size_t k, const std::function<Bits(size_t)>& fresh);
    // Marks `count` slots from `first` of interval k used or free.
    void mark(size_t k, uint64_t first, uint64_t count, bool used);
    // Every map, in interval order.
    void forEach(const std::function<void(size_t k, const Bits& bits)>& fn) const;
    // Throws the error that spoiled the scratch file, if one did.
    void checkScratch() const { file_.check(); }

private:
    static void markBits(Bits& bits, uint64_t first, uint64_t count, bool used);
    SpillFile file_;
    size_t window_;
    size_t count_ = 0;
    size_t spilled_ = 0;       // maps 0 .. spilled_-1 are in the file, map k at k * kBytes
    std::deque<Bits> recent_;  // maps spilled_ .. count_-1
};

} // namespace pst
