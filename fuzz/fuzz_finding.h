#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzing {

// Ends the run as a finding: libFuzzer keeps the input that led here.
[[noreturn]] inline void finding(const std::string& what)
{
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

} // namespace fuzzing
