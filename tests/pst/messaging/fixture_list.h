#pragma once
// Test names for tests that run once per fixture (test_support::FixtureNames).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace pst::testing {

// A test name made of the file name without ".pst".
inline std::string fixtureTestName(const ::testing::TestParamInfo<std::string>& param)
{
    std::string n = param.param.substr(0, param.param.size() - 4);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

} // namespace pst::testing
