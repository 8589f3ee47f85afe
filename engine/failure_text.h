#pragma once
// The red log line of a failure, made from its record: every call that
// records a failure gets its line from here.
#include <string>

#include "engine/source_summary.h"

namespace engine::text {

// The line for `failure` of the source at sourcePath.
std::string FailureText(const Failure& failure, const std::string& sourcePath);

// "the top of the store" for the empty path, else "folder Inbox\Sub".
std::string DescribeFolder(const std::string& shownPath);

} // namespace engine::text
