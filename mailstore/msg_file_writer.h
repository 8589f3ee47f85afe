#pragma once
// Writes a message as an Outlook item file (.msg): a compound file holding the
// message's properties, recipients and attachments, embedded messages as
// nested storages, and the file's own named-property map.
//
// Strings are written as PT_UNICODE. Properties that only make sense inside
// the source store (row ids, entry ids, store keys) are left out. An OLE
// attachment's storage becomes a nested storage; when its bytes are not a
// compound file they are kept as PR_ATTACH_DATA_BIN instead.
#include <string>

#include "pst/messaging/message_source.h"

namespace mailstore {

// Writes `message` to `path`, creating or replacing the file. The caller picks
// the name (".msg" included). Large values are copied in chunks. Throws
// std::runtime_error (pst::IoError when the file system refused) naming the
// problem; on failure `path` is left as it was and no temporary file stays
// beside it.
void writeMsgFile(pst::MessageSource& message, const std::string& path);

} // namespace mailstore
