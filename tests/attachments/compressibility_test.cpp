// The probe that sends incompressible pieces of an archive to stored deflate
// blocks, and what that does to archives of mixed content.
#include <filesystem>
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "attachments/compressibility_probe.h"
#include "attachments/zip_archive.h"
#include "tests/attachments/file_helpers.h"
#include "tests/attachments/raw_inflate.h"
#include "tests/attachments/test_content.h"
#include "tests/attachments/zip_layout.h"

namespace attachments {
namespace {

using attachments::testing::RandomContent;
using attachments::testing::TextContent;

// A view, not a copy: the string must outlive the span.
std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Noise with a copy of `length` bytes from `from` placed at `to`.
std::string NoiseWithRepeat(size_t size, size_t from, size_t to, size_t length)
{
    std::string s = RandomContent(size, 3);
    // Equal lengths go out and in, so the size stays the same. With from 5000, to 6000 and length
    // 300, bytes 5000 to 5299 appear again 1000 further on. substr copies them first, so the two
    // ranges may overlap.
    s.replace(to, length, s.substr(from, length));
    return s;
}

TEST(LooksIncompressible, OnlyNoiseWithoutRepeatsIsIncompressible)
{
    std::string narrowNoise = RandomContent(128 * 1024, 5);   // 200 byte values: about 7.64 bits a byte
    // The remainder folds 200 to 255 onto 0 to 55, so those values come twice as often as the
    // rest. It goes through uint8_t because a signed char could give negative remainders.
    for (char& c : narrowNoise) c = static_cast<char>(static_cast<uint8_t>(c) % 200);
    // Grows by its own first 2048 bytes to 64 copies. The block itself is noise, so what gives the
    // whole away is the repeat at distance 2048.
    std::string blockRepeated = RandomContent(2048, 9);
    while (blockRepeated.size() < 128 * 1024) blockRepeated += blockRepeated.substr(0, 2048);
    struct Case {
        const char* what;
        std::string data;
        bool incompressible;
    };
    // Noise of 4095 bytes, one below the smallest probed size, gives false although it is noise. A
    // repeat 30000 bytes back still lies in deflate's 32 KiB window, so a match can save it; one
    // of 16 bytes is too little to count.
    const std::vector<Case> cases = {
        {"noise", RandomContent(128 * 1024, 1), true},
        {"noise, smallest probed size", RandomContent(4096, 2), true},
        {"noise below the probed size", RandomContent(4095, 2), false},
        {"text", TextContent(128 * 1024), false},
        {"zeros", std::string(128 * 1024, '\0'), false},
        {"noise over 200 byte values", narrowNoise, false},
        {"a 2 KiB noise block repeated", blockRepeated, false},
        {"noise, 300 bytes repeated 1000 further", NoiseWithRepeat(128 * 1024, 5000, 6000, 300), false},
        {"noise, 300 bytes repeated 30000 further", NoiseWithRepeat(128 * 1024, 7001, 37001, 300), false},
        {"noise, 400 bytes repeated at the end", NoiseWithRepeat(128 * 1024, 3, 128 * 1024 - 400, 400), false},
        {"noise, a 16-byte repeat saves nothing", NoiseWithRepeat(128 * 1024, 100, 9000, 16), true},
    };
    for (const Case& c : cases) EXPECT_EQ(LooksIncompressible(Bytes(c.data)), c.incompressible) << c.what;
}

// The raw deflate size zlib gives at level 8 in one call.
size_t DeflatedSize(const std::string& content)
{
    z_stream z{};
    // Negative window bits give a raw stream without zlib's header and trailer, as a zip entry
    // holds, so the sizes can be compared.
    EXPECT_EQ(deflateInit2(&z, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Asked for after deflateInit2, since the bound depends on the settings; with that much room a
    // single Z_FINISH call reaches the end.
    std::vector<uint8_t> out(deflateBound(&z, content.size()));
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

TEST(SharesLongRuns, FindsRunsOf300BytesFromOnePartInTheOther)
{
    const std::string earlier = RandomContent(32 * 1024, 21);
    const std::string noise = RandomContent(32 * 1024, 22);
    // `later` is noise with `length` bytes of `earlier` (from `from`) at `to`.
    const auto later = [&](size_t from, size_t to, size_t length) {
        // Starts from the same noise each time, so no case carries over a run from another.
        std::string s = noise;
        s.replace(to, length, earlier.substr(from, length));
        return s;
    };
    struct Case {
        const char* what;
        std::string earlier;
        std::string later;
        bool shared;
    };
    // The place of a run does not matter. With the start of earlier at the end of later, the two
    // copies would be 65,236 bytes apart if the parts were joined, more than deflate's window, and
    // still must be found. An empty part shares nothing.
    const std::vector<Case> cases = {
        {"unrelated noise", earlier, noise, false},
        {"300 bytes of the end at the start", earlier, later(earlier.size() - 300, 0, 300), true},
        {"300 bytes of the start at the end", earlier, later(0, noise.size() - 300, 300), true},
        {"300 bytes at odd places", earlier, later(12345, 777, 300), true},
        {"text in both", TextContent(32 * 1024), TextContent(5000), true},
        {"a 16-byte repeat is not looked for", earlier, later(100, 100, 16), false},
        {"nothing earlier", "", noise, false},
        {"nothing later", earlier, "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SharesLongRuns(Bytes(c.earlier), Bytes(c.later)), c.shared) << c.what;
}

// Sentences of words drawn from a small vocabulary: text that repeats a lot
// in short runs, where a shallow match search falls well behind zlib's.
std::string SmallVocabularyText(size_t size)
{
    static constexpr std::array<const char*, 40> kWords = {
        "the",     "quarterly", "figures",  "report",   "meeting", "budget", "draft",    "review",
        "please",  "attached",  "customer", "project",  "schedule", "update", "results",  "deadline",
        "team",    "office",    "summary",  "invoice",  "order",   "shipment", "contract", "approval",
        "agenda",  "minutes",   "sales",    "forecast", "numbers", "revised", "final",    "version",
        "notes",   "call",      "week",     "month",    "plan",    "target",  "risk",     "issue"};
    // mt19937 yields the same numbers for a given seed on every platform, so the text is the same
    // in each run.
    std::mt19937 generator(1);
    std::string out;
    for (unsigned word = 1; out.size() < size; ++word) {
        out += kWords[generator() % kWords.size()];
        // Counting from 1 ends a sentence after the 12th word, the 24th and so on.
        out += word % 12 == 0 ? ".\n" : " ";
    }
    // The last word may run past size.
    out.resize(size);
    return out;
}

TEST(ArchiveOfMixedContent, StaysOneDeflateEntryWithinOnePercentOfLevel8)
{
    const std::string text = TextContent(300'000);
    const std::string noise = RandomContent(700'000, 11);
    struct Case {
        const char* what;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"text", text},
        {"text of a small vocabulary", SmallVocabularyText(300'000)},
        {"noise", noise},
        {"noise, text, noise", noise.substr(0, 200'000) + text + noise.substr(200'000)},
        {"text, noise, text", text + noise + text},
        {"noise with a 10 KB repeat 10 KB back", noise.substr(0, 100'000) + noise.substr(90'000, 50'000)},
        // Text within noise, at sizes that put the cuts between its pieces
        // anywhere: each part deflated alone is continued by the next.
        {"noise, short text, noise", noise.substr(0, 70'001) + text.substr(0, 40'003) + noise.substr(100'000, 90'017)},
        {"text, noise, text, noise, text", text.substr(0, 33'333) + noise.substr(0, 99'999) + text.substr(1, 65'537) +
                                               noise.substr(300'000, 131'071) + text.substr(7, 1'000)},
        {"noise ending in a byte of text", noise.substr(0, 200'000) + "x"},
        // Past the size that is deflated whole: deflated a chunk at a time,
        // each continued into the next; no match reaches back past a chunk.
        {"text, 4.5 MB of noise, text", text + RandomContent(4'500'000, 12) + text},
        {"6 MB of text", TextContent(6'000'000)},
    };
    attachments_test::ScratchFolder scratch;
    for (const Case& c : cases) {
        const std::string source = scratch / "content.bin";
        attachments_test::WriteFile(source, c.content);
        const std::string archive = scratch / "content.bin.zip";
        // Archives never replace a file: each case starts without one.
        std::filesystem::remove(archive);
        ZipSingleFile(archive, source, "content.bin", "");
        const std::vector<uint8_t> bytes = attachments_test::ReadFile(archive);
        const attachments_test::ZipLayout z = attachments_test::ReadLayout(bytes);
        EXPECT_EQ(z.central.method, 8) << c.what;
        EXPECT_EQ(z.central.flags, 0x0002) << c.what;
        EXPECT_EQ(z.central.uncompressedSize, c.content.size()) << c.what;
        EXPECT_LE(z.central.compressedSize, DeflatedSize(c.content) * 101 / 100) << c.what;
        EXPECT_EQ(attachments_test::InflateRaw(bytes, z.local.end, z.central.compressedSize, c.content.size()), c.content)
            << c.what;
    }
}

} // namespace
} // namespace attachments
