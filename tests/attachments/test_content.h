#pragma once
// File contents for archive tests: text that deflates well, and noise that does not.
#include <cstddef>
#include <random>
#include <string>

namespace attachments::testing {

inline std::string TextContent(size_t size)
{
    std::string out;
    for (size_t line = 0; out.size() < size; ++line)
        out += "Line " + std::to_string(line) + ": the quarterly figures, once more.\n";
    out.resize(size);
    return out;
}

inline std::string RandomContent(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(generator());
    return out;
}

} // namespace attachments::testing
