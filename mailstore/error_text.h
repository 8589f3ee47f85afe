#pragma once
// The text of a library failure as the run logs it: the exception's message,
// cut to 499 characters (never inside a UTF-8 sequence).
#include <exception>
#include <string>

namespace mailstore {

constexpr size_t kMaxErrorTextLength = 499;

std::string CutErrorText(const std::string& text);
std::string ErrorText(const std::exception& error);

} // namespace mailstore
