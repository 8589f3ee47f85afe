#include "pst/check/pst_checker.h"

#include "pst/check/check_context.h"
#include "pst/io/error.h"

namespace pst::check {

CheckResult checkPstFile(const std::string& path, const CheckOptions& options)
{
    CheckResult result;
    Report report(result, options.maxReportedErrors, options.strict);
    CheckFile file(path);
    CheckContext ctx(file, report);
    try {
        if (!checkHeader(ctx)) return result;
        walkBTrees(ctx);
        checkBlocks(ctx);
        checkNodeReferences(ctx);
        checkAllocation(ctx);
        checkHeaderCounters(ctx);
        checkMessaging(ctx);
    } catch (const FormatError& e) {
        // A structure too damaged for the pass that read it; the passes
        // before it have reported what they found.
        report.error(std::string("check stopped: ") + e.what());
    }
    return result;
}

} // namespace pst::check
