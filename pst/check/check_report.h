#pragma once
// Collects the problems found while checking, capped so that a badly damaged
// file cannot exhaust memory with messages.
#include <string>

#include "pst/check/pst_checker.h"

namespace pst::check {

class Report {
public:
    Report(CheckResult& result, size_t maxErrors) : result_(result), maxErrors_(maxErrors) {}

    void error(const std::string& text);
    void warning(const std::string& text);
    size_t errorCount() const { return result_.errors.size() + result_.suppressedErrors; }

private:
    CheckResult& result_;
    size_t maxErrors_;
};

} // namespace pst::check
