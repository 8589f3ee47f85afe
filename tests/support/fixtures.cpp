/*
 * Works out the fixture folder afresh on each call and builds fixture paths and the list of .pst
 * names from it.
 */
#include "tests/support/fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace test_support {

std::string FixturesDir()
{
    const char* fromEnvironment = std::getenv("PELLICOR_FIXTURES_DIR");
    // A variable that is set but empty counts as unset.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return PELLICOR_CONFIGURED_FIXTURES_DIR;
}

std::string FixturePath(const std::string& name)
{
    return FixturesDir() + "/" + name;
}

std::vector<std::string> FixtureNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives nothing to iterate, so the list comes back
    // empty.
    for (const auto& entry : std::filesystem::directory_iterator(FixturesDir(), ec))
        if (entry.path().extension() == ".pst") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace test_support
