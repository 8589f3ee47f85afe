#pragma once
// The text of a library failure as the run logs it: the exception's message,
// cut to 499 characters (never inside a UTF-8 sequence). Failures of a PST
// file's own data are put in words a user knows first, with the library's
// detail after them, so that every front end says the same.
#include <exception>
#include <string>

namespace mailstore {

constexpr size_t kMaxErrorTextLength = 499;

std::string CutErrorText(const std::string& text);
std::string ErrorText(const std::exception& error);

// "<path> is not a PST file (detail)", "<path> is damaged: a block's
// checksum does not match (detail)", "<path> could not be read (detail)"...
std::string FileProblemText(const std::string& path, const std::exception& error);
// For a failure inside an open source: "the source file is damaged: ...
// (detail)" when the file's data is at fault, else the plain ErrorText.
std::string SourceProblemText(const std::exception& error);

} // namespace mailstore
