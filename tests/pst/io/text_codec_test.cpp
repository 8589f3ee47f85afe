// The one UTF-8 / UTF-16 codec: edge cases of strict decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pst/io/utf8.h"

namespace {

struct Utf8Case {
    const char* what;
    std::string in;
    std::u16string out;
};

TEST(TextCodec, Utf8ToUtf16Table)
{
    // Each byte that belongs to no valid sequence gives its own U+FFFD, and decoding goes on at
    // the next byte: E2 82 before z gives two of them and keeps the z. Where a letter that is also
    // a hex digit follows an escape, the literal is split, because \x80b would be read as one
    // escape.
    const std::vector<Utf8Case> cases = {
        {"ascii", "a/b", u"a/b"},
        {"two-byte", "R\xC3\xA9sum\xC3\xA9", u"R\u00E9sum\u00E9"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte gives a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"Latin-1 bytes keep the letters after them", "R\xE9sum\xE9", u"R\uFFFDsum\uFFFD"},
        {"overlong slash C0 AF", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong slash E0 80 AF", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong NUL C1 80", "\xC1\x80", u"\uFFFD\uFFFD"},
        {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"F5 lead", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"stray continuation", "a\x80" "b", u"a\uFFFDb"},
        {"cut-off sequence at the end", "ab\xE2\x82", u"ab\uFFFD\uFFFD"},
        {"cut-off sequence before ASCII", "\xE2\x82z", u"\uFFFD\uFFFDz"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pst::utf8ToUtf16(c.in), c.out) << c.what;
    }
}

struct Utf16Case {
    const char* what;
    std::u16string in;
    std::string out;
};

TEST(TextCodec, Utf16ToUtf8Table)
{
    const std::vector<Utf16Case> cases = {
        {"ascii", u"abc", "abc"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},
        {"lone low surrogate", std::u16string{char16_t(0xDC00)}, "\xEF\xBF\xBD"},
        {"high surrogate at the end", std::u16string{u'x', char16_t(0xDBFF)}, "x\xEF\xBF\xBD"},
        {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(pst::utf16ToUtf8(c.in), c.out) << c.what;
}

TEST(TextCodec, EncodersNeverWriteASurrogate)
{
    std::string utf8;
    pst::appendUtf8(utf8, 0xD800);
    EXPECT_EQ(utf8, "\xEF\xBF\xBD");
    std::u16string utf16;
    // One past the last code point: 0x110000 - 0x10000 = 0x100000 needs 21 bits where a pair holds
    // 20, so the first half would come out as 0xD800 + 0x400 = 0xDC00, a low surrogate.
    pst::appendUtf16(utf16, 0x110000);
    EXPECT_EQ(utf16, u"\uFFFD");
}

TEST(TextCodec, RoundTripOfValidText)
{
    // Every sequence here is valid, since a byte replaced by U+FFFD could not be recovered on the
    // way back.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x8E";
    EXPECT_EQ(pst::utf16ToUtf8(pst::utf8ToUtf16(text)), text);
}

} // namespace
