#include "engine/restored_item.h"

#include <algorithm>
#include <variant>

#include "attachments/attachment_selection.h"
#include "attachments/zip_reader.h"
#include "engine/file_digest.h"
#include "engine/restored_content.h"
#include "mailstore/error_text.h"
#include "mailstore/mail_item.h"
#include "mailstore/restore_record.h"
#include "mailstore/sha256_digest.h"
#include "pst/io/file_access.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"

namespace engine {
namespace {

class RestoredMessage : public pst::MessageSource {
public:
    // One attachment of the restored item: the smaller item's, by index, or one put back.
    using Slot = std::variant<size_t, std::shared_ptr<RestoredAttachment>>;
    RestoredMessage(pst::Message& item, std::vector<Slot> slots) : item_(item), slots_(std::move(slots)) {}

    pst::PropertyList properties() override
    {
        pst::PropertyList props = item_.properties();
        std::erase_if(props, [](const pst::Property& p) { return mailstore::IsRestoreRecord(p); });
        return props;
    }
    std::vector<pst::PropertyList> recipients() override { return item_.recipients(); }
    size_t attachmentCount() override { return slots_.size(); }
    std::unique_ptr<pst::AttachmentSource> attachment(size_t index) override
    {
        const Slot& slot = slots_.at(index);
        if (const size_t* kept = std::get_if<size_t>(&slot)) return item_.attachment(*kept);
        return std::get<std::shared_ptr<RestoredAttachment>>(slot)->open();
    }

private:
    pst::Message& item_;
    std::vector<Slot> slots_;
};

std::string NameOf(const pst::PropertyList& properties, size_t position)
{
    for (uint32_t tag : {pst::Tag::DisplayName, pst::Tag::AttachLongFilename, pst::Tag::AttachFilename})
        if (const pst::Property* p = pst::findProperty(properties, tag))
            if (p->type() == pst::PropType::Unicode) return pst::utf16ToUtf8(p->value);
    return "attachment " + std::to_string(position + 1);
}

// The name its type is taken from, as the run took it.
std::string TypeNameOf(const pst::PropertyList& properties)
{
    for (uint32_t tag : {pst::Tag::AttachLongFilename, pst::Tag::AttachFilename, pst::Tag::DisplayName})
        if (const pst::Property* p = pst::findProperty(properties, tag))
            if (p->type() == pst::PropType::Unicode && !p->value.empty()) return pst::utf16ToUtf8(p->value);
    return {};
}

bool Selected(const RestoreSettings& settings, const pst::PropertyList& properties, uint64_t size, bool message,
              std::optional<int64_t> itemTime)
{
    if (!settings.filter.active()) return true;
    attachments::AttachmentFacts facts;
    facts.size = size;
    facts.itemTime = itemTime;
    facts.type = message ? std::string("msg") : attachments::TypeOfName(TypeNameOf(properties));
    return attachments::Selects(settings.filter, facts);
}

// What goes back for a record's entry, or why it cannot.
std::variant<std::shared_ptr<RestoredAttachment>, std::string> PutBack(const mailstore::RestoreEntry& entry,
                                                                       const RestoreSettings& settings,
                                                                       pst::Message& item)
{
    std::string why;
    std::shared_ptr<pst::ByteSource> content;
    if (entry.place == mailstore::RestoreEntry::Place::ArchiveEntry) {
        if (entry.replacement < 0 || static_cast<size_t>(entry.replacement) >= item.attachmentCount())
            return std::string("its archive is no longer in the message");
        content = ArchiveEntryContent(item, static_cast<size_t>(entry.replacement), entry, settings.archivePassword, why);
    } else {
        content = BackupFileContent(BackupFileOf(entry.backupPath, settings), entry, why);
    }
    if (!content) return why;
    auto restored = RestoredAttachmentOf(entry.properties, std::move(content), entry.savedAsMessageFile, why);
    if (!restored) return why;
    return restored;
}

// The rendering position a note was given: the number of the item's own
// attachments before the one it stands for (notes go after them all).
size_t NotePlace(const pst::PropertyList& noteProperties)
{
    const pst::Property* p = pst::findProperty(noteProperties, pst::Tag::RenderingPosition);
    if (!p || p->value.size() != 4) return SIZE_MAX;
    const uint32_t v = pst::readU32(p->value, 0);
    return v == 0xFFFFFFFF ? SIZE_MAX : v;
}

// The text notes of an item from before restore records: each is put back
// from the backup it names, after the item's own attachments that came
// before it; false when there were none to put back.
bool RestoreByNotes(pst::Message& item, const RestoreSettings& settings, RestoreCounts& counts,
                    const RestoreRefused& refused, std::vector<RestoredMessage::Slot>& slots,
                    std::optional<int64_t> itemTime)
{
    struct Placed {
        RestoredMessage::Slot slot;
        bool own = true;      // one of the item's own attachments (no note put back)
        bool putBack = false;
    };
    std::vector<Placed> placed;
    std::vector<std::pair<size_t, std::shared_ptr<RestoredAttachment>>> fromNotes;
    const size_t count = item.attachmentCount();
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<pst::Attachment> attachment;
        std::optional<std::string> path;
        try {
            attachment = item.openAttachment(i);
            path = NotedBackupPath(*attachment);
        } catch (const std::exception&) {
            // Not a note this can read: it stays as it is.
        }
        if (!path) {
            placed.push_back({i});
            continue;
        }
        const pst::PropertyList noteProperties = attachment->properties();
        const std::string name = NameOf(noteProperties, i);
        std::string why;
        const std::string file = NotedBackupFile(*path, settings);
        auto content = NotedBackupContent(file, why);
        const bool message = file.size() >= 4 && std::equal(file.end() - 4, file.end(), ".msg");
        pst::PropertyList properties = NotedAttachmentProperties(noteProperties, name);
        if (content && !Selected(settings, properties, content->size(), message, itemTime)) {
            ++counts.leftByFilter;
            placed.push_back({i, false});
            continue;
        }
        std::shared_ptr<RestoredAttachment> restored;
        if (content) restored = RestoredAttachmentOf(std::move(properties), std::move(content), message, why);
        if (!restored) {
            refused(name, why);
            ++counts.notRestored;
            placed.push_back({i, false});
            continue;
        }
        fromNotes.emplace_back(NotePlace(noteProperties), std::move(restored));
        ++counts.restored;
        ++counts.byNotes;
    }
    if (fromNotes.empty()) return false;
    for (auto& [place, restored] : fromNotes) {
        // After `place` of the item's own attachments and those put back there before it.
        size_t at = 0;
        for (size_t own = 0; at < placed.size(); ++at) {
            if (own == place && !placed[at].putBack) break;
            if (placed[at].own && !placed[at].putBack) ++own;
        }
        placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(at), {std::move(restored), false, true});
    }
    for (Placed& p : placed) slots.push_back(std::move(p.slot));
    return true;
}

} // namespace

std::unique_ptr<pst::MessageSource> RestoredItem(pst::Message& item, const RestoreSettings& settings,
                                                 RestoreCounts& counts, const RestoreRefused& refused)
{
    const pst::PropertyList itemProperties = item.properties();
    const auto entries = mailstore::FindRestoreRecord(itemProperties);
    const std::optional<int64_t> itemTime =
        settings.filter.olderThan ? mailstore::ItemTimeOf(itemProperties) : std::nullopt;
    if (!entries) {
        std::vector<RestoredMessage::Slot> slots;
        if (!RestoreByNotes(item, settings, counts, refused, slots, itemTime)) return nullptr;
        return std::make_unique<RestoredMessage>(item, std::move(slots));
    }
    counts.recorded = true;
    const size_t count = item.attachmentCount();
    std::vector<bool> replaced(count, false);
    std::vector<std::pair<uint32_t, std::shared_ptr<RestoredAttachment>>> putBack;
    for (const mailstore::RestoreEntry& entry : *entries) {
        if (!Selected(settings, entry.properties, entry.size, entry.savedAsMessageFile, itemTime)) {
            ++counts.leftByFilter;
            continue;
        }
        auto outcome = PutBack(entry, settings, item);
        if (std::string* why = std::get_if<std::string>(&outcome)) {
            refused(NameOf(entry.properties, entry.sourcePosition), *why);
            ++counts.notRestored;
            continue;
        }
        if (entry.replacement >= 0 && static_cast<size_t>(entry.replacement) < count)
            replaced[static_cast<size_t>(entry.replacement)] = true;
        putBack.emplace_back(entry.sourcePosition, std::move(std::get<std::shared_ptr<RestoredAttachment>>(outcome)));
        ++counts.restored;
    }
    std::vector<RestoredMessage::Slot> slots;
    for (size_t i = 0; i < count; ++i)
        if (!replaced[i]) slots.emplace_back(i);
    // Kept attachments are in their old order, so each one put back goes in
    // at its old place once those before it are there. An entry left out
    // keeps its note or archive where it is.
    std::stable_sort(putBack.begin(), putBack.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [position, restored] : putBack) {
        const size_t at = std::min<size_t>(position, slots.size());
        slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(restored));
    }
    // The record goes even when nothing else changes.
    return std::make_unique<RestoredMessage>(item, std::move(slots));
}

} // namespace engine
