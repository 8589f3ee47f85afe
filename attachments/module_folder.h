#pragma once
// The folder of the running program.
#include <string>

namespace attachments {

// The folder of the running executable, without a trailing "/" ("/" for the
// root); empty when the system does not tell where the executable is.
std::string ModuleFolder();

} // namespace attachments
