#pragma once
// Saves an embedded message as an Outlook .msg file.
#include <string>

#include "mailstore/output_folder.h"
#include "pst/messaging/pst_reader.h"

namespace mailstore {

// Writes the message into a new file (placed by the caller). Throws with a
// text naming the problem when it cannot be written.
void SaveMessageAsMsgFile(pst::Message& message, NewFile& file);

} // namespace mailstore
