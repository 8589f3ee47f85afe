#pragma once
// SHA-256 digests of an open file read in pieces, so memory stays flat.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mailstore/sha256_digest.h"
#include "pst/io/file_access.h"

namespace engine {

using Sha256Digest = mailstore::Sha256Digest;

// Lower-case hex digest of the open file's bytes: the file that is read
// after it, not whatever its path names by then. stopAsked is asked before
// each piece, so that a stop ends the digest as promptly as any other step.
// Empty, with error set, when the file cannot be read, when it changed while
// it was read, or when a stop came first.
std::string Sha256OfFile(pst::RandomAccessFile& file, const std::function<bool()>& stopAsked, std::string& error);

// error's text when the digest gave way to a stop.
constexpr const char* kDigestStopped = "not taken: the run was stopped first";

} // namespace engine
