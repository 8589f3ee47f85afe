#pragma once
// UTF-8 helpers for names and paths: lengths are counted in characters (code
// points) and every cut ends on a character boundary. A byte that does not
// start a valid sequence counts as one character of its own.
#include <cstddef>
#include <string>
#include <string_view>

namespace attachments {

// Bytes taken by the valid UTF-8 sequence at s[pos], or 0 when the bytes there
// do not form one (stray continuation byte, overlong form, surrogate, above U+10FFFF).
size_t Utf8SequenceLength(std::string_view s, size_t pos);

// The code point of the valid sequence at s[pos] (Utf8SequenceLength > 0).
char32_t DecodeUtf8At(std::string_view s, size_t pos, size_t length);

void AppendUtf8(std::string& out, char32_t codePoint);

// Number of characters; an invalid byte counts as one.
size_t CharacterCount(std::string_view s);

// The first `count` characters of s.
std::string_view FirstCharacters(std::string_view s, size_t count);

// The longest start of s that holds at most maxBytes bytes and ends on a
// character boundary.
std::string_view CutToBytes(std::string_view s, size_t maxBytes);

} // namespace attachments
