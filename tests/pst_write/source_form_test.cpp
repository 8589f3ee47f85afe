// What a copy (pellicor-cli copy) and a smaller copy (pellicor-cli run) keep
// of their source's own form: every named-property id of the source names
// the same property in both (read through libpff), and both use the source's
// data encoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pst/messaging/pst_reader.h"
#include "tests/pst_write/external_readers.h"
#include "tests/pst_write/fixture_list.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_folder.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

// The one PST a run wrote into target.
std::string runOutput(const fs::path& target)
{
    std::string found;
    for (const auto& e : fs::directory_iterator(target))
        if (e.path().extension() == ".pst") {
            EXPECT_TRUE(found.empty()) << "more than one new file in " << target;
            found = e.path();
        }
    return found;
}

class SourceForm : public ::testing::TestWithParam<std::string> {};

TEST_P(SourceForm, CopiesKeepTheNameMapAndTheEncoding)
{
    ScratchFolder dir;
    std::string source = test_support::FixturePath(GetParam());
    std::string copy = dir / "copy.pst";
    ProcessResult c = runCommand({PELLICOR_CLI, "copy", source, copy});
    ASSERT_EQ(c.exitCode, 0) << c.out;
    ProcessResult r = runCommand({PELLICOR_CLI, "run", "--target", dir / "out", "--attachments", "remove", source});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string smaller = runOutput(dir / "out");
    ASSERT_FALSE(smaller.empty());

    ProcessResult names = runCommand({"/usr/bin/python3",
                                      std::string(PELLICOR_SOURCE_DIR) + "/tests/pst_write/compare_name_maps.py",
                                      source, copy, smaller});
    EXPECT_EQ(names.exitCode, 0) << names.out;

    const CryptMethod encoding = PstReader::open(source)->crypt();
    EXPECT_EQ(PstReader::open(copy)->crypt(), encoding) << "copy";
    EXPECT_EQ(PstReader::open(smaller)->crypt(), encoding) << "run";
    for (const std::string& file : {copy, smaller}) {
        ExternalReport readers = readWithExternalReaders(file, dir / ("readers-" + fs::path(file).stem().string()), false);
        for (const auto& p : readers.problems) ADD_FAILURE() << file << ": " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SourceForm, ::testing::ValuesIn(test_support::FixtureNames()), fixtureTestName);

} // namespace
} // namespace pst::testing
