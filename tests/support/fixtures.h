#pragma once
// Where the Outlook-made fixture files are: the folder named by the
// environment variable PELLICOR_FIXTURES_DIR when set, else the one chosen
// when the tests were configured (shared/fixtures beside the source tree, or
// PELLICOR_FIXTURES_DIR as set then). Fixtures are read-only: tests copy them
// before anything writes.
#include <string>
#include <vector>

namespace test_support {

std::string FixturesDir();

// The path of the fixture `name`.
std::string FixturePath(const std::string& name);

// The names of every PST fixture, sorted.
std::vector<std::string> FixtureNames();

} // namespace test_support
