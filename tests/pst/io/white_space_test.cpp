// The one white-space trim every layer uses (folder names, message ids,
// attachment file names): which characters count, and that nothing else in
// the text changes.
#include <gtest/gtest.h>

#include <string>

#include "pst/io/white_space.h"

namespace {

TEST(TrimWhiteSpace, Table)
{
    struct Case {
        const char* label;
        std::string text;
        std::string trimmed;
        // Only the start is cut here, so white space at the end has to survive: "  Inbox  "
        // becomes "Inbox  ".
        std::string leadingTrimmed;
    };
    // White space beyond ASCII takes two or three bytes, and a trim must remove the whole sequence
    // or nothing: C2 A0 goes, but a lone A0 or a final C2 stays, although U+00A0 has the number
    // A0. The NUL row gives its length of 3, because a string built from a plain literal would end
    // at the first NUL and be empty.
    const Case cases[] = {
        {"empty", "", "", ""},
        {"nothing to trim", "Inbox", "Inbox", "Inbox"},
        {"ASCII spaces", "  Inbox  ", "Inbox", "Inbox  "},
        {"tabs", "\tInbox\t\t", "Inbox", "Inbox\t\t"},
        {"CR and LF", "\r\nInbox\r\n", "Inbox", "Inbox\r\n"},
        {"vertical tab and form feed", "\v\fInbox\f\v", "Inbox", "Inbox\f\v"},
        {"all spaces", " \t\r\n ", "", ""},
        {"inner space kept", " Sent Items ", "Sent Items", "Sent Items "},
        {"no-break space U+00A0", "\xC2\xA0Inbox\xC2\xA0", "Inbox", "Inbox\xC2\xA0"},
        {"all no-break spaces", "\xC2\xA0\xC2\xA0", "", ""},
        {"next line U+0085", "\xC2\x85Inbox\xC2\x85", "Inbox", "Inbox\xC2\x85"},
        {"ideographic U+3000, em U+2003", "\xE3\x80\x80Inbox\xE2\x80\x83", "Inbox", "Inbox\xE2\x80\x83"},
        {"narrow no-break U+202F, figure U+2007", "\xE2\x80\xAFInbox\xE2\x80\x87", "Inbox", "Inbox\xE2\x80\x87"},
        {"line separator U+2028", "\xE2\x80\xA8Inbox\xE2\x80\xA9", "Inbox", "Inbox\xE2\x80\xA9"},
        // Not white space: zero width space, byte order mark, control characters.
        {"zero width space U+200B", "\xE2\x80\x8BInbox\xE2\x80\x8B", "\xE2\x80\x8BInbox\xE2\x80\x8B",
         "\xE2\x80\x8BInbox\xE2\x80\x8B"},
        {"byte order mark", "\xEF\xBB\xBFInbox", "\xEF\xBB\xBFInbox", "\xEF\xBB\xBFInbox"},
        {"unit separator 0x1F", "\x1FInbox\x1F", "\x1FInbox\x1F", "\x1FInbox\x1F"},
        {"NUL", std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3)},
        // Invalid bytes are not white space and stay as they are.
        {"invalid bytes kept", " \xFF" "a\xC0\xAF ", "\xFF" "a\xC0\xAF", "\xFF" "a\xC0\xAF "},
        {"cut sequence at the end", "a\xC2", "a\xC2", "a\xC2"},
        {"lone no-break space byte", "\xA0" "a ", "\xA0" "a", "\xA0" "a "},
        {"letters beyond ASCII", " \xC3\x89t\xC3\xA9 ", "\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pst::TrimWhiteSpace(c.text), c.trimmed) << c.label;
        EXPECT_EQ(pst::TrimLeadingWhiteSpace(c.text), c.leadingTrimmed) << c.label;
    }
}

// The two checks together prove the sets equal. The count over all code points finds an extra one,
// and the list finds a missing one: were U+200B accepted in place of U+3000, the count would still
// be 25 and only the list would fail.
TEST(IsWhiteSpace, IsUnicodesWhiteSpacePropertyExactly)
{
    // The 25 code points with the White_Space property.
    const char32_t whiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                   0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                   0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    int count = 0;
    // Runs through the surrogate range D800 to DFFF as well, so the function must answer false for
    // values that are no characters.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) count += pst::IsWhiteSpace(c) ? 1 : 0;
    EXPECT_EQ(count, 25);
    // The cast makes a failure print the code point as a hex number; C++20 deletes the output of a
    // char32_t to a narrow stream.
    for (char32_t c : whiteSpace) EXPECT_TRUE(pst::IsWhiteSpace(c)) << std::hex << static_cast<uint32_t>(c);
}

} // namespace
