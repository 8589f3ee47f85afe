#pragma once
// Collects the problems found while checking, capped so that a badly damaged
// file cannot exhaust memory with messages.
#include <string>

#include "pst/check/pst_checker.h"

namespace pst::check {

class Report {
public:
    Report(CheckResult& result, size_t maxErrors, bool strict)
        : result_(result), maxErrors_(maxErrors), strict_(strict)
    {
    }

    void error(const std::string& text);
    void warning(const std::string& text);
    // A deviation Outlook's own files show: a warning, or an error in strict mode.
    void quirk(const std::string& text) { strict_ ? error(text) : warning(text); }
    // A rule only new files must follow (Outlook itself breaks it routinely):
    // an error in strict mode, otherwise not reported.
    void newFileRule(const std::string& text)
    {
        if (strict_) error(text);
    }
    size_t errorCount() const { return result_.errors.size() + result_.suppressedErrors; }

private:
    CheckResult& result_;
    size_t maxErrors_;
    bool strict_;
};

} // namespace pst::check
