#include "mailstore/embedded_message_file.h"

#include "mailstore/msg_file_writer.h"

namespace mailstore {

void SaveMessageAsMsgFile(pst::MessageSource& message, ContentSink& file)
{
    writeMsgFile(message, file);
}

} // namespace mailstore
