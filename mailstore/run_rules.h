#pragma once
// The rules of a run, in one place for the run, its plan, the command line,
// the desktop program and the fuzz checks: what happens to attachments,
// which attachments are never touched, and which folders are left out.
#include <cstdint>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

namespace pst {
class Attachment;
}

namespace mailstore {

class MailAttachment;
class StoreSession;

// What a run does with the attachments it treats.
enum class AttachmentMode {
    Remove,         // removed, each kept as a file in the backup folder
    RemoveNote,     // the same, and a text note naming the file takes its place
    Archive,        // replaced by a ZIP archive of itself
    ArchiveBackup,  // the same, and kept as a file in the backup folder
};

// The options record's three attachment fields.
struct AttachmentModeFields {
    int32_t replaceByArchive = 0;
    int32_t backupAttachments = 0;
    int32_t leaveTextNote = 0;
};
// The mode the three fields give. Archive mode (replaceByArchive 1) backs up
// when backupAttachments is 1; remove mode always keeps the removed
// attachments as files (the options page sets backupAttachments to 1 there,
// and nothing else removes an attachment without keeping it), with a note
// when leaveTextNote is 1.
AttachmentMode AttachmentModeOf(const AttachmentModeFields& fields);
AttachmentModeFields FieldsOf(AttachmentMode mode);
inline bool ModeArchives(AttachmentMode m) { return m == AttachmentMode::Archive || m == AttachmentMode::ArchiveBackup; }
inline bool ModeBacksUp(AttachmentMode m) { return m != AttachmentMode::Archive; }
inline bool ModeLeavesNote(AttachmentMode m) { return m == AttachmentMode::RemoveNote; }
// The names the command line and the report use: remove, remove-note,
// archive, archive-backup.
const char* AttachmentModeName(AttachmentMode mode);
std::optional<AttachmentMode> AttachmentModeNamed(const std::string& name);
// "remove, remove-note, archive, archive-backup", for messages.
std::string AttachmentModeNames();

// Attachments no mode touches: hidden ones (PR_ATTACHMENT_HIDDEN) and the
// sender's contact photo (PR_ATTACHMENT_CONTACTPHOTO). A flag that cannot be
// read counts as not set.
bool IsAttachmentExempt(MailAttachment& attachment);
bool IsAttachmentExempt(pst::Attachment& attachment);

// Which folders a run leaves out, each with everything below it.
struct FolderExclusions {
    bool deletedItems = false;  // the store's Deleted Items (and a top-level folder named "Deleted Items")
    bool junkEmail = false;     // the folder the store designates as Junk E-mail, whatever its name
    // Folders by shown path ("Inbox\Newsletters"), compared without regard
    // to letter case.
    std::vector<std::string> paths;
};
// The folder paths of a list given as one text: split at commas, each part
// trimmed of white space and of "\" at both ends; empty parts are dropped.
std::vector<std::string> SplitFolderList(const std::string& text);

// How a run splits each source's new file into parts, each a whole PST of
// its own holding the folders its items need. An item is never split.
struct SplitRule {
    uint64_t maxPartBytes = 0;  // 0: parts of any size; else a part ends before it would pass this
    bool byYear = false;        // one part (or more, with a size) per year of the items' dates
    bool active() const { return maxPartBytes != 0 || byYear; }
};
// The smallest part size a run takes: an empty PST file as the writer makes
// it (one allocation interval after the header); a part can be no smaller.
uint64_t SmallestPartBytes();
// The name --split-by takes ("year"); true when text names it.
inline constexpr const char* kSplitByYearName = "year";
bool SplitByNamed(const std::string& text);
// The part an item goes to: its calendar year (UTC) by the one date rule of
// the run (ItemTimeOf), or none for an item without a date. Without the split
// by year every item has the same key.
struct PartKey {
    std::optional<int> year;
    bool dated = false;  // false: "(no date)" (only with the split by year)
    bool operator<(const PartKey& o) const { return std::tie(dated, year) < std::tie(o.dated, o.year); }
    bool operator==(const PartKey& o) const = default;
};
PartKey PartKeyOf(const SplitRule& rule, std::optional<int64_t> itemTime);
// The UTC calendar year of a moment in seconds since 1970.
int CalendarYearOf(int64_t seconds);
// What a part's file name carries after the new file's base name: "" for the
// first part of a size split, " (2)", " (3)", ... after it; " 2019",
// " 2019 (2)", ... by year; " (no date)", " (no date) (2)", ... for items
// without a date. number: 1 for the first part of its key.
std::string PartNameMark(const SplitRule& rule, const PartKey& key, unsigned number);

enum class LeftOutAs {
    Kept,
    DeletedItems,
    JunkEmail,
    Named,  // named in FolderExclusions::paths
};

// The exclusions applied to one open source store.
class FolderRules {
public:
    FolderRules() = default;
    FolderRules(FolderExclusions exclusions, const StoreSession& source);
    // Whether the folder (its id, its own name, its shown path) is left out;
    // topLevel: it sits right below the store's top. folderId is empty for a
    // folder that could not be opened.
    LeftOutAs leftOut(std::optional<uint32_t> folderId, const std::string& name, const std::string& shownPath,
                      bool topLevel) const;

private:
    FolderExclusions exclusions_;
    std::vector<std::string> lowerPaths_;
    std::optional<uint32_t> deletedItems_, junkEmail_;
    std::string deletedItemsName_;
};

} // namespace mailstore
