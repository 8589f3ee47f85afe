/*
 * Plain structs filled with property lists are handed out through the source interfaces, beside
 * byte streams that either compute their content or break at a chosen offset. A message gives out
 * an attachment, and an attachment its embedded message, as a new copy the caller owns. These
 * copies are shallow: streams and nested objects stay shared with the original through shared_ptr.
 */
#pragma once
#include <algorithm>
// Message and attachment sources built in memory for writer tests.
#include <memory>
#include <string>
#include <vector>

#include "pst/io/error.h"
#include "pst/messaging/message_source.h"
#include "pst/messaging/property_access.h"

namespace pst::testing {

inline Bytes utf16le(const std::u16string& s)
{
    Bytes b;
    // A surrogate pair goes in as two units, and no terminator is added.
    for (char16_t c : s) appendU16(b, static_cast<uint16_t>(c));
    return b;
}
inline Property streamProp(uint32_t tag, std::shared_ptr<ByteSource> s)
{
    Property p;
    p.tag = tag;
    p.stream = std::move(s);
    return p;
}

// Bytes made from their offset, so any size streams without memory.
class PatternSource : public ByteSource {
public:
    PatternSource(uint64_t size, uint8_t salt) : size_(size), salt_(salt) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        // Must come first: past the end, size_ - offset would wrap to a huge count.
        if (offset >= size_) return 0;
        size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
        for (size_t i = 0; i < n; ++i) out[i] = byteAt(offset + i);
        return n;
    }
    uint8_t byteAt(uint64_t pos) const
    {
        // Seven neighbouring positions share one v, and the XOR with pos tells them apart. The
        // multiplication may wrap, which is well defined for unsigned values.
        uint64_t v = (pos / 7) * 0x9E3779B97F4A7C15ull + salt_;
        return static_cast<uint8_t>((v >> 29) ^ pos);
    }

private:
    uint64_t size_;
    uint8_t salt_;
};

// A source that fails part-way (a damaged block in a copy's source).
class FailingSource : public ByteSource {
public:
    FailingSource(uint64_t size, uint64_t failAt) : size_(size), failAt_(failAt) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= failAt_) throw FormatError("damaged block in the source");
        // A read that crosses failAt_ is cut short, so the failure comes on the next one: with
        // failAt_ 700000, 4096 bytes asked at 699000 give 1000, then the read at 700000 throws.
        size_t n = std::min<size_t>(out.size(), static_cast<size_t>(failAt_ - offset));
        std::fill_n(out.begin(), n, 0x5A);
        return n;
    }

private:
    uint64_t size_;
    uint64_t failAt_;
};

struct TestMessage;

struct TestAttachment : AttachmentSource {
    PropertyList props;
    std::shared_ptr<TestMessage> embedded;
    PropertyList properties() override { return props; }
    std::unique_ptr<MessageSource> embeddedMessage() override;
};

struct TestMessage : MessageSource {
    PropertyList props;
    std::vector<PropertyList> recips;
    std::vector<std::shared_ptr<TestAttachment>> atts;
    PropertyList properties() override { return props; }
    std::vector<PropertyList> recipients() override { return recips; }
    size_t attachmentCount() override { return atts.size(); }
    std::unique_ptr<AttachmentSource> attachment(size_t i) override
    {
        // at() throws std::out_of_range for a bad index.
        return std::make_unique<TestAttachment>(*atts.at(i));
    }
};

// Defined down here because copying a TestMessage needs its complete type.
inline std::unique_ptr<MessageSource> TestAttachment::embeddedMessage()
{
    if (!embedded) return nullptr;
    return std::make_unique<TestMessage>(*embedded);
}

} // namespace pst::testing
