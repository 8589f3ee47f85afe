#pragma once
// Writes a new Unicode PST file: the empty store Outlook itself creates
// (root folder, IPM subtree, Deleted Items, search root, templates), then the
// folders and messages added to it. Data blocks go to the file as they are
// added; index entries and folder table rows stay in memory up to the limits
// in WriterOptions::spill and beyond them in scratch files next to the file.
//
// The file is written unnamed (or, where the file system cannot, under a
// hidden temporary name) in the destination folder, which is held open from
// create() on, and given its name there by finish(), so an interrupted write
// never leaves a file that claims to be a finished PST, and a folder renamed
// or replaced by a link meanwhile sends nothing elsewhere.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pst/io/block_cipher.h"
#include "pst/messaging/message_source.h"
#include "pst/ltp/property.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {

// The encoding a copy of a file of `source`'s encoding is written with: the
// same, but for the high (cyclic) encoding, which some readers refuse
// outright; its copy gets the compressible one, Outlook's own default.
constexpr CryptMethod EncodingForCopyOf(CryptMethod source)
{
    return source == CryptMethod::Cyclic ? CryptMethod::Permute : source;
}

// Node ids of the folders every new file has. A copy gives them the ids its
// source used for the same folders; each must be a normal folder id (type
// 0x02) other than the root's, and all four distinct. commonViews 0: no
// common views folder (a copy of a source that has none); spamSearchFolder
// false: no spam search folder (0x2223) either, nor its nodes.
struct SkeletonNids {
    uint32_t ipmSubtree = 0x8022;
    uint32_t searchRoot = 0x8042;
    uint32_t deletedItems = 0x8062;
    uint32_t commonViews = 0x8082;
    bool spamSearchFolder = true;
};

struct WriterOptions {
    CryptMethod crypt = CryptMethod::None;
    std::string displayName;  // empty: the file's base name without extension
    // PidTagPstPassword: the CRC-32 of the store's password; 0 for none.
    uint32_t storePassword = 0;
    // Asked by finish() when something took the file's path meanwhile: the
    // path to use instead (in the same folder), or "" to give up. Unset:
    // finish() fails then.
    std::function<std::string()> nextPathWhenTaken;
    // The destination folder, already open (the caller keeps its own
    // descriptor); -1: the folder of the path given to create() is opened.
    int folderFd = -1;
    SkeletonNids skeleton;
    // The store's record key (the id inside every entry id of the store);
    // unset: a new random one, i.e. a new store.
    std::optional<std::array<uint8_t, 16>> recordKey;
    // The GUID of the store's first version in its change history; unset: a
    // new random one. Given with the record key, two writes of the same
    // content give the same bytes.
    std::optional<std::array<uint8_t, 16>> versionGuid;
    // Memory held before index entries and table rows move to scratch files.
    SpillLimits spill;
    // Blocks are encoded, CRC'd and written on a thread of the writer's own
    // while the caller goes on; off: by the calling thread. The file's bytes
    // are the same either way.
    bool backgroundWrites = true;
};

class PstWriterImpl;

class PstWriter {
public:
    // Throws IoError when path already exists or cannot be created.
    static std::unique_ptr<PstWriter> create(const std::string& path, WriterOptions opts = {});
    ~PstWriter();  // without finish(): removes the temporary file

    PstWriter(const PstWriter&) = delete;
    PstWriter& operator=(const PstWriter&) = delete;

    // Whether a folder id can be one of SkeletonNids (a normal folder id
    // whose nodes meet none of the file's fixed nodes).
    static bool canHoldOwnFolder(uint32_t nid);

    uint32_t rootFolderNid() const;
    uint32_t ipmSubtreeNid() const;
    uint32_t deletedItemsNid() const;
    uint32_t searchRootNid() const;
    uint32_t commonViewsNid() const;  // 0 when the file has none
    uint32_t spamSearchFolderNid() const;
    const std::array<uint8_t, 16>& recordKey() const;

    // Keeps the ids handed out to nodes that ask for none above nid, so that
    // they never take an id a later node asks for (see NodeIdPlan).
    void reserveNodeIdsUpTo(uint32_t nid);
    // Nodes that asked for an id (wantedNid) the file could not give them.
    size_t renumberedNodes() const;

    // A new folder below parentNid; returns its node id.
    uint32_t createFolder(uint32_t parentNid, const std::string& nameUtf8, const std::string& containerClassUtf8);
    // A new folder carrying the given properties (e.g. those of a source
    // folder). PR_DISPLAY_NAME should be among them; counts, PR_SUBFOLDERS and
    // store-specific ids are set by the writer and ignored here.
    // wantedNid: the id to give it when that is free (0: any).
    uint32_t createFolder(uint32_t parentNid, const PropertyList& folderProperties, uint32_t wantedNid = 0);
    // A search folder with its criteria object (the properties that define the
    // search); its contents start empty, for the mail program to fill.
    uint32_t createSearchFolder(uint32_t parentNid, const PropertyList& folderProperties,
                                const PropertyList& criteria, uint32_t wantedNid = 0);
    // Columns to add to a folder's contents (or associated contents) table,
    // e.g. those of a source folder's table: tags with empty values, names set
    // for named ids. Columns the table has already are left as they are.
    void addContentsColumns(uint32_t folderNid, const PropertyList& columns, bool associated);
    // The table gets the source's column set instead: exactly these columns
    // (with row id and version), in this order, which places their cells as
    // the source's table has them; none of the extra ones of the new store's
    // own folders (the IPM subtree's, the root's...).
    void setContentsColumns(uint32_t folderNid, const PropertyList& columns, bool associated);
    // The same for the folder's hierarchy table (its subfolders' rows).
    void setHierarchyColumns(uint32_t folderNid, const PropertyList& columns);
    // Puts a folder's subfolders in this order (ids not listed keep their
    // place after the listed ones).
    void orderSubfolders(uint32_t folderNid, const std::vector<uint32_t>& order);
    // Store properties to keep besides the ones the writer sets itself (record
    // key, display name, the entry ids of its own folders and their mask).
    void setStoreProperties(const PropertyList& storeProperties);
    // Replaces the properties of an existing folder (the IPM subtree, Deleted
    // Items...) the same way, e.g. to carry over a source file's folder names.
    void setFolderProperties(uint32_t folderNid, const PropertyList& folderProperties);
    // Gives an existing folder another display name, keeping its other properties.
    void setFolderName(uint32_t folderNid, const std::string& nameUtf8);

    // Writes the message with every property, recipient and attachment and
    // adds its row to the folder's contents table (associated contents when
    // associated is true). Returns the message's node id. When the source
    // fails (e.g. a damaged value), the message is left out and the error
    // passed on; the file stays consistent and writing can go on.
    // wantedNid: the id to give it when that is free (0: any). sourceRow: the
    // message's row in its source table; its values fill the columns the
    // message object itself has no value for (table-only columns).
    uint32_t addMessage(uint32_t folderNid, MessageSource& message, bool associated = false,
                        uint32_t wantedNid = 0, const PropertyList* sourceRow = nullptr);

    // Sets PidTagPstPassword of the store (e.g. the source file's), 0 for none.
    void setStorePassword(uint32_t passwordCrc);
    // Gives the file a source's whole name-to-id map: every name keeps its
    // id, so that values holding named ids as numbers (views, restrictions,
    // rules) still mean what they did; a name added later gets the id after
    // the highest. Only before the first message (logic_error otherwise).
    void keepNamedProperties(const NameTable& names);
    // Takes over a source's node as it is, under its id: an internal node the
    // writer knows nothing of (type 0x01), or one of the fixed nodes it would
    // otherwise write as a new file has them (0xC01, 0xE01, 0xE41, 0x64C).
    // Not the nodes it builds itself (store, name map, search queue and lists).
    void keepNode(RawNode node);
    // Builds a source's table node again under its id, with its columns and
    // rows, laid out as this file lays a table out: for one keepNode cannot
    // take as it is (an ANSI file's). The same nodes as keepNode; no named
    // or object columns, no values as streams.
    void rebuildTable(NodeTable table);
    // The search folders the mail program keeps up to date (the search
    // activity list; those that are not search folders of this file are left
    // out) and the folders of the search domain, e.g. as a source has them.
    // Unset: the spam search folder and an empty domain.
    void setSearchActivity(std::vector<uint32_t> activeSearchFolders, std::vector<uint32_t> domain);
    // The encoding of the file's data blocks (e.g. the source file's), in
    // place of WriterOptions::crypt; only before the first message.
    void setEncoding(CryptMethod crypt);
    // Sets the store's display name (WriterOptions::displayName); empty: the
    // file's base name.
    void setStoreDisplayName(const std::string& nameUtf8);

    // What the file holds so far, for a caller that predicts how large it
    // will be once finished: the offset past its last block, its blocks and
    // node entries. Folders, their tables and the B-trees come at finish().
    struct Tally {
        uint64_t end = 0;
        uint64_t blocks = 0;
        uint64_t nodes = 0;
    };
    Tally tally() const;

    // Writes tables, maps, trees and the header, then puts the file in place
    // without replacing anything.
    void finish();
    // Throws the first error met writing the file or its scratch files. After
    // one, the file is lost: every message added throws it, and so does
    // finish(), since what was written may be incomplete.
    void checkWrites() const;
    // Where the file is (after finish(): where it was put, by the folder's
    // path when it was created).
    const std::string& path() const;
    // The hidden file the writer fills until finish() puts it at path(); ""
    // when the file is unnamed until then (nothing to remove).
    const std::string& temporaryPath() const;
    // finish() gives the file this name (in the same folder) instead, and
    // asks nextPathWhenTaken for another when it is taken.
    void placeUnder(const std::string& path, std::function<std::string()> nextPathWhenTaken);

private:
    explicit PstWriter(std::unique_ptr<PstWriterImpl> impl);
    std::unique_ptr<PstWriterImpl> impl_;
};

} // namespace pst
