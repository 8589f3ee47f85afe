// libFuzzer entry point: a whole run over the input as its one source, the
// way `pellicor-cli run` makes it, in a mode the input's size picks (remove
// with backups and notes, archive, archive with backups and a password).
// Damage may make the run leave things out or give up on the source; but the
// source must stay as it was, a new file that is made must pass the strict
// checker and read back without a single error, and every .msg backup must be
// a sound compound file. Anything else (an exception out of the run, a crash,
// a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/run_driver.h"
#include "fuzz/written_file_check.h"
#include "tests/mailstore/compound_file_check.h"

namespace {

namespace fs = std::filesystem;
using fuzzing::finding;

fs::path folder;

class QuietObserver : public engine::RunObserver {
public:
    void logLine(const std::string&, engine::Rgb) override {}
    void setLabel(engine::StatusLabel, const std::string&) override {}
    void setProgress(engine::ProgressBar, int) override {}
    void runFinished(bool) override {}
};

engine::ProcessingOptions optionsFor(size_t size, const std::string& target)
{
    engine::ProcessingOptions o;
    o.targetFolder = target;
    switch (size % 3) {
    case 0:
        o.backupAttachments = 1;
        o.leaveTextNote = 1;
        break;
    case 1:
        o.replaceByArchive = 1;
        break;
    default:
        o.replaceByArchive = 1;
        o.backupAttachments = 1;
        o.archivePassword = "fuzz";
        break;
    }
    o.excludeDuplicates = 1;
    return o;
}

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzzing::scratchFolder("pst-run-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path source = folder / "source.pst";
    const fs::path target = folder / "out";
    fs::remove_all(target);
    fs::create_directory(target);
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out << input;
        if (!out.flush()) finding("cannot write the source");
    }
    QuietObserver observer;
    {
        engine::RunDriver driver(observer);
        if (!driver.start({source.string()}, optionsFor(size, target.string()))) finding("the run did not start");
        driver.wait();
    }
    if (contentOf(source) != input) finding("the run changed its source");
    for (const fs::directory_entry& e : fs::directory_iterator(target))
        if (e.is_regular_file() && e.path().extension() == ".pst") fuzzing::checkWrittenFile(e.path().string());
    // An embedded message is backed up as a .msg file: a compound file that
    // keeps every rule a reader relies on.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(target)) {
        if (!e.is_regular_file() || e.path().extension() != ".msg") continue;
        const std::string bytes = contentOf(e.path());
        const test_support::CompoundFileReport report = test_support::CheckCompoundFile(pst::Bytes(bytes.begin(), bytes.end()));
        if (!report.problems.empty()) finding("the backup " + e.path().filename().string() + " breaks a rule: " + report.problems.front());
    }
    return 0;
}
