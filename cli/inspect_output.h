#pragma once
// How `inspect` prints what it reads: as text for people, or as one JSON
// document; both print each part as it arrives.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/store_inspection.h"

namespace cli {

// The file's format as text shows it, or as JSON writes it.
inline const char* FormatName(pst::Format f, bool forJson)
{
    switch (f) {
    case pst::Format::Ansi: return forJson ? "ansi" : "ANSI";
    case pst::Format::Unicode: return forJson ? "unicode" : "Unicode";
    case pst::Format::Unicode4k: return forJson ? "unicode-4k" : "Unicode (4 KiB pages)";
    }
    return "?";
}

// The encryption by the name the mail program's settings use.
inline const char* CryptName(pst::CryptMethod c)
{
    switch (c) {
    case pst::CryptMethod::None: return "none";
    case pst::CryptMethod::Permute: return "compressible";
    case pst::CryptMethod::Cyclic: return "high";
    }
    return "?";
}

std::unique_ptr<InspectSink> MakeTextInspectOutput(const std::string& path, bool withMessages, std::FILE* out);
std::unique_ptr<InspectSink> MakeJsonInspectOutput(bool withMessages, std::FILE* out);

} // namespace cli
