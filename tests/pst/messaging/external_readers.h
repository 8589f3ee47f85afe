#pragma once
// Runs the independent PST readers (libpff's pffinfo and pffexport, libpst's
// readpst, the npm package pst-extractor, libpff through pst-oracle) and our
// own structural checker over a file, and reports what each of them found.
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace pst::testing {

using test_support::ProcessResult;

// Runs argv (no shell) with its standard error merged into its output.
ProcessResult runCommand(const std::vector<std::string>& argv);

struct ExternalReport {
    // One line per reader that failed, warned, or disagreed with libpff.
    std::vector<std::string> problems;
    // Readers that cannot read such a file at all, and why.
    std::vector<std::string> skipped;
    // Items per folder path below the IPM subtree as libpff sees them
    // ("" is the IPM subtree itself).
    std::map<std::string, int> itemsByPath;
    int totalItems() const;
};

// workDir: an empty folder the readers may export into. Without exports only
// our checker and libpff's folder listing run (for very large files: libpff
// alone takes minutes over 50,000 items).
ExternalReport readWithExternalReaders(const std::string& pst, const std::string& workDir, bool exports = true);

} // namespace pst::testing
