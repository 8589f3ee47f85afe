#pragma once
// Facts of the messaging layer that code on both sides of a file needs: the
// property tags we look at, the fixed node ids of a store, the property set
// GUIDs and the limits we apply. Constants only, so the checker may use them too.
#include <array>
#include <cstdint>

namespace pst {

// [MS-OXPROPS] property tags the library and its users need.
namespace Tag {
constexpr uint32_t DisplayName = 0x3001001F;
constexpr uint32_t Subject = 0x0037001F;
constexpr uint32_t MessageClass = 0x001A001F;
constexpr uint32_t InternetMessageId = 0x1035001F;
constexpr uint32_t InternetMessageIdString8 = 0x1035001E;
constexpr uint32_t MessageSize = 0x0E080003;
constexpr uint32_t MessageFlags = 0x0E070003;
constexpr uint32_t MessageStatus = 0x0E170003;
constexpr uint32_t HasAttachments = 0x0E1B000B;
constexpr uint32_t CreationTime = 0x30070040;
constexpr uint32_t LastModificationTime = 0x30080040;
constexpr uint32_t SearchKey = 0x300B0102;
constexpr uint32_t MessageCodepage = 0x3FFD0003;
constexpr uint32_t MessageLocaleId = 0x3FF10003;
constexpr uint32_t ContainerClass = 0x3613001F;
constexpr uint32_t ContentCount = 0x36020003;
constexpr uint32_t ContentUnreadCount = 0x36030003;
constexpr uint32_t Subfolders = 0x360A000B;
constexpr uint32_t AttachMethod = 0x37050003;
constexpr uint32_t AttachFilename = 0x3704001F;
constexpr uint32_t AttachLongFilename = 0x3707001F;
constexpr uint32_t AttachExtension = 0x3703001F;
constexpr uint32_t AttachMimeTag = 0x370E001F;
constexpr uint32_t AttachmentContactPhoto = 0x7FFF000B;
constexpr uint32_t MessageDeliveryTime = 0x0E060040;
constexpr uint32_t ClientSubmitTime = 0x00390040;
constexpr uint32_t StoreSupportMask = 0x340D0003;
constexpr uint32_t AttachDataBinary = 0x37010102;
constexpr uint32_t AttachDataObject = 0x3701000D;
constexpr uint32_t AttachSize = 0x0E200003;
constexpr uint32_t AttachmentHidden = 0x7FFE000B;
constexpr uint32_t RenderingPosition = 0x370B0003;
constexpr uint32_t IpmSubtreeEntryId = 0x35E00102;
constexpr uint32_t IpmWastebasketEntryId = 0x35E30102;
constexpr uint32_t FinderEntryId = 0x35E70102;
constexpr uint32_t RecordKey = 0x0FF90102;
constexpr uint32_t EntryId = 0x0FFF0102;
constexpr uint32_t ParentEntryId = 0x0E090102;
constexpr uint32_t StoreEntryId = 0x0FFB0102;
constexpr uint32_t StoreRecordKey = 0x0FFA0102;
constexpr uint32_t InstanceKey = 0x0FF60102;
constexpr uint32_t ObjectType = 0x0FFE0003;
constexpr uint32_t Comment = 0x3004001F;
constexpr uint32_t AssociatedContentCount = 0x36170003;
// The message store's entry ids of its special folders, and which are valid.
constexpr uint32_t ValidFolderMask = 0x35DF0003;
constexpr uint32_t IpmOutboxEntryId = 0x35E20102;
constexpr uint32_t IpmSentMailEntryId = 0x35E40102;
constexpr uint32_t ViewsEntryId = 0x35E50102;
constexpr uint32_t CommonViewsEntryId = 0x35E60102;
constexpr uint32_t ReplVersionHistory = 0x0E340102;
constexpr uint32_t ReplFlags = 0x0E380003;
constexpr uint32_t PstLrNoRestrictions = 0x6633000B;
constexpr uint32_t PstPassword = 0x67FF0003;  // CRC-32 of the store's password, 0 for none
// PidTagAdditionalRenEntryIds, on the root folder and the Inbox: entry ids
// of special folders by place; the fifth names Junk E-mail.
constexpr uint32_t AdditionalRenEntryIds = 0x36D81102;
constexpr uint32_t kAdditionalRenJunkEmail = 4;
// [MS-PST] 2.4.7 the name-to-id map's properties.
constexpr uint32_t NameidBucketCount = 0x00010003;
constexpr uint32_t NameidStreamGuid = 0x00020102;
constexpr uint32_t NameidStreamEntry = 0x00030102;
constexpr uint32_t NameidStreamString = 0x00040102;
constexpr uint32_t LtpParentNid = 0x67F10003;
constexpr uint32_t LtpRowId = 0x67F20003;
constexpr uint32_t LtpRowVer = 0x67F30003;
} // namespace Tag

// The property id of a tag (its upper 16 bits).
constexpr uint16_t propertyIdOf(uint32_t tag) { return static_cast<uint16_t>(tag >> 16); }

// Bits of PidTagMessageFlags.
namespace MessageFlag {
constexpr uint32_t Read = 0x01;
constexpr uint32_t HasAttach = 0x10;
constexpr uint32_t Associated = 0x40;
} // namespace MessageFlag

namespace AttachMethod {
constexpr uint32_t None = 0, ByValue = 1, ByReference = 2, ByRefResolve = 3, ByRefOnly = 4,
                   EmbeddedMessage = 5, Ole = 6, ByWebReference = 7;
} // namespace AttachMethod

// [MS-PST] 2.4.1 Special internal NIDs and the folders every store has.
namespace Nid {
constexpr uint32_t MessageStore = 0x21;
constexpr uint32_t NameToIdMap = 0x61;
constexpr uint32_t RootFolder = 0x122;
constexpr uint32_t SearchManagementQueue = 0x1E1;
constexpr uint32_t SearchActivityList = 0x201;
constexpr uint32_t SearchDomainObject = 0x261;
// Templates of a folder's tables, as a new store has them empty.
constexpr uint32_t HierarchyTableTemplate = 0x60D;
constexpr uint32_t ContentsTableTemplate = 0x60E;
constexpr uint32_t AssocContentsTableTemplate = 0x60F;
constexpr uint32_t SearchContentsTableTemplate = 0x610;
constexpr uint32_t ReceiveFolderTable = 0x62B;
constexpr uint32_t OutgoingQueueTable = 0x64C;
// A message keeps its recipient and attachment tables in subnodes of these ids.
constexpr uint32_t AttachmentTableTemplate = 0x671;
constexpr uint32_t RecipientTableTemplate = 0x692;
constexpr uint32_t ChangeHistoryTable = 0x6B6;
constexpr uint32_t TombstoneTable = 0x6D7;
constexpr uint32_t TombstoneDateTable = 0x6F8;
constexpr uint32_t SpamSearchFolder = 0x2223;
constexpr uint32_t IpmSubtree = 0x8022;
constexpr uint32_t SearchRoot = 0x8042;
constexpr uint32_t DeletedItems = 0x8062;
constexpr uint32_t CommonViews = 0x8082;
} // namespace Nid

// [MS-OXPROPS] 1.3.2 property sets, as stored (Data1..3 little-endian).
constexpr std::array<uint8_t, 16> kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::array<uint8_t, 16> kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Embedded messages nested deeper than this are refused, when reading, when
// writing and when checking.
constexpr int kMaxEmbeddingDepth = 32;

} // namespace pst
