#pragma once
// Sources of bytes read in pieces, so that large values and attachment data
// need not be held in memory whole.
#include <algorithm>
#include <cstdint>
#include <span>

#include "pst/io/bytes.h"

namespace pst {

// A readable sequence of bytes: a large property value or an attachment's data.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads up to out.size() bytes from offset; returns how many were read
    // (fewer only at the end). Throws FormatError or IoError on damage.
    virtual size_t read(uint64_t offset, std::span<uint8_t> out) = 0;
};

// A ByteSource over bytes held in memory.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(Bytes data) : data_(std::move(data)) {}
    uint64_t size() const override { return data_.size(); }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= data_.size()) return 0;
        size_t n = std::min<size_t>(out.size(), data_.size() - static_cast<size_t>(offset));
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }

private:
    Bytes data_;
};

} // namespace pst
