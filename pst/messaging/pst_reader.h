#pragma once
// Reads ANSI (wVer 14/15) and Unicode (wVer 23) PST files, read-only.
//
// Opening a file reads its header, checks the root pages and reads the store
// object; everything else (B-tree pages, blocks, tables, rows, values) is read
// when it is asked for, through small bounded caches. Errors are local: a
// damaged folder, message or attachment throws FormatError for that object
// only, the rest of the file still reads.
//
// Strings come out as PT_UNICODE: PT_STRING8 values are converted with the
// object's code page (PR_MESSAGE_CODEPAGE, else the ANSI code page of
// PR_MESSAGE_LOCALE_ID, else the file's code page; see codePage()).
//
// An object keeps the file open for as long as it lives (streams too), so
// handles may outlive the PstReader. One reader and its objects must be used
// from one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pst/io/block_cipher.h"
#include "pst/io/error.h"
#include "pst/messaging/message_source.h"
#include "pst/ltp/property.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"
#include "pst/ndb/format.h"

namespace pst {

struct ReadOptions {
    // Code page of 8-bit strings when neither the object nor any message of
    // the file says which one was used.
    int defaultCodePage = 1252;
    // Embedded messages nested deeper than this are refused (FormatError).
    int maxEmbeddingDepth = kMaxEmbeddingDepth;
};

class RandomAccessFile;  // pst/io/file_access.h
class StoreContext;   // state shared by one open file and every object read from it
struct MessageState;
struct AttachmentState;
struct SecondReader;  // store_context.h
class Message;
class AttachmentReopener;

// A folder of the file, read on demand. Copies are cheap and share what was read.
class Folder {
public:
    uint32_t nid() const { return nid_; }
    bool isSearchFolder() const { return (nid_ & 0x1F) == 0x03; }
    std::string name();              // PR_DISPLAY_NAME, UTF-8 ("" when absent)
    std::string containerClass();    // PR_CONTAINER_CLASS, UTF-8 ("" when absent)
    PropertyList properties();       // every property of the folder object
    // Child folders in the order their rows are stored in the hierarchy table.
    std::vector<uint32_t> subfolderNids();
    // Messages in contents-table row order; associated (FAI) ones separately.
    std::vector<uint32_t> messageNids();
    std::vector<uint32_t> associatedMessageNids();
    // Rows in the contents table (without reading them).
    uint32_t itemCount();
    // The contents-table row of one message (or the associated-contents row,
    // for an associated one): the values the folder's table holds for it,
    // including table-only columns; 8-bit strings converted with the file's
    // code page. nullopt when the table has no such row.
    std::optional<PropertyList> contentsRow(uint32_t messageNid);
    // The hierarchy-table row of one child folder.
    std::optional<PropertyList> hierarchyRow(uint32_t childNid);
    // The columns of the contents (or associated contents) table: tags with
    // empty values, named ones with their names; 8-bit string columns are
    // named as Unicode ones, the way their values are read. In the order of
    // their bits in the row (the order they were added to the table).
    PropertyList contentsColumns(bool associated);
    // The same for the hierarchy table (the subfolders' rows).
    PropertyList hierarchyColumns();
    // A search folder's criteria object (what it searches for, and where).
    PropertyList searchCriteria();

private:
    friend class PstReader;
    struct Cache;
    Folder(std::shared_ptr<StoreContext> ctx, uint32_t nid);
    PropertyList tableColumns(uint8_t type);
    std::shared_ptr<StoreContext> ctx_;
    uint32_t nid_ = 0;
    std::shared_ptr<Cache> cache_;
};

class Attachment : public AttachmentSource {
public:
    ~Attachment() override;
    PropertyList properties() override;
    std::unique_ptr<MessageSource> embeddedMessage() override;
    // The embedded message as a reader Message (null unless method 5).
    std::unique_ptr<Message> openEmbeddedMessage();

    uint32_t nid() const;                 // subnode id of the attachment object
    uint32_t method();                    // PR_ATTACH_METHOD (0 when absent)
    std::string displayName();            // PR_DISPLAY_NAME
    std::string longFilename();           // PR_ATTACH_LONG_FILENAME
    std::string filename();               // PR_ATTACH_FILENAME
    bool hidden();                        // PR_ATTACHMENT_HIDDEN
    // Bytes of the attachment's data (by value: PR_ATTACH_DATA_BIN; OLE: the
    // storage); 0 for an embedded message or when there is none.
    uint64_t dataSize();
    // The data as a stream, or null for an embedded message / no data.
    std::shared_ptr<ByteSource> data();
    // The same attachment, to be opened again on another thread; nullopt for
    // an attachment of an embedded message. The first call for a file opens
    // its second reader, and throws as opening the file does.
    std::optional<AttachmentReopener> reopener();

private:
    friend class Message;
    explicit Attachment(std::shared_ptr<AttachmentState> state);
    std::shared_ptr<AttachmentState> state_;
};

// An attachment of a folder's message, opened again through the file's
// second reader: one per open file, with caches of its own, shared by every
// reopener of the file. Its uses take turns, so reopeners may be used from
// any thread.
class AttachmentReopener {
public:
    // Opens the attachment again and runs work on it, holding the second
    // reader meanwhile. Throws what reading throws, and a FormatError when
    // the message no longer holds this attachment in its place.
    void use(const std::function<void(Attachment&)>& work) const;

private:
    friend class Attachment;
    AttachmentReopener(std::shared_ptr<SecondReader> reader, uint32_t messageNid, size_t index, uint32_t nid);
    std::shared_ptr<SecondReader> reader_;
    uint32_t messageNid_ = 0;
    size_t index_ = 0;  // its row in the message's attachment table
    uint32_t nid_ = 0;
};

class Message : public MessageSource {
public:
    ~Message() override;
    // Every stored property except PR_MESSAGE_SIZE, which a writer works out
    // again (the stored value is messageSize()).
    PropertyList properties() override;
    // Recipient rows with every cell that exists, including the table's own
    // PidTagLtpRowId / PidTagLtpRowVer columns.
    std::vector<PropertyList> recipients() override;
    size_t attachmentCount() override;
    std::unique_ptr<AttachmentSource> attachment(size_t index) override;
    // The same, typed as the reader's attachment.
    std::unique_ptr<Attachment> openAttachment(size_t index);
    // The attachment table's row of attachment index (name and size as the
    // table holds them), readable when the attachment object itself is not.
    PropertyList attachmentRow(size_t index);

    uint32_t nid() const;
    int depth() const;                    // 0 for a message in a folder
    int codePage();                       // code page of its 8-bit strings
    std::string subject();                // without the stored prefix marker
    std::string messageClass();
    std::optional<std::string> internetMessageId();
    std::optional<uint32_t> messageSize();
    std::optional<uint32_t> messageFlags();

private:
    friend class PstReader;
    friend class Attachment;
    friend class AttachmentReopener;
    explicit Message(std::shared_ptr<MessageState> state);
    std::shared_ptr<MessageState> state_;
};

class PstReader {
public:
    // Opens a file read-only. Throws FormatError ("not a PST file (bad
    // magic)", "truncated: ...", ...) or IoError naming the problem.
    static std::unique_ptr<PstReader> open(const std::string& path, ReadOptions opts = {});
    // The same over bytes in memory (tests and fuzzing), or over any source of bytes.
    static std::unique_ptr<PstReader> openMemory(Bytes data, ReadOptions opts = {});
    static std::unique_ptr<PstReader> openFile(std::shared_ptr<RandomAccessFile> file, ReadOptions opts = {});
    ~PstReader();

    Format format() const;
    CryptMethod crypt() const;
    std::string displayName();            // store PR_DISPLAY_NAME, UTF-8
    PropertyList storeProperties();
    uint32_t ipmSubtreeNid() const;       // the folder holding the top-level folders
    std::optional<uint32_t> deletedItemsNid() const;
    // The folder the store designates as Junk E-mail (in the root folder's
    // PidTagAdditionalRenEntryIds, else the Inbox's), whatever its name;
    // none when the store names none, or names no folder of its own.
    std::optional<uint32_t> junkEmailNid();
    uint32_t rootFolderNid() const { return Nid::RootFolder; }

    Folder folder(uint32_t nid);          // throws if nid is not a folder of this file
    std::unique_ptr<Message> message(uint32_t nid);

    // Name-to-id map: property id 0x8000+ to its name, and back.
    std::optional<PropertyName> propertyName(uint16_t id);
    std::optional<uint16_t> propertyId(const PropertyName& name);
    // The whole map (throws FormatError when it is damaged).
    NameTable namedProperties();

    // A node with its data and subnodes as they are, or nullopt when the
    // file has none of that id. Throws FormatError when it cannot be read,
    // holds more than 16 MiB, or is a property or table context that cannot
    // be read to its last value.
    std::optional<RawNode> rawNode(uint32_t nid);
    // The table a node holds, read through as one; nullopt when the file has
    // no such node. Throws FormatError when it is no table that can be read,
    // or a value is kept outside it (in a subnode).
    std::optional<NodeTable> nodeTable(uint32_t nid);

    // Code page of 8-bit strings that carry none of their own (folder and store
    // names of ANSI files): the one the file's messages name, else the default.
    int codePage();

private:
    explicit PstReader(std::shared_ptr<StoreContext> ctx);
    std::shared_ptr<StoreContext> ctx_;
};

// PT_STRING8 bytes of the given Windows code page to UTF-16LE bytes; bytes
// that do not convert become U+FFFD.
Bytes decodeCodePage(ByteView text, int codePage);
// ANSI code page of a Windows locale id (e.g. 0x411 -> 932); 1252 when unknown.
int codePageOfLocale(uint32_t lcid);
// The text of an encoded subject without its prefix marker (U+0001 + length).
std::string stripSubjectPrefixMarker(const std::string& subject);

} // namespace pst
