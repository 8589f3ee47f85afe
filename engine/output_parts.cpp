#include "engine/output_parts.h"

#include <filesystem>
#include <limits>
#include <stdexcept>

#include "engine/part_size_gauge.h"
#include "engine/run_leftovers.h"
#include "engine/summary_text.h"
#include "mailstore/error_text.h"
#include "mailstore/folder_class.h"
#include "pst/io/utf8.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"

namespace engine {
namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr unsigned kNameAttempts = 10000;

uint64_t fileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

std::string subjectOf(const pst::PropertyList& props)
{
    const pst::Property* p = pst::findProperty(props, pst::Tag::Subject);
    if (!p || p->type() != pst::PropType::Unicode) return {};
    std::string subject = pst::utf16ToUtf8(pst::propertyBytes(*p));
    // A subject may start with the length of its prefix ("\x01\x05RE: ...").
    if (subject.size() >= 2 && subject[0] == '\x01') subject.erase(0, 2);
    return subject;
}

} // namespace

struct OutputParts::FolderNode {
    enum class Kind { Top, DeletedItems, Made };
    Kind kind = Kind::Made;
    size_t parent = kNone;
    std::string name;
    std::string folderClass;
};

struct OutputParts::Part {
    Part(pst::NameTable names) : gauge(std::move(names)) {}
    mailstore::PartKey key;
    unsigned number = 1;
    std::string mark;
    mailstore::StoreSession session{mailstore::StoreSession::Role::Destination};
    std::string pendingFile;
    // By folder node: its copy in this part, and its number in the gauge.
    std::vector<std::shared_ptr<mailstore::MailFolder>> made;
    std::vector<size_t> gaugeFolder;
    PartSizeGauge gauge;
    uint64_t items = 0;
    bool oversized = false;
};

// A folder of the walk: its items go, one by one, to their part.
class OutputParts::StandIn : public mailstore::MailFolder {
public:
    StandIn(OutputParts& parts, size_t node, std::weak_ptr<int> alive)
        : parts_(parts), node_(node), alive_(std::move(alive))
    {
    }
    uint32_t FolderId() const override { return static_cast<uint32_t>(node_); }
    std::string FolderName() override { return parts_.nodes_.at(node_).name; }
    std::string FolderClass() override { return parts_.nodes_.at(node_).folderClass; }
    int32_t SubfolderCount() override { return 0; }
    std::shared_ptr<MailFolder> Subfolder(int32_t) override
    {
        throw std::logic_error("the folders of a split new file are not read back");
    }
    std::shared_ptr<MailFolder> FoldersAdd(const std::string& name, const std::string& folderClass) override
    {
        return parts_.makeFolder(this, name, folderClass);
    }
    int32_t ItemCount() override { return 0; }
    std::unique_ptr<mailstore::MailItem> Item(int32_t) override
    {
        throw std::logic_error("items of the new store are not read back");
    }
    std::unique_ptr<mailstore::ItemCopy> ItemsAdd() override
    {
        return std::make_unique<mailstore::ItemCopy>(
            [parts = &parts_, node = node_, alive = alive_](pst::MessageSource& message) {
                if (alive.expired()) throw std::logic_error("the new files of this source are closed");
                parts->save(node, message);
            });
    }

private:
    OutputParts& parts_;
    size_t node_;
    std::weak_ptr<int> alive_;
};

OutputParts::OutputParts(mailstore::SplitRule rule, attachments::NewPstPlace place,
                         std::shared_ptr<const mailstore::OutputFolder> target, Events events)
    : rule_(rule), place_(std::move(place)), target_(std::move(target)), events_(std::move(events))
{
    nodes_.push_back({FolderNode::Kind::Top, kNone, {}, "IPF.Note"});
    nodes_.push_back({FolderNode::Kind::DeletedItems, 0, "Deleted Items", "IPF.Note"});
}

OutputParts::~OutputParts()
{
    alive_.reset();
    for (auto& [key, part] : open_) UnregisterLeftover(part->pendingFile);
    // The sessions give their unfinished files up as they go.
}

std::shared_ptr<mailstore::MailFolder> OutputParts::standIn(size_t node)
{
    return std::make_shared<StandIn>(*this, node, alive_);
}

std::shared_ptr<mailstore::MailFolder> OutputParts::root() { return standIn(0); }
std::shared_ptr<mailstore::MailFolder> OutputParts::deletedItems() { return standIn(1); }

std::shared_ptr<mailstore::MailFolder> OutputParts::makeFolder(mailstore::MailFolder* parent, const std::string& name,
                                                               const std::string& sourceClass)
{
    const size_t parentNode = parent ? parent->FolderId() : 0;
    if (parentNode >= nodes_.size()) throw std::logic_error("no such folder in the split new file");
    nodes_.push_back({FolderNode::Kind::Made, parentNode, name, mailstore::NormalizeFolderClass(sourceClass)});
    return standIn(nodes_.size() - 1);
}

void OutputParts::nameDeletedItems(const std::string& name)
{
    settings_.deletedItemsName = name;
    nodes_[1].name = name;
}

std::string OutputParts::shownPath(size_t node) const
{
    std::string path;
    for (size_t n = node; n != kNone && nodes_[n].kind != FolderNode::Kind::Top; n = nodes_[n].parent)
        path = path.empty() ? nodes_[n].name : nodes_[n].name + "\\" + path;
    return path;
}

std::string OutputParts::writeError() const
{
    if (!createError_.empty()) return createError_;
    for (const auto& [key, part] : open_) {
        std::string error = part->session.NewFileWriteError();
        if (!error.empty()) return error;
    }
    return {};
}

std::vector<std::string> OutputParts::pendingFiles() const
{
    std::vector<std::string> files;
    for (const auto& [key, part] : open_)
        if (!part->pendingFile.empty()) files.push_back(part->pendingFile);
    return files;
}

OutputParts::Part& OutputParts::openPart(const mailstore::PartKey& key)
{
    if (auto it = open_.find(key); it != open_.end()) return *it->second;
    if (!createError_.empty()) throw std::runtime_error(createError_);
    pst::NameTable names;
    try {
        if (settings_.source) names = settings_.source->NamedPropertyTable();
    } catch (const std::exception&) {
        // Told when the part follows its source; the gauge goes without them.
    }
    auto part = std::make_unique<Part>(std::move(names));
    part->key = key;
    unsigned& next = nextNumber_.try_emplace(key, 1).first->second;
    // A name taken in the target (by another run, or a file left there) is
    // passed over for the next number; nothing is ever replaced.
    for (unsigned attempts = 0; target_->Has(place_.partFileName(mailstore::PartNameMark(rule_, key, next))); ++next)
        if (++attempts == kNameAttempts) throw std::runtime_error("no free name for a part in " + target_->path());
    part->number = next++;
    part->mark = mailstore::PartNameMark(rule_, key, part->number);
    Part* raw = part.get();
    // Taken between now and when it is put in place: the part takes the next number.
    auto nextWhenTaken = [this, raw]() -> std::string {
        unsigned& n = nextNumber_[raw->key];
        for (unsigned attempts = 0; attempts < kNameAttempts; ++attempts) {
            const std::string mark = mailstore::PartNameMark(rule_, raw->key, n++);
            const std::string name = place_.partFileName(mark);
            if (target_->Has(name)) continue;
            raw->mark = mark;
            return target_->PathOf(name);
        }
        return {};
    };
    const std::string path = target_->PathOf(place_.partFileName(part->mark));
    std::string error;
    if (!part->session.OpenStore(path, error, nextWhenTaken, target_.get())) {
        createError_ = "The new PST file " + path + " could not be created: " +
                       (error.empty() ? std::string("unknown reason") : error);
        throw std::runtime_error(createError_);
    }
    part->pendingFile = part->session.PendingFilePath();
    RegisterLeftover(part->pendingFile);
    part->session.KeepStorePassword(settings_.password);
    try {
        if (settings_.source) part->session.FollowSource(*settings_.source);
    } catch (const std::exception& e) {
        if (!namesFailureTold_)
            events_.failure({.what = Failure::kReadNamedProperties, .why = mailstore::ErrorText(e),
                             .file = settings_.source->storePath},
                            &SourceSummary::foldersFailed);
        namesFailureTold_ = true;
    }
    if (!settings_.storeName.empty()) part->session.KeepStoreName(settings_.storeName + part->mark);
    const std::string& wastebasket = settings_.deletedItemsName;
    if (!wastebasket.empty() && !part->session.NameDeletedItems(wastebasket, error))
        events_.failure({.folderPath = wastebasket, .what = Failure::kNameDeletedItems, .why = error, .file = path},
                        &SourceSummary::foldersFailed);
    return *open_.emplace(key, std::move(part)).first->second;
}

size_t OutputParts::foldersMissing(const Part& part, size_t node) const
{
    size_t missing = 0;
    for (size_t n = node; n != kNone; n = nodes_[n].parent)
        if (n >= part.made.size() || !part.made[n]) ++missing;
    return missing;
}

std::shared_ptr<mailstore::MailFolder> OutputParts::folderIn(Part& part, size_t node)
{
    if (part.made.size() < nodes_.size()) {
        part.made.resize(nodes_.size());
        part.gaugeFolder.resize(nodes_.size(), kNone);
    }
    if (part.made[node]) return part.made[node];
    const FolderNode& f = nodes_[node];
    std::shared_ptr<mailstore::MailFolder> parent = f.parent == kNone ? nullptr : folderIn(part, f.parent);
    std::shared_ptr<mailstore::MailFolder> made;
    std::string error;
    switch (f.kind) {
    case FolderNode::Kind::Top:
        made = part.session.RootFolder();
        break;
    case FolderNode::Kind::DeletedItems:
        made = part.session.DeletedItemsFolder();
        break;
    case FolderNode::Kind::Made:
        made = part.session.MakeFolder(parent.get(), f.name, f.folderClass, error);
        break;
    }
    if (!made)
        throw std::runtime_error("folder " + shownPath(node) + " could not be made in the new PST file " +
                                 part.session.storePath + (error.empty() ? std::string() : ": " + error));
    part.made[node] = made;
    part.gaugeFolder[node] = part.gauge.addFolder();
    return made;
}

void OutputParts::save(size_t node, pst::MessageSource& message)
{
    const pst::PropertyList props = message.properties();
    const mailstore::PartKey key = mailstore::PartKeyOf(rule_, mailstore::ItemTimeOf(props));
    Part* part = &openPart(key);
    RowCells row;
    bool oversized = false;
    if (rule_.maxPartBytes != 0) {
        auto finishedSize = [&](Part& p) {
            const size_t folder = node < p.gaugeFolder.size() ? p.gaugeFolder[node] : kNone;
            return p.gauge.sizeWith(p.session.WrittenSoFar(), &message, folder, foldersMissing(p, node), &row);
        };
        uint64_t size = finishedSize(*part);
        if (size > rule_.maxPartBytes && part->items > 0) {
            const size_t closedBefore = closed_.size();
            close(open_.find(key), false);
            if (closed_.size() > closedBefore)
                events_.note("The new PST file " + closed_.back().path + " is full (" +
                             text::FormatSize(closed_.back().size) + " of " + text::FormatSize(rule_.maxPartBytes) +
                             "): the items that follow go into the next part.");
            part = &openPart(key);
            size = finishedSize(*part);
        }
        oversized = size > rule_.maxPartBytes;
    }
    auto folder = folderIn(*part, node);
    mailstore::WriteIntoNewFolder(*folder, message);
    ++part->items;
    part->gauge.itemAdded(row, part->gaugeFolder[node]);
    if (!oversized) return;
    // Alone in its part, which ends with it: the next item starts another.
    part->oversized = true;
    ++oversized_;
    const std::string subject = subjectOf(props);
    const std::string shown = shownPath(node);
    const size_t closedBefore = closed_.size();
    close(open_.find(key), false);
    const PartSummary* alone = closed_.size() > closedBefore ? &closed_.back() : nullptr;
    const std::string why = "it is larger than the part size (" + text::FormatSize(rule_.maxPartBytes) +
                            "), so it is alone in " +
                            (alone ? alone->path + " (" + text::FormatSize(alone->size) + ")"
                                   : std::string("a part of its own"));
    events_.failure({.folderPath = shown, .itemSubject = subject, .what = Failure::kItemLargerThanPart, .why = why},
                    &SourceSummary::itemsLargerThanPart);
}

void OutputParts::close(std::map<mailstore::PartKey, std::unique_ptr<Part>>::iterator it, bool incomplete)
{
    if (it == open_.end()) return;
    std::unique_ptr<Part> part = std::move(it->second);
    open_.erase(it);
    // Opened for an item that could then not be written: no file of nothing
    // is left (the session gives it up unfinished).
    if (part->items == 0) {
        const std::string pending = part->pendingFile;
        part.reset();
        UnregisterLeftover(pending);
        return;
    }
    const std::string intended = part->session.storePath;
    if (incomplete) {
        // A part cut short says so in its name, as a whole new file would.
        auto attempt = std::make_shared<unsigned>(0);
        auto name = [this, mark = part->mark](unsigned n) {
            return target_->PathOf(place_.partFileName(
                mark + (n == 0 ? std::string(" (incomplete)") : " (incomplete " + std::to_string(n + 1) + ")")));
        };
        part->session.PlaceNewFileUnder(name(0), [name, attempt]() {
            return ++*attempt < kNameAttempts ? name(*attempt) : std::string();
        });
    }
    std::string error;
    const bool closed = part->session.Close(error);
    UnregisterLeftover(part->pendingFile);
    if (!closed) {
        ++lost_;
        events_.failure({.what = Failure::kWriteNewFile, .why = error, .file = intended}, &SourceSummary::partsLost);
        return;
    }
    PartSummary summary;
    summary.path = part->session.storePath;
    summary.mark = part->mark;
    summary.items = part->items;
    summary.size = fileSize(summary.path);
    summary.complete = !incomplete;
    summary.oversized = part->oversized;
    if (!incomplete && summary.path != intended)
        events_.note("The new PST file is " + summary.path + ": " + intended + " was taken meanwhile.");
    closed_.push_back(std::move(summary));
}

void OutputParts::closeAll(bool cutShort)
{
    while (!open_.empty()) close(open_.begin(), cutShort);
}

} // namespace engine
