#pragma once
// Which archive passwords the byte rule of the archives (one byte per
// character, Latin-1, at most ArchivePassword::kMaxLength characters) keeps
// whole. Both front ends refuse the others instead of encrypting with a
// silently changed or shortened password.
#include <string>
#include <string_view>

namespace attachments {

// Why the password (UTF-8 text) cannot be used as it is; "" when it can.
std::string ArchivePasswordProblem(std::string_view utf8Text);

// A warning when the password holds characters beyond ASCII, which many
// unzip programs read in another encoding; "" when it holds none.
std::string ArchivePasswordWarning(std::string_view utf8Text);

} // namespace attachments
