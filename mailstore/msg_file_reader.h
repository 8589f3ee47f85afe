#pragma once
// Reads a .msg file back as a message, for a restore: an embedded message a
// run saved as a .msg file (mailstore/msg_file_writer.h) goes back into its
// message as an embedded message. The file's properties, recipients,
// attachments (and messages embedded in them) and named properties (mapped
// back to their names) are read from its compound file; large values stay in
// the file and are read in pieces as the PST writer asks for them. A file
// that is damaged, or holds what this reader does not take back (an OLE
// object's storage), gives pst::FormatError.
#include <memory>

#include "pst/io/byte_source.h"
#include "pst/messaging/message_source.h"

namespace mailstore {

// The message of the .msg file in file. Throws pst::FormatError.
std::unique_ptr<pst::MessageSource> ReadMsgFile(std::shared_ptr<pst::ByteSource> file);

// Reads the whole structure through once (every property of every level,
// not the large values' content), so that a file that cannot be put back is
// found before anything of it is written. Throws pst::FormatError.
void CheckMsgFile(std::shared_ptr<pst::ByteSource> file);

} // namespace mailstore
