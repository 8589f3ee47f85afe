#pragma once
// Structural checker for PST files: every page, block, tree, heap, table and
// messaging object is verified independently of the reader. Used by
// `pellicor-cli verify` and by the writer's tests.
#include <cstddef>
#include <string>
#include <vector>

namespace pst::check {

struct CheckResult {
    std::vector<std::string> errors;    // problems that make the file invalid
    std::vector<std::string> warnings;  // oddities Outlook's own files show; not failures
    size_t suppressedErrors = 0;        // errors beyond the report limit (counted, not listed)
    bool valid() const { return errors.empty() && suppressedErrors == 0; }
};

struct CheckOptions {
    size_t maxReportedErrors = 1000;  // a badly damaged file can have millions
    // Also fail on the deviations Outlook's own files show (stale table
    // cells, released blocks, unowned AMap bits, ...). For files this
    // program writes, which must have none of them.
    bool strict = false;
};

// Checks the file at `path`. Throws pst::IoError when the file cannot be
// opened or read at all; every structural problem lands in the result.
CheckResult checkPstFile(const std::string& path, const CheckOptions& options = {});

} // namespace pst::check
