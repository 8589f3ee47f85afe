#pragma once
// Saves an embedded message as an Outlook .msg file.
#include <string>

#include "pst/messaging/pst_reader.h"

namespace mailstore {

// Throws with a text naming the problem when the file cannot be written; no
// partial file is left behind.
void SaveMessageAsMsgFile(pst::Message& message, const std::string& path);

} // namespace mailstore
