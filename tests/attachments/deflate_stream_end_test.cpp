// Finding where a raw deflate stream ends, and continuing it, checked
// against zlib's inflate on streams made by zlib and by libdeflate.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "attachments/deflate_stream_end.h"
#include "tests/attachments/test_content.h"

namespace attachments {
namespace {

using attachments::testing::RandomContent;
using attachments::testing::TextContent;

using ByteVector = std::vector<uint8_t>;

ByteVector ZlibDeflate(const std::string& content, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    ByteVector out(deflateBound(&z, content.size()) + 16);
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

ByteVector LibdeflateDeflate(const std::string& content, int level)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    ByteVector out(libdeflate_deflate_compress_bound(c, content.size()));
    out.resize(libdeflate_deflate_compress(c, content.data(), content.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    EXPECT_FALSE(out.empty());
    return out;
}

// The truth, from zlib: inflating block by block, where the last block's
// header starts and where the stream ends, in bits. zlib stops after each
// end-of-block code before it drops the bits left in the byte.
DeflateStreamEnd EndSeenByZlib(const ByteVector& stream)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    std::vector<uint8_t> sink(1 << 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    DeflateStreamEnd end;
    const auto bitPosition = [&z] { return uint64_t{z.total_in} * 8 - (z.data_type & 7); };
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = static_cast<uInt>(sink.size());
        const int status = inflate(&z, Z_BLOCK);
        if (status == Z_STREAM_END) break;
        EXPECT_EQ(status, Z_OK);
        if (status != Z_OK) break;
        // Just after an end-of-block code (128): of the last block (64),
        // the end; else the next header starts here.
        if (z.data_type & 128) {
            if (z.data_type & 64)
                end.endBit = bitPosition();
            else
                end.finalHeaderBit = bitPosition();
        }
    }
    inflateEnd(&z);
    return end;
}

std::string Inflated(const ByteVector& stream, size_t expected)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    std::string out(expected + 1, '\0');
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST(DeflateStreamEnd, FindsTheEndZlibFinds)
{
    std::string runs;
    for (int i = 0; i < 2000; ++i) runs += std::string(1 + i % 37, static_cast<char>('a' + i % 5));
    const std::vector<std::pair<const char*, std::string>> contents = {
        {"empty", ""},
        {"one byte", "x"},
        {"short text", TextContent(1000)},
        {"long text", TextContent(300'000)},
        {"noise", RandomContent(150'000, 4)},
        {"text and noise", TextContent(50'000) + RandomContent(70'000, 5) + TextContent(20'000)},
        {"runs of one byte", runs},
    };
    struct Maker {
        std::string name;
        std::function<ByteVector(const std::string&)> make;
    };
    std::vector<Maker> makers;
    for (int level : {0, 1, 6, 9})
        makers.push_back({"zlib " + std::to_string(level), [level](const std::string& c) { return ZlibDeflate(c, level, Z_DEFAULT_STRATEGY); }});
    makers.push_back({"zlib fixed codes", [](const std::string& c) { return ZlibDeflate(c, 6, Z_FIXED); }});
    makers.push_back({"zlib Huffman only", [](const std::string& c) { return ZlibDeflate(c, 6, Z_HUFFMAN_ONLY); }});
    for (int level : {0, 1, 4, 6, 9, 12})
        makers.push_back({"libdeflate " + std::to_string(level), [level](const std::string& c) { return LibdeflateDeflate(c, level); }});

    for (const auto& [what, content] : contents) {
        for (const Maker& maker : makers) {
            SCOPED_TRACE(std::string(what) + ", " + maker.name);
            const ByteVector stream = maker.make(content);
            const DeflateStreamEnd truth = EndSeenByZlib(stream);
            ASSERT_GT(truth.endBit, 0u);
            const auto found = FindDeflateStreamEnd(stream);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->finalHeaderBit, truth.finalHeaderBit);
            EXPECT_EQ(found->endBit, truth.endBit);
            // Whatever follows the stream is not looked at.
            ByteVector followed = stream;
            followed.insert(followed.end(), {0xFF, 0x00, 0x13});
            const auto again = FindDeflateStreamEnd(followed);
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(again->endBit, truth.endBit);
        }
    }
}

// Bits written least significant first, as deflate packs them.
class BitWriter {
public:
    void put(uint32_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (bits_ % 8));
            ++bits_;
        }
    }
    // A Huffman code goes first bit first.
    void putCode(uint32_t code, unsigned length)
    {
        for (unsigned i = length; i-- > 0;) put((code >> i) & 1, 1);
    }
    const ByteVector& bytes() const { return bytes_; }

private:
    ByteVector bytes_;
    uint64_t bits_ = 0;
};

TEST(DeflateStreamEnd, RefusesWhatIsNotOneCompleteStream)
{
    const ByteVector complete = LibdeflateDeflate(TextContent(20'000) + RandomContent(3'000, 8), 6);
    // Every shorter piece of a stream lacks its end.
    for (size_t size = 0; size < complete.size(); ++size)
        EXPECT_FALSE(FindDeflateStreamEnd(std::span(complete).first(size)).has_value()) << size << " bytes";

    BitWriter reservedType;
    reservedType.put(1, 1);
    reservedType.put(3, 2);
    reservedType.put(0, 16);

    const ByteVector badStoredLength = {0x01, 0x05, 0x00, 0xFA, 0xF0, 'a', 'b', 'c', 'd', 'e'};

    // Fixed codes: a match (length code 257) before any byte was produced.
    BitWriter matchBeforeStart;
    matchBeforeStart.put(1, 1);
    matchBeforeStart.put(1, 2);
    matchBeforeStart.putCode(0b0000001, 7);
    matchBeforeStart.putCode(0, 5);
    matchBeforeStart.putCode(0, 7);

    // Fixed codes: distance code 30 does not exist.
    BitWriter distance30;
    distance30.put(1, 1);
    distance30.put(1, 2);
    distance30.putCode(0x30 + 'a', 8);
    distance30.putCode(0b0000001, 7);
    distance30.putCode(30, 5);
    distance30.putCode(0, 7);

    // Dynamic codes: 287 literal/length codes are more than there are.
    BitWriter tooManyCodes;
    tooManyCodes.put(1, 1);
    tooManyCodes.put(2, 2);
    tooManyCodes.put(30, 5);
    tooManyCodes.put(0, 5);
    tooManyCodes.put(0, 4);
    tooManyCodes.put(0, 32);

    // A stream of only non-final blocks.
    const ByteVector noFinalBlock = {0x00, 0x01, 0x00, 0xFE, 0xFF, 'a'};

    const std::vector<std::pair<const char*, ByteVector>> cases = {
        {"nothing", {}},
        {"reserved block type", reservedType.bytes()},
        {"stored length and its complement disagree", badStoredLength},
        {"match before the first byte", matchBeforeStart.bytes()},
        {"distance code 30", distance30.bytes()},
        {"287 literal/length codes", tooManyCodes.bytes()},
        {"no final block", noFinalBlock},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(FindDeflateStreamEnd(bytes).has_value()) << what;
}

// Random runs of text and noise, each deflated alone (by libdeflate at any
// level, or by zlib), each but the last continued: the joined stream
// inflates to the joined content, with nothing after its end.
TEST(ContinueDeflateStream, JoinedPartsInflateToTheWholeContent)
{
    std::mt19937 random(2024);
    const std::string text = TextContent(200'000);
    std::set<uint64_t> residues;   // where in its byte each part ended
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t parts = 1 + random() % 5;
        std::string content;
        ByteVector joined;
        for (size_t i = 0; i < parts; ++i) {
            const size_t size = random() % 3 == 0 ? random() % 300 : random() % 90'000;
            const std::string part = random() % 2 ? text.substr(random() % 100'000, size) : RandomContent(size, random());
            content += part;
            const int level = static_cast<int>(random() % 13);
            ByteVector stream = random() % 4 == 0 ? ZlibDeflate(part, level % 10, Z_DEFAULT_STRATEGY)
                                                  : LibdeflateDeflate(part, level);
            if (i + 1 < parts) {
                const size_t size0 = stream.size();
                residues.insert(FindDeflateStreamEnd(stream).value().endBit % 8);
                stream.resize(size0 + kContinuationRoom);
                const auto continued = ContinueDeflateStream(stream, size0);
                ASSERT_TRUE(continued.has_value());
                stream.resize(*continued);
            }
            joined.insert(joined.end(), stream.begin(), stream.end());
        }
        EXPECT_EQ(Inflated(joined, content.size()), content);
    }
    // Every place in its last byte where a stream can end was met, the ones
    // where the empty block's header runs into a further byte among them.
    EXPECT_EQ(residues.size(), 8u);
}

TEST(ContinueDeflateStream, LeavesTheBufferAloneWhenItCannot)
{
    const ByteVector stream = LibdeflateDeflate(TextContent(5'000), 6);
    struct Case {
        const char* what;
        ByteVector buffer;
        size_t size;
    };
    ByteVector roomy = stream;
    roomy.resize(stream.size() + kContinuationRoom);
    ByteVector cramped = stream;
    cramped.resize(stream.size() + kContinuationRoom - 1);
    ByteVector truncated = roomy;
    const std::vector<Case> cases = {
        {"no room for the empty block", cramped, stream.size()},
        {"not a whole stream", truncated, stream.size() - 1},
        {"size beyond the buffer", roomy, roomy.size() + 1},
    };
    for (const Case& c : cases) {
        ByteVector buffer = c.buffer;
        EXPECT_FALSE(ContinueDeflateStream(buffer, c.size).has_value()) << c.what;
        EXPECT_EQ(buffer, c.buffer) << c.what;
    }
}

} // namespace
} // namespace attachments
