#include "pst/check/check_report.h"

namespace pst::check {

void Report::error(const std::string& text)
{
    if (result_.errors.size() < maxErrors_)
        result_.errors.push_back(text);
    else
        ++result_.suppressedErrors;
}

void Report::warning(const std::string& text)
{
    if (result_.warnings.size() < maxErrors_) result_.warnings.push_back(text);
}

} // namespace pst::check
