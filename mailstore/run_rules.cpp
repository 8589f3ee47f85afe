#include "mailstore/run_rules.h"

#include <algorithm>
#include <exception>

#include "mailstore/mail_item.h"
#include "mailstore/store_session.h"
#include "mailstore/text_case.h"
#include "pst/messaging/property_access.h"
#include "pst/ndb/format.h"

namespace mailstore {
namespace {

struct NamedMode {
    const char* name;
    AttachmentMode mode;
};
constexpr NamedMode kModes[] = {{"remove", AttachmentMode::Remove},
                                {"remove-note", AttachmentMode::RemoveNote},
                                {"archive", AttachmentMode::Archive},
                                {"archive-backup", AttachmentMode::ArchiveBackup}};

bool exemptByFlags(bool hidden, bool contactPhoto) { return hidden || contactPhoto; }

std::string trimmedPath(const std::string& text)
{
    std::string path = TrimWhiteSpace(text);
    const size_t first = path.find_first_not_of('\\');
    if (first == std::string::npos) return {};
    path = path.substr(first, path.find_last_not_of('\\') - first + 1);
    return TrimWhiteSpace(path);
}

} // namespace

AttachmentMode AttachmentModeOf(const AttachmentModeFields& f)
{
    if (f.replaceByArchive == 1) return f.backupAttachments == 1 ? AttachmentMode::ArchiveBackup : AttachmentMode::Archive;
    return f.leaveTextNote == 1 ? AttachmentMode::RemoveNote : AttachmentMode::Remove;
}

AttachmentModeFields FieldsOf(AttachmentMode mode)
{
    return {ModeArchives(mode) ? 1 : 0, ModeBacksUp(mode) ? 1 : 0, ModeLeavesNote(mode) ? 1 : 0};
}

const char* AttachmentModeName(AttachmentMode mode)
{
    for (const NamedMode& m : kModes)
        if (m.mode == mode) return m.name;
    return "remove";
}

std::optional<AttachmentMode> AttachmentModeNamed(const std::string& name)
{
    for (const NamedMode& m : kModes)
        if (name == m.name) return m.mode;
    return std::nullopt;
}

std::string AttachmentModeNames()
{
    std::string out;
    for (const NamedMode& m : kModes) out += (out.empty() ? "" : ", ") + std::string(m.name);
    return out;
}

bool IsAttachmentExempt(MailAttachment& attachment)
{
    bool hidden = false, contactPhoto = false;
    try {
        hidden = attachment.AttachmentSkipFlag();
    } catch (const std::exception&) {
    }
    try {
        contactPhoto = attachment.BooleanField(kAttachmentHiddenFieldTag).value_or(false);
    } catch (const std::exception&) {
    }
    return exemptByFlags(hidden, contactPhoto);
}

bool IsAttachmentExempt(pst::Attachment& attachment)
{
    bool hidden = false, contactPhoto = false;
    try {
        hidden = attachment.hidden();
    } catch (const std::exception&) {
    }
    try {
        const auto props = attachment.properties();
        const pst::Property* p = pst::findProperty(props, kAttachmentHiddenFieldTag);
        contactPhoto = p && p->type() == pst::PropType::Boolean && !p->value.empty() && p->value[0] != 0;
    } catch (const std::exception&) {
    }
    return exemptByFlags(hidden, contactPhoto);
}

std::vector<std::string> SplitFolderList(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size()) {
        size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        std::string path = trimmedPath(text.substr(from, comma - from));
        if (!path.empty()) out.push_back(std::move(path));
        from = comma + 1;
    }
    return out;
}

uint64_t SmallestPartBytes()
{
    return pst::kFirstAMapOffset + pst::kIntervalSize;
}

bool SplitByNamed(const std::string& text)
{
    return ToLower(TrimWhiteSpace(text)) == kSplitByYearName;
}

int CalendarYearOf(int64_t seconds)
{
    // Days since 1970 to a civil year (the proleptic Gregorian calendar).
    int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // March = 0
    const int64_t year = yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0);
    return static_cast<int>(year);
}

PartKey PartKeyOf(const SplitRule& rule, std::optional<int64_t> itemTime)
{
    if (!rule.byYear) return {std::nullopt, true};
    if (!itemTime) return {};
    return {CalendarYearOf(*itemTime), true};
}

std::string PartNameMark(const SplitRule& rule, const PartKey& key, unsigned number)
{
    std::string mark;
    if (rule.byYear) mark = key.dated && key.year ? " " + std::to_string(*key.year) : std::string(" (no date)");
    if (number > 1) mark += " (" + std::to_string(number) + ")";
    return mark;
}

FolderRules::FolderRules(FolderExclusions exclusions, const StoreSession& source)
    : exclusions_(std::move(exclusions)), deletedItemsName_(source.folderContext.deletedItemsName)
{
    for (const std::string& p : exclusions_.paths) lowerPaths_.push_back(ToLower(trimmedPath(p)));
    if (exclusions_.deletedItems) deletedItems_ = source.DeletedItemsFolderId();
    if (exclusions_.junkEmail) junkEmail_ = source.JunkEmailFolderId();
}

LeftOutAs FolderRules::leftOut(std::optional<uint32_t> folderId, const std::string& name, const std::string& shownPath,
                               bool topLevel) const
{
    if (exclusions_.deletedItems) {
        // The store's own Deleted Items wherever it is, whatever its name, and
        // a top-level folder named "Deleted Items".
        if ((folderId && folderId == deletedItems_) || (topLevel && name == deletedItemsName_))
            return LeftOutAs::DeletedItems;
    }
    if (exclusions_.junkEmail && folderId && folderId == junkEmail_) return LeftOutAs::JunkEmail;
    if (!lowerPaths_.empty()) {
        const std::string lower = ToLower(shownPath);
        if (std::find(lowerPaths_.begin(), lowerPaths_.end(), lower) != lowerPaths_.end()) return LeftOutAs::Named;
    }
    return LeftOutAs::Kept;
}

} // namespace mailstore
