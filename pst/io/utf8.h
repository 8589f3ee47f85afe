#pragma once
// The one UTF-8 / UTF-16 codec of the project. Decoding is strict: overlong
// forms (C0 AF for "/"), encoded surrogates, code points above U+10FFFF,
// stray continuation bytes and cut-off sequences are not characters. Each such
// byte becomes U+FFFD and decoding goes on with the next byte, so bad input
// never turns into "/" or into a surrogate, and never swallows the letters
// after it. Unpaired UTF-16 surrogates become U+FFFD as well.
#include <cstddef>
#include <string>
#include <string_view>

namespace pst {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Bytes taken by the valid UTF-8 sequence at s[pos], or 0 when the bytes
// there do not form one.
size_t utf8SequenceLength(std::string_view s, size_t pos);
// The code point of the valid sequence at s[pos] (utf8SequenceLength > 0).
char32_t decodeUtf8At(std::string_view s, size_t pos, size_t length);
// The code point at s[pos] and the bytes it took: an invalid byte gives
// U+FFFD and 1.
char32_t nextCodePoint(std::string_view s, size_t& pos);

void appendUtf8(std::string& out, char32_t cp);
void appendUtf16(std::u16string& out, char32_t cp);

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

} // namespace pst
