#pragma once
// Saves an embedded message as an Outlook .msg file.
#include <string>

#include "mailstore/content_sink.h"
#include "pst/messaging/message_source.h"

namespace mailstore {

// Writes the message into a new file (named by the caller). Throws with a
// text naming the problem when it cannot be written; what the message itself
// throws when it cannot be read passes through unchanged.
void SaveMessageAsMsgFile(pst::MessageSource& message, ContentSink& file);

} // namespace mailstore
