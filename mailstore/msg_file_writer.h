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

#include "mailstore/content_sink.h"
#include "pst/messaging/message_source.h"

namespace mailstore {

// Writes `message` into `target`, a new file its caller then names. Large
// values are copied in chunks. Throws std::runtime_error (pst::IoError when
// the file system refused) naming the problem.
void writeMsgFile(pst::MessageSource& message, ContentSink& target);

// Writes `message` to `path`, which must name nothing yet: nothing is ever
// replaced. The caller picks the name (".msg" included). On failure no file
// stays at `path` or beside it.
void writeMsgFile(pst::MessageSource& message, const std::string& path);

} // namespace mailstore
