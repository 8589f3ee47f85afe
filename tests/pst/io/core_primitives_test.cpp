// Known-answer tests for the CRC, the signature and both block encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "pst/io/block_cipher.h"
#include "pst/io/byte_substitution.h"
#include "pst/io/bytes.h"
#include "pst/io/crc.h"
#include "tests/support/fixtures.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> sequence(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

TEST(Crc, KnownAnswers)
{
    EXPECT_EQ(pst::crc32Pst(bytesOf("123456789")), 0x2DFD2D88u);
    EXPECT_EQ(pst::crc32Pst(std::vector<uint8_t>{0x01}), 0x77073096u);
    EXPECT_EQ(pst::crc32Pst(std::vector<uint8_t>(496, 0)), 0u);
    // No bytes (and no buffer behind them) leave the seed as it is.
    EXPECT_EQ(pst::crc32Pst(std::vector<uint8_t>{}), 0u);
    EXPECT_EQ(pst::crc32Pst(std::span<const uint8_t>{}, 0x12345678u), 0x12345678u);
    // Name-map string hash of UTF-16LE "content-class".
    std::vector<uint8_t> utf16;
    for (char c : std::string("content-class")) {
        utf16.push_back(static_cast<uint8_t>(c));
        utf16.push_back(0);
    }
    EXPECT_EQ(pst::crc32Pst(utf16), 0xE6008F65u);
}

// The PST CRC computed one bit at a time: reflected polynomial, the seed as
// the starting value, no inversions.
uint32_t bitwiseCrc(std::span<const uint8_t> data, uint32_t seed)
{
    uint32_t c = seed;
    for (uint8_t byte : data) {
        c ^= byte;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c;
}

TEST(Crc, MatchesBitwiseReferenceAtEveryLength)
{
    auto data = sequence(70);
    for (size_t len = 0; len <= data.size(); ++len)
        EXPECT_EQ(pst::crc32Pst(std::span(data.data(), len)), bitwiseCrc(std::span(data.data(), len), 0))
            << "length " << len;
}

TEST(Crc, MatchesBitwiseReferenceOnRandomDataAndSeeds)
{
    std::mt19937_64 rng(20261216);
    std::vector<uint8_t> data(9000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (int round = 0; round < 200; ++round) {
        const size_t start = rng() % data.size();
        const size_t len = rng() % (data.size() - start + 1);
        const uint32_t seed = round < 4 ? std::array<uint32_t, 4>{0, 1, 0x80000000u, 0xFFFFFFFFu}[round]
                                        : static_cast<uint32_t>(rng());
        const auto piece = std::span<const uint8_t>(data).subspan(start, len);
        EXPECT_EQ(pst::crc32Pst(piece, seed), bitwiseCrc(piece, seed))
            << "start " << start << " length " << len << " seed " << seed;
    }
}

// Every page and block of a real file carries a CRC written by Outlook; the
// reader tests check those. Here the whole of each fixture runs through the
// CRC in uneven pieces, each seeded by the CRC of the pieces before.
TEST(Crc, ChainedOverEveryFixtureMatchesBitwiseReference)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test_support::FixturesDir())) {
        if (entry.path().extension() != ".pst") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << entry.path();
        uint32_t fast = 0, slow = 0;
        size_t at = 0;
        for (size_t step = 1; at < bytes.size(); step = step * 3 % 8191 + 1) {
            const auto piece = std::span<const uint8_t>(bytes).subspan(at, std::min(step, bytes.size() - at));
            fast = pst::crc32Pst(piece, fast);
            slow = bitwiseCrc(piece, slow);
            at += piece.size();
        }
        EXPECT_EQ(fast, slow) << entry.path();
        EXPECT_EQ(pst::crc32Pst(bytes), slow) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 10);
}

TEST(Signature, KnownAnswers)
{
    EXPECT_EQ(pst::blockSignature(0x5680, 0x64), 0x56E4);
    EXPECT_EQ(pst::blockSignature(0x4200, 0x17F), 0x437F);
}

TEST(BlockCipher, PermuteKnownAnswerAndRoundTrip)
{
    auto data = sequence(16);
    pst::permuteEncode(data);
    const std::vector<uint8_t> expected = {0x41, 0x36, 0x13, 0x62, 0xa8, 0x21, 0x6e, 0xbb,
                                           0xf4, 0x16, 0xcc, 0x04, 0x7f, 0x64, 0xe8, 0x5d};
    EXPECT_EQ(data, expected);
    auto all = sequence(256);
    pst::encodeBlock(all, pst::CryptMethod::Permute, 0);
    pst::decodeBlock(all, pst::CryptMethod::Permute, 0);
    EXPECT_EQ(all, sequence(256));
}

// The wide forms must give the one-at-a-time forms' bytes for every length
// and start (their loop and their masked tail), whatever the key (its low
// byte wrapping inside a run of 64, its 16 bits wrapping), and touch nothing
// around them.
TEST(BlockCipher, WideSubstitutionMatchesOneAtATimeAndStaysInside)
{
    if (!pst::byte_substitution::wideAvailable()) GTEST_SKIP() << "this processor has no AVX-512 VBMI";
    std::mt19937 rng(11);
    pst::ByteTable r, s, i;
    for (auto* table : {&r, &s, &i})
        for (auto& t : *table) t = static_cast<uint8_t>(rng());
    std::vector<uint8_t> source(600);
    for (auto& b : source) b = static_cast<uint8_t>(rng());
    const uint16_t keys[] = {0, 0x00C5, 0x12FF, 0xFFC1, 0xFFFF};
    for (size_t start = 0; start < 70; ++start) {
        for (size_t length = 0; length <= 300; ++length) {
            std::vector<uint8_t> expected = source, got = source;
            pst::byte_substitution::oneAtATime(std::span(expected).subspan(start, length), r);
            pst::byte_substitution::wide(std::span(got).subspan(start, length), r);
            ASSERT_EQ(got, expected) << "table, start " << start << ", length " << length;
            for (uint16_t key : keys) {
                expected = got = source;
                pst::byte_substitution::oneAtATime(std::span(expected).subspan(start, length), key, {r, s, i});
                pst::byte_substitution::wide(std::span(got).subspan(start, length), key, {r, s, i});
                ASSERT_EQ(got, expected) << "cyclic, key " << key << ", start " << start << ", length " << length;
            }
        }
    }
}

TEST(BlockCipher, CyclicKnownAnswersAndSelfInverse)
{
    auto data = sequence(16);
    pst::cyclicCode(data, 4);
    const std::vector<uint8_t> expected = {0xb6, 0x8b, 0x67, 0xd9, 0x18, 0xc3, 0xb8, 0x3b,
                                           0x2b, 0x61, 0xf0, 0x2e, 0x5b, 0x39, 0xfa, 0xb1};
    EXPECT_EQ(data, expected);

    auto hello = bytesOf("Hello, PST!");
    pst::cyclicCode(hello, 0x12345678);
    const std::vector<uint8_t> helloExpected = {0xfb, 0xea, 0xdc, 0x70, 0x6b, 0xc5, 0x23, 0x1d, 0xd8, 0x36, 0xeb};
    EXPECT_EQ(hello, helloExpected);
    pst::decodeBlock(hello, pst::CryptMethod::Cyclic, 0x12345678);
    EXPECT_EQ(hello, bytesOf("Hello, PST!"));
}

TEST(Bytes, ReadsAreBoundedAndLittleEndian)
{
    const std::vector<uint8_t> d = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(pst::readU16(d, 0), 0x0201);
    EXPECT_EQ(pst::readU32(d, 1), 0x05040302u);
    EXPECT_EQ(pst::readU64(d, 1), 0x0908070605040302ull);
    // Offsets the compiler cannot see, so it does not warn about the reads
    // the bounds check makes unreachable.
    volatile size_t nearEnd = 2, beyondEnd = 100;
    EXPECT_THROW(pst::readU64(d, nearEnd), pst::FormatError);
    EXPECT_THROW(pst::readU32(d, beyondEnd), pst::FormatError);
    EXPECT_THROW(pst::subView(d, 5, 5), pst::FormatError);
}

} // namespace
