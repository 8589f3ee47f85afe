#pragma once
// The SHA-256 of a file, read in pieces so memory stays flat.
#include <string>

namespace engine {

// Lower-case hex digest; empty with error set when the file cannot be read.
std::string Sha256OfFile(const std::string& path, std::string& error);

} // namespace engine
