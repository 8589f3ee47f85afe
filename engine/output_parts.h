#pragma once
// The parts of one source's new file when the run splits it (by size, by
// year, or a year's items by size). Each part is a whole PST of its own in
// the target folder, made when its first item comes, holding the folders
// its items need (made in the source's order, with their classes), the
// store's password, encoding, named properties and name. The walk makes its
// folders here as it would in one new file; each is made in a part only
// when an item goes into it there. Items go to the part of their key (their
// year); a part ends before an item would take it past the part size, and
// an item larger than that gets a part of its own. The backup tree stays
// the source's one, beside the parts, so every note names a file that is
// there whichever part holds it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "attachments/backup_tree.h"
#include "engine/source_summary.h"
#include "mailstore/mail_folder.h"
#include "mailstore/output_folder.h"
#include "mailstore/run_rules.h"
#include "mailstore/store_session.h"

namespace engine {

class OutputParts {
public:
    // What every part takes from its source, set before the first item.
    struct StoreLikeSource {
        uint32_t password = 0;
        const mailstore::StoreSession* source = nullptr;  // its encoding and named properties
        std::string storeName;
        std::string deletedItemsName;  // the source's Deleted Items' name, given to each part's own; "" keeps it
    };
    // What a part tells as it goes: a red line with its failure and the
    // figure of the source's summary it counts in, and a plain line.
    struct Events {
        std::function<void(Failure failure, uint64_t SourceSummary::*counter)> failure;
        std::function<void(const std::string& text)> note;
    };

    OutputParts(mailstore::SplitRule rule, attachments::NewPstPlace place,
                std::shared_ptr<const mailstore::OutputFolder> target, Events events);
    ~OutputParts();  // parts still open are given up, their hidden files removed
    OutputParts(const OutputParts&) = delete;
    OutputParts& operator=(const OutputParts&) = delete;

    void takeFromSource(StoreLikeSource settings) { settings_ = std::move(settings); }
    // Each part's own Deleted Items takes this name (the source's, which
    // may be in another language), so that the source's goes into it.
    void nameDeletedItems(const std::string& name);

    // The folders the walk makes, standing for their copies in every part:
    // the top of the store, its own Deleted Items, and one below a parent
    // (null parent: the top).
    std::shared_ptr<mailstore::MailFolder> root();
    std::shared_ptr<mailstore::MailFolder> deletedItems();
    std::shared_ptr<mailstore::MailFolder> makeFolder(mailstore::MailFolder* parent, const std::string& name,
                                                      const std::string& sourceClass);

    // Why a part can no longer be written ("" while every open part can);
    // the part it names is then lost.
    std::string writeError() const;
    // Hidden files of the open parts, to be removed at an abrupt end.
    std::vector<std::string> pendingFiles() const;
    // Finishes every part still open and puts it in place; cutShort: the
    // source did not come to its end, so each of them is named as
    // incomplete. A part whose writing fails is lost (told).
    void closeAll(bool cutShort);
    // Every part made, in order, once closed.
    const std::vector<PartSummary>& parts() const { return closed_; }
    uint64_t lost() const { return lost_; }
    uint64_t oversized() const { return oversized_; }

private:
    struct FolderNode;
    struct Part;
    class StandIn;
    friend class StandIn;

    std::shared_ptr<mailstore::MailFolder> standIn(size_t node);
    // Writes an item of the folder node into the part its key names.
    void save(size_t node, pst::MessageSource& message);
    Part& openPart(const mailstore::PartKey& key);
    // The part's copy of node and of every folder above it, made now when missing.
    std::shared_ptr<mailstore::MailFolder> folderIn(Part& part, size_t node);
    size_t foldersMissing(const Part& part, size_t node) const;
    void close(std::map<mailstore::PartKey, std::unique_ptr<Part>>::iterator it, bool incomplete);
    std::string shownPath(size_t node) const;

    const mailstore::SplitRule rule_;
    const attachments::NewPstPlace place_;
    const std::shared_ptr<const mailstore::OutputFolder> target_;
    Events events_;
    StoreLikeSource settings_;
    std::vector<FolderNode> nodes_;
    std::map<mailstore::PartKey, std::unique_ptr<Part>> open_;
    std::map<mailstore::PartKey, unsigned> nextNumber_;  // by key: the number the next part of it tries first
    std::vector<PartSummary> closed_;
    uint64_t lost_ = 0, oversized_ = 0;
    std::string createError_;
    bool namesFailureTold_ = false;  // a part could not be made: nothing more goes anywhere
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the stand-ins' items check it
};

} // namespace engine
