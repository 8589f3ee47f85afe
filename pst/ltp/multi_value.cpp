#include "pst/ltp/multi_value.h"

#include <array>
#include <memory>

#include "pst/io/error.h"
#include "pst/ltp/property.h"

namespace pst {

namespace {

bool hasOffsetList(uint16_t type)
{
    const uint16_t item = type & ~PropType::MultiFlag;
    return item == PropType::String8 || item == PropType::Unicode || item == PropType::Binary;
}

// Reads the little-endian 32-bit words of a value in order, a piece at a
// time, so that a value of any size is judged in little memory.
class WordReader {
public:
    explicit WordReader(ByteSource& source) : source_(source) {}

    // The word at byte offset at; offsets only grow from call to call.
    uint32_t at(uint64_t offset)
    {
        if (offset < start_ || offset + 4 > start_ + filled_) {
            start_ = offset;
            filled_ = 0;
            while (filled_ < piece_.size()) {
                const size_t n = source_.read(start_ + filled_, std::span<uint8_t>(piece_).subspan(filled_));
                if (n == 0) break;
                filled_ += n;
            }
            if (filled_ < 4) throw FormatError("multi-valued value ends early");
        }
        return readU32(ByteView(piece_.data(), filled_), static_cast<size_t>(offset - start_));
    }

private:
    ByteSource& source_;
    std::array<uint8_t, 64 * 1024> piece_{};
    uint64_t start_ = 0;
    size_t filled_ = 0;
};

template <class Words>
bool offsetsAreInOrder(uint64_t size, Words&& word)
{
    if (size < 4) return false;
    const uint64_t count = word(0);
    if (count > (size - 4) / 4) return false;
    uint64_t previous = 4 + 4 * count;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t offset = word(4 + 4 * i);
        if (offset < previous || offset > size) return false;
        previous = offset;
    }
    return true;
}

bool itemsFitWhole(uint16_t type, uint64_t size)
{
    const size_t width = fixedTypeSize(type & ~PropType::MultiFlag);
    return width == 0 || size % width == 0;
}

} // namespace

bool multiValueIsWellFormed(uint16_t type, ByteView value)
{
    if (!(type & PropType::MultiFlag) || value.empty()) return true;
    if (!hasOffsetList(type)) return itemsFitWhole(type, value.size());
    return offsetsAreInOrder(value.size(), [&](uint64_t offset) { return readU32(value, static_cast<size_t>(offset)); });
}

bool multiValueIsWellFormed(uint16_t type, ByteSource& value)
{
    if (!(type & PropType::MultiFlag) || value.size() == 0) return true;
    if (!hasOffsetList(type)) return itemsFitWhole(type, value.size());
    auto reader = std::make_unique<WordReader>(value);
    return offsetsAreInOrder(value.size(), [&](uint64_t offset) { return reader->at(offset); });
}

} // namespace pst
