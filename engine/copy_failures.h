#pragma once
// Turns what the copy step says went wrong with one item into the failures
// kept in the source's summary.
#include <cstdint>
#include <string>

#include "attachments/copy_step.h"
#include "engine/run_context.h"

namespace engine {

// One failure per attachment problem, and one for the item when it was not copied.
void NoteCopyFailures(RunContext& run, const attachments::CopyResult& result, const std::string& shownPath,
                      const std::string& subject, int32_t index);

} // namespace engine
