#include "pst/ndb/allocation_maps.h"

#include <algorithm>
#include <stdexcept>

namespace pst {

AllocationMaps::AllocationMaps(std::shared_ptr<const HeldFolder> scratchFolder, size_t intervalsInMemory)
    : file_(std::move(scratchFolder)), window_(std::max<size_t>(intervalsInMemory, 1))
{
}

void AllocationMaps::extendTo(size_t k, const std::function<Bits(size_t)>& fresh)
{
    while (count_ <= k) {
        recent_.push_back(fresh(count_));
        ++count_;
        if (recent_.size() > window_) {
            file_.append(recent_.front());  // lands at spilled_ * kBytes: the file only grows here
            recent_.pop_front();
            ++spilled_;
        }
    }
}

void AllocationMaps::markBits(Bits& bits, uint64_t first, uint64_t count, bool used)
{
    if (first + count > kBytes * 8) throw std::out_of_range("allocation map slots past the interval's end");
    for (uint64_t s = first; s < first + count; ++s) {
        const auto bit = static_cast<uint8_t>(0x80 >> (s % 8));
        if (used) bits[s / 8] |= bit;
        else bits[s / 8] &= static_cast<uint8_t>(~bit);
    }
}

void AllocationMaps::mark(size_t k, uint64_t first, uint64_t count, bool used)
{
    if (k >= count_) throw std::out_of_range("allocation map of an interval not yet opened");
    if (k >= spilled_) {
        markBits(recent_[k - spilled_], first, count, used);
        return;
    }
    Bits bits;
    file_.readAt(k * kBytes, bits);
    markBits(bits, first, count, used);
    file_.writeAt(k * kBytes, bits);
}

void AllocationMaps::forEach(const std::function<void(size_t, const Bits&)>& fn) const
{
    Bits bits;
    for (size_t k = 0; k < spilled_; ++k) {
        file_.readAt(k * kBytes, bits);
        fn(k, bits);
    }
    for (size_t k = spilled_; k < count_; ++k) fn(k, recent_[k - spilled_]);
}

} // namespace pst
