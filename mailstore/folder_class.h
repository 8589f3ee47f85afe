#pragma once
// The class a folder of the new store gets from the class of its source folder.
#include <string>
#include <string_view>

namespace mailstore {

// Class text of a folder whose class cannot be read.
inline constexpr std::string_view kDefaultClassText = "IPM.NOTE";

// The class to give a new folder made for a source folder of class `text`.
std::string NormalizeFolderClass(const std::string& text);

} // namespace mailstore
