#pragma once
// The fixture PSTs, for tests that run once per fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace pst::testing {

inline std::vector<std::string> fixtureNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(PELLICOR_FIXTURES_DIR, ec))
        if (e.path().extension() == ".pst") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A test name made of the file name without ".pst".
inline std::string fixtureTestName(const ::testing::TestParamInfo<std::string>& param)
{
    std::string n = param.param.substr(0, param.param.size() - 4);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

} // namespace pst::testing
