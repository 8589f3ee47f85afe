#pragma once
// How `inspect` prints what it reads: as text for people, or as one JSON
// document; both print each part as it arrives.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/store_inspection.h"

namespace cli {

std::unique_ptr<InspectSink> MakeTextInspectOutput(const std::string& path, bool withMessages, std::FILE* out);
std::unique_ptr<InspectSink> MakeJsonInspectOutput(bool withMessages, std::FILE* out);

} // namespace cli
