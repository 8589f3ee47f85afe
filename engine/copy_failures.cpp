#include "engine/copy_failures.h"

namespace engine {

void NoteCopyFailures(RunContext& run, const attachments::CopyResult& result, const std::string& shownPath,
                      const std::string& subject, int32_t index)
{
    for (const auto& a : result.attachmentFailures)
        run.noteFailure({.folderPath = shownPath, .itemSubject = subject, .itemIndex = index,
                         .attachmentName = a.name, .what = a.what, .why = a.why});
    if (!result.copied)
        run.noteFailure({.folderPath = shownPath, .itemSubject = subject, .itemIndex = index,
                         .what = Failure::kCopyItem, .why = result.itemError});
}

} // namespace engine
