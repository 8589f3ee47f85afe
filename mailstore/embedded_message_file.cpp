#include "mailstore/embedded_message_file.h"

#include "mailstore/msg_file_writer.h"

namespace mailstore {

void SaveMessageAsMsgFile(pst::Message& message, const std::string& path)
{
    writeMsgFile(message, path);
}

} // namespace mailstore
