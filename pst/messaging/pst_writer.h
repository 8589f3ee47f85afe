#pragma once
// Writes a new Unicode PST file: the empty store Outlook itself creates
// (root folder, IPM subtree, Deleted Items, search root, templates), then the
// folders and messages added to it. Data blocks go to the file as they are
// added; only index entries and per-folder table rows stay in memory.
//
// The file is written under a temporary name in the destination folder and
// renamed into place by finish(), so an interrupted write never leaves a file
// that claims to be a finished PST.
#include <cstdint>
#include <memory>
#include <string>

#include "pst/io/block_cipher.h"
#include "pst/messaging/message_source.h"
#include "pst/ltp/property.h"

namespace pst {

struct WriterOptions {
    CryptMethod crypt = CryptMethod::None;
    std::string displayName;  // empty: the file's base name without extension
};

class PstWriterImpl;

class PstWriter {
public:
    // Throws IoError when path already exists or cannot be created.
    static std::unique_ptr<PstWriter> create(const std::string& path, WriterOptions opts = {});
    ~PstWriter();  // without finish(): removes the temporary file

    PstWriter(const PstWriter&) = delete;
    PstWriter& operator=(const PstWriter&) = delete;

    uint32_t rootFolderNid() const;
    uint32_t ipmSubtreeNid() const;
    uint32_t deletedItemsNid() const;

    // A new folder below parentNid; returns its node id.
    uint32_t createFolder(uint32_t parentNid, const std::string& nameUtf8, const std::string& containerClassUtf8);
    // A new folder carrying the given properties (e.g. those of a source
    // folder). PR_DISPLAY_NAME should be among them; counts, PR_SUBFOLDERS and
    // store-specific ids are set by the writer and ignored here.
    uint32_t createFolder(uint32_t parentNid, const PropertyList& folderProperties);
    // Replaces the properties of an existing folder (the IPM subtree, Deleted
    // Items...) the same way, e.g. to carry over a source file's folder names.
    void setFolderProperties(uint32_t folderNid, const PropertyList& folderProperties);

    // Writes the message with every property, recipient and attachment and
    // adds its row to the folder's contents table (associated contents when
    // associated is true). Returns the message's node id. When the source
    // fails (e.g. a damaged value), the message is left out and the error
    // passed on; the file stays consistent and writing can go on.
    uint32_t addMessage(uint32_t folderNid, MessageSource& message, bool associated = false);

    // Writes tables, maps, trees and the header, then renames into place.
    void finish();
    const std::string& path() const;

private:
    explicit PstWriter(std::unique_ptr<PstWriterImpl> impl);
    std::unique_ptr<PstWriterImpl> impl_;
};

} // namespace pst
