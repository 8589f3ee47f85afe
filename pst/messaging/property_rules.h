#pragma once
// What becomes of a source's property in a file we write: copied as it is,
// set by the writer from what it writes, a table's own column, or a value
// that means something only inside the source store. The one list of the
// properties that are not copied as they are; the PST writer (messages,
// attachments, recipients, folders, the store, table columns), the message
// file writer, the reader and the size estimate all ask it.
#include <cstdint>
#include <span>

#include "pst/messaging/tags.h"

namespace pst {

enum class PropertyRule : uint8_t {
    AsIs,             // copied as it is
    Computed,         // set by the writer from what it writes, on the objects named
    TableOnly,        // a table's own column (row id, row version, parent), never an object's value
    SourceStoreOnly,  // an id or key of the source store, meaningless in another file
};

// The objects a file we write holds, as bits, so that a rule names several.
namespace Written {
enum : uint8_t {
    Message = 1 << 0, Attachment = 1 << 1, Recipient = 1 << 2, Folder = 1 << 3, Store = 1 << 4,
    TableColumn = 1 << 5,  // a column of a contents or hierarchy table we lay out
    MessageFile = 1 << 6,  // a message saved as a file of its own
    ObjectsOfAPst = Message | Attachment | Recipient | Folder,
};
} // namespace Written

struct PropertyRuleEntry {
    uint32_t tag;        // matched by its id, whatever the type
    PropertyRule rule;
    uint8_t notCopiedTo; // the Written objects where the source's value is not kept
    // Left out of a message's properties by the reader already: it describes
    // the stored object, which whoever writes the message makes anew.
    bool leftOutOnRead = false;
};

// Every property that is not copied as it is everywhere. A property id not
// named here is copied as it is to every object.
inline constexpr PropertyRuleEntry kPropertyRules[] = {
    {Tag::LtpParentNid, PropertyRule::TableOnly, Written::ObjectsOfAPst},
    {Tag::LtpRowId, PropertyRule::TableOnly, Written::ObjectsOfAPst | Written::TableColumn | Written::MessageFile},
    {Tag::LtpRowVer, PropertyRule::TableOnly, Written::ObjectsOfAPst | Written::TableColumn | Written::MessageFile},
    // The message writer: the data bytes it wrote and whether it wrote attachments.
    {Tag::MessageSize, PropertyRule::Computed, Written::Message, true},
    {Tag::HasAttachments, PropertyRule::Computed, Written::Message},
    // The attachment writer: every value's bytes, its own included.
    {Tag::AttachSize, PropertyRule::Computed, Written::Attachment},
    // The folder writer: its rows and subfolders.
    {Tag::ContentCount, PropertyRule::Computed, Written::Folder},
    {Tag::ContentUnreadCount, PropertyRule::Computed, Written::Folder},
    {Tag::Subfolders, PropertyRule::Computed, Written::Folder},
    {Tag::AssociatedContentCount, PropertyRule::Computed, Written::Folder},
    // The store writer: its identity, name and special folders' entry ids.
    {Tag::RecordKey, PropertyRule::Computed, Written::Store},
    {Tag::DisplayName, PropertyRule::Computed, Written::Store},
    {Tag::ValidFolderMask, PropertyRule::Computed, Written::Store},
    {Tag::IpmSubtreeEntryId, PropertyRule::Computed, Written::Store},
    {Tag::IpmWastebasketEntryId, PropertyRule::Computed, Written::Store},
    {Tag::CommonViewsEntryId, PropertyRule::Computed, Written::Store},
    {Tag::FinderEntryId, PropertyRule::Computed, Written::Store},
    {Tag::ReplVersionHistory, PropertyRule::Computed, Written::Store},
    {Tag::ObjectType, PropertyRule::Computed, Written::Store},
    // The message file writer: the file states what it supports.
    {Tag::StoreSupportMask, PropertyRule::Computed, Written::MessageFile},
    // Ids and keys within the source store.
    {Tag::EntryId, PropertyRule::SourceStoreOnly, Written::Folder | Written::Store | Written::MessageFile},
    {Tag::ParentEntryId, PropertyRule::SourceStoreOnly, Written::Folder | Written::MessageFile},
    {Tag::StoreEntryId, PropertyRule::SourceStoreOnly, Written::MessageFile},
    {Tag::StoreRecordKey, PropertyRule::SourceStoreOnly, Written::MessageFile},
    {Tag::InstanceKey, PropertyRule::SourceStoreOnly, Written::MessageFile},
};

// What the message writer sets on every message: from what it wrote, or,
// where the source has none, a default (a class of "IPM.Note", the time of
// writing, a new search key) of this many bytes. The size estimate counts them.
struct WriterSetProperty {
    uint32_t tag;
    uint8_t defaultBytes;
};
inline constexpr WriterSetProperty kSetOnEveryMessage[] = {
    {Tag::MessageSize, 4},   {Tag::MessageFlags, 4},  {Tag::HasAttachments, 1},        {Tag::MessageStatus, 4},
    {Tag::MessageClass, 16}, {Tag::CreationTime, 8},  {Tag::LastModificationTime, 8}, {Tag::SearchKey, 16},
};

// The rule of a property id for this kind of object (AsIs when it keeps the source's value).
constexpr PropertyRule ruleFor(uint16_t id, uint8_t written)
{
    for (const PropertyRuleEntry& e : kPropertyRules)
        if (propertyIdOf(e.tag) == id && (e.notCopiedTo & written)) return e.rule;
    return PropertyRule::AsIs;
}

// Whether the source's value of this id is written to this kind of object.
constexpr bool copiedAsIs(uint16_t id, uint8_t written) { return ruleFor(id, written) == PropertyRule::AsIs; }

// Whether the reader leaves this property out of a message's properties.
constexpr bool leftOutOnRead(uint32_t tag)
{
    for (const PropertyRuleEntry& e : kPropertyRules)
        if (e.leftOutOnRead && e.tag == tag) return true;
    return false;
}

} // namespace pst
