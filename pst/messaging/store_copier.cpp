#include "pst/messaging/store_copier.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "pst/io/error.h"
#include "pst/messaging/pst_writer.h"
#include "pst/messaging/tags.h"

namespace pst {
namespace {

// Internal nodes (type 0x01) are looked for below this index; the ids
// Outlook gives them stay far below it.
constexpr uint32_t kInternalNodeIndexes = 0x400;

uint8_t nidType(uint32_t nid) { return static_cast<uint8_t>(nid & 0x1F); }

const Property* find(const PropertyList& props, uint16_t id)
{
    for (const Property& p : props)
        if (p.id() == id && !p.stream) return &p;
    return nullptr;
}

// The folder of the store's entry-id property `id`, when it names one of
// this store's objects.
std::optional<uint32_t> storeEntryNid(const PropertyList& store, uint16_t id, const Bytes& recordKey)
{
    const Property* p = find(store, id);
    if (!p || p->type() != PropType::Binary || p->value.size() != 24) return std::nullopt;
    if (!recordKey.empty() && !std::equal(recordKey.begin(), recordKey.end(), p->value.begin() + 4))
        return std::nullopt;
    return readU32(p->value, 20);
}

// Folders of the source: their parents and children, in hierarchy order.
struct SourceTree {
    std::map<uint32_t, uint32_t> parent;
    std::set<uint32_t> folderIndexes;  // of normal folders, for picking unused ids
};

class WholeStoreCopy {
public:
    WholeStoreCopy(PstReader& source, const StoreCopyOptions& options) : source_(source), options_(options) {}

    StoreCopyResult run(const std::string& targetPath)
    {
        storeProps_ = source_.storeProperties();
        if (const Property* key = find(storeProps_, propertyIdOf(Tag::RecordKey)); key && key->value.size() == 16) sourceKey_ = key->value;
        if (options_.keepStoreId && sourceKey_.empty())
            throw FormatError(ErrorCode::Missing, "the source store has no record key to keep", ErrorPlace::node(Nid::MessageStore));

        survey(Nid::RootFolder);

        WriterOptions wo;
        wo.crypt = EncodingForCopyOf(source_.crypt());
        wo.displayName = source_.displayName();
        wo.skeleton = skeletonFor();
        if (options_.keepStoreId) {
            std::array<uint8_t, 16> key{};
            std::copy(sourceKey_.begin(), sourceKey_.end(), key.begin());
            wo.recordKey = key;
        }
        auto writer = PstWriter::create(targetPath, wo);
        if (options_.onHiddenFile) options_.onHiddenFile(writer->temporaryPath());
        writer_ = writer.get();
        newKey_.assign(writer_->recordKey().begin(), writer_->recordKey().end());
        try {
            writer_->keepNamedProperties(source_.namedProperties());
        } catch (const FormatError& e) {
            problem("name-to-id map", e);
        }
        for (uint32_t nid : highestSourceId_)
            if (nid != 0) writer_->reserveNodeIdsUpTo(nid);

        copyFolderContents(Nid::RootFolder, Nid::RootFolder, "");
        writer_->setStoreProperties(withEntryIdsForCopy(storeProps_));
        // Folder properties name other folders (special folders' entry ids):
        // written once every folder's id in the copy is known.
        for (auto& [target, props] : folderProps_) writer_->setFolderProperties(target, withEntryIdsForCopy(props));
        copySearchLists();
        copyInternalNodes();
        writer_->finish();
        result_.renumbered = writer_->renumberedNodes();
        return result_;
    }

private:
    // Walks the source's folders once for their places and every id in use.
    void survey(uint32_t nid)
    {
        std::vector<std::pair<uint32_t, uint32_t>> stack{{nid, nid}};
        while (!stack.empty()) {
            auto [folderNid, parentNid] = stack.back();
            stack.pop_back();
            if (tree_.parent.count(folderNid)) continue;  // a loop in a damaged file
            tree_.parent[folderNid] = parentNid;
            noteSourceId(folderNid);
            if (nidType(folderNid) == 0x02) tree_.folderIndexes.insert(folderNid >> 5);
            if (nidType(folderNid) != 0x02) continue;
            try {
                Folder f = source_.folder(folderNid);
                for (uint32_t m : f.messageNids()) noteSourceId(m);
                for (uint32_t m : f.associatedMessageNids()) noteSourceId(m);
                auto children = f.subfolderNids();
                for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, folderNid});
            } catch (const IoError&) {
                throw;
            } catch (const std::exception&) {
                // Reported when the copy reaches this folder.
            }
        }
    }

    // Only the highest id of each type matters to the writer (ids up to it stay
    // free for the source's objects), so memory does not grow with the items.
    void noteSourceId(uint32_t nid)
    {
        uint32_t& highest = highestSourceId_[nid & 0x1F];
        highest = std::max(highest, nid);
    }

    void noteCopy(uint32_t sourceNid, uint32_t copiedNid)
    {
        if (copiedNid != sourceNid) renumbered_[sourceNid] = copiedNid;
    }

    // The source's own folders for the IPM subtree, Deleted Items, search
    // root and common views become the new file's; a role the source lacks
    // gets an id no source folder uses (every file Outlook makes has the
    // first three), but a source without a common views folder or spam
    // search folder gets none.
    SkeletonNids skeletonFor()
    {
        auto usable = [&](std::optional<uint32_t> nid, uint32_t parent, const std::vector<uint32_t>& taken) {
            return nid && PstWriter::canHoldOwnFolder(*nid) && tree_.parent.count(*nid) &&
                   tree_.parent.at(*nid) == parent && std::find(taken.begin(), taken.end(), *nid) == taken.end();
        };
        std::vector<uint32_t> taken;
        SkeletonNids defaults;
        uint32_t nextFree = (tree_.folderIndexes.empty() ? 0 : *tree_.folderIndexes.rbegin()) + 1;
        nextFree = std::max<uint32_t>(nextFree, (defaults.commonViews >> 5) + 1);
        auto pick = [&](std::optional<uint32_t> fromSource, uint32_t parent, uint32_t fallback, uint32_t& role) {
            if (usable(fromSource, parent, taken)) {
                role = *fromSource;
            } else if (!tree_.parent.count(fallback) && std::find(taken.begin(), taken.end(), fallback) == taken.end()) {
                role = fallback;
                fromSource.reset();
            } else {
                role = (nextFree++ << 5) | 0x02;
            }
            taken.push_back(role);
        };
        SkeletonNids s;
        pick(source_.ipmSubtreeNid(), Nid::RootFolder, defaults.ipmSubtree, s.ipmSubtree);
        pick(source_.deletedItemsNid(), s.ipmSubtree, defaults.deletedItems, s.deletedItems);
        pick(storeEntryNid(storeProps_, propertyIdOf(Tag::FinderEntryId), sourceKey_), Nid::RootFolder, defaults.searchRoot, s.searchRoot);
        // A source without a common views folder gets none.
        const std::optional<uint32_t> views = storeEntryNid(storeProps_, propertyIdOf(Tag::CommonViewsEntryId), sourceKey_);
        if (views && tree_.parent.count(*views))
            pick(views, Nid::RootFolder, defaults.commonViews, s.commonViews);
        else
            s.commonViews = 0;
        // Nor a spam search folder (Outlook's files before 2007 keep another
        // search folder there, which is copied as it is).
        s.spamSearchFolder = tree_.parent.count(Nid::SpamSearchFolder) && tree_.parent.at(Nid::SpamSearchFolder) == Nid::RootFolder;
        roles_ = s;
        return s;
    }

    bool isRole(uint32_t nid, uint32_t parentInCopy) const
    {
        if (nid == roles_.ipmSubtree || nid == roles_.searchRoot || (roles_.commonViews && nid == roles_.commonViews))
            return parentInCopy == Nid::RootFolder && tree_.parent.count(nid) && tree_.parent.at(nid) == Nid::RootFolder;
        if (nid == roles_.deletedItems)
            return parentInCopy == roles_.ipmSubtree && tree_.parent.count(nid) &&
                   tree_.parent.at(nid) == roles_.ipmSubtree;
        return nid == Nid::SpamSearchFolder && parentInCopy == Nid::RootFolder && roles_.spamSearchFolder;
    }

    void copyFolderContents(uint32_t sourceNid, uint32_t targetNid, const std::string& path)
    {
        Folder folder = source_.folder(sourceNid);
        folderProps_[targetNid] = folder.properties();
        try {
            writer_->setHierarchyColumns(targetNid, folder.hierarchyColumns());
        } catch (const IoError&) {
            throw;
        } catch (const std::exception& e) {
            problem("hierarchy columns of " + display(path), e);
        }
        for (bool associated : {false, true}) {
            try {
                writer_->setContentsColumns(targetNid, folder.contentsColumns(associated), associated);
            } catch (const IoError&) {
                throw;
            } catch (const std::exception& e) {
                problem(std::string(associated ? "associated contents columns" : "contents columns") + " of " +
                            display(path),
                        e);
            }
            copyItems(folder, targetNid, path, associated);
        }
        std::vector<uint32_t> children;
        try {
            children = folder.subfolderNids();
        } catch (const IoError&) {
            throw;
        } catch (const std::exception& e) {
            problem("subfolders of " + display(path), e);
            return;
        }
        std::vector<uint32_t> order;
        for (uint32_t child : children) {
            std::string childPath = path + "/?";
            try {
                if (copied_.count(child)) continue;  // listed twice in a damaged file
                Folder sub = source_.folder(child);
                childPath = path + "/" + sub.name();
                uint32_t target;
                if (isRole(child, targetNid)) {
                    target = child;
                } else if (sub.isSearchFolder()) {
                    target = writer_->createSearchFolder(targetNid, sub.properties(), criteriaOf(sub), child);
                } else {
                    target = writer_->createFolder(targetNid, sub.properties(), child);
                }
                copied_.insert(child);
                noteCopy(child, target);
                order.push_back(target);
                ++result_.folders;
                if (sub.isSearchFolder()) {
                    folderProps_[target] = sub.properties();
                    continue;
                }
                copyFolderContents(child, target, childPath);
            } catch (const IoError&) {
                throw;
            } catch (const std::exception& e) {
                problem("folder " + display(childPath), e);
            }
        }
        writer_->orderSubfolders(targetNid, order);
    }

    void copyItems(Folder& folder, uint32_t targetNid, const std::string& path, bool associated)
    {
        std::vector<uint32_t> nids;
        try {
            nids = associated ? folder.associatedMessageNids() : folder.messageNids();
        } catch (const IoError&) {
            throw;
        } catch (const std::exception& e) {
            problem(std::string(associated ? "associated items" : "items") + " of " + display(path), e);
            return;
        }
        // In the source table's row order, which the copy's table keeps.
        for (uint32_t nid : nids) {
            try {
                auto message = source_.message(nid);
                std::optional<PropertyList> row = folder.contentsRow(nid);
                std::unique_ptr<MessageSource> rewritten;
                if (!associated && options_.rewriteItem) rewritten = options_.rewriteItem(*message);
                uint32_t copied = writer_->addMessage(targetNid, rewritten ? *rewritten : *message, associated, nid,
                                                      row ? &*row : nullptr);
                noteCopy(nid, copied);
                ++(associated ? result_.associatedItems : result_.items);
            } catch (const IoError&) {
                throw;  // the output cannot be written: stop
            } catch (const std::exception& e) {
                problem(std::string(associated ? "associated item " : "item ") + hex(nid) + " in " + display(path), e);
            }
        }
    }

    std::vector<uint32_t> nidList(const RawNode& node) const
    {
        Bytes bytes;
        for (const Bytes& b : node.blocks) appendBytes(bytes, b);
        std::vector<uint32_t> nids;
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4) nids.push_back(readU32(bytes, at));
        return nids;
    }

    // The search folders the source keeps up to date and its search domain,
    // under the ids the copy gave them, so that the mail program goes on
    // keeping the copied search folders up to date.
    void copySearchLists()
    {
        try {
            std::optional<RawNode> activity = source_.rawNode(Nid::SearchActivityList);
            std::optional<RawNode> domain = source_.rawNode(Nid::SearchDomainObject);
            if (!activity || !domain) return;
            std::vector<uint32_t> active;
            for (uint32_t nid : nidList(*activity)) {
                auto it = renumbered_.find(nid);
                active.push_back(it == renumbered_.end() ? nid : it->second);
            }
            // Domain entries name folders by their index (the low bits vary).
            std::map<uint32_t, uint32_t> folderIndexes;
            for (auto [from, to] : renumbered_)
                if (nidType(from) == 0x02 || nidType(from) == 0x03) folderIndexes[from >> 5] = to >> 5;
            std::vector<uint32_t> folders;
            for (uint32_t nid : nidList(*domain)) {
                auto it = folderIndexes.find(nid >> 5);
                folders.push_back(it == folderIndexes.end() ? nid : (it->second << 5) | (nid & 0x1F));
            }
            writer_->setSearchActivity(std::move(active), std::move(folders));
        } catch (const IoError&) {
            throw;
        } catch (const std::exception& e) {
            problem("search activity list and domain", e);
        }
    }

    // The store's internal nodes the writer does not make itself, whatever
    // Outlook keeps in them, as they are: their ids name folders that keep
    // their ids. The writer takes each only when it is as a new file must
    // hold it. An ANSI file's table (its row index is narrower) is built
    // again from its rows instead.
    void copyInternalNodes()
    {
        std::vector<uint32_t> nids{0x64C};
        for (uint32_t index = 1; index < kInternalNodeIndexes; ++index) {
            uint32_t nid = (index << 5) | 0x01;
            if (nid != Nid::MessageStore && nid != Nid::NameToIdMap && nid != Nid::SearchManagementQueue &&
                nid != Nid::SearchActivityList && nid != Nid::SearchDomainObject)
                nids.push_back(nid);
        }
        for (uint32_t nid : nids) {
            try {
                std::optional<RawNode> node = source_.rawNode(nid);
                if (!node) continue;
                const bool table = !node->blocks.empty() && node->blocks[0].size() >= 4 && node->blocks[0][2] == 0xEC &&
                                   node->blocks[0][3] == 0x7C;
                if (source_.format() == Format::Ansi && table) {
                    try {
                        writer_->keepNode(std::move(*node));
                    } catch (const FormatError&) {
                        if (std::optional<NodeTable> rows = source_.nodeTable(nid)) writer_->rebuildTable(std::move(*rows));
                    }
                    continue;
                }
                writer_->keepNode(std::move(*node));
            } catch (const IoError&) {
                throw;
            } catch (const std::exception& e) {
                problem("internal node " + hex(nid), e);
            }
        }
    }

    // A search folder without a readable criteria object (Outlook leaves some
    // out) is still copied; the mail program then sets it up again.
    static PropertyList criteriaOf(Folder& searchFolder)
    {
        try {
            return searchFolder.searchCriteria();
        } catch (const FormatError&) {
            return {};
        }
    }

    // Entry ids of this store's objects, as the copy has them: its record key
    // and, for a node that had to change its id, the new id.
    PropertyList withEntryIdsForCopy(PropertyList props) const
    {
        for (Property& p : props) {
            if (p.stream) continue;
            if (p.type() == PropType::Binary) {
                rewriteEntryId(p.value.data(), p.value.size());
            } else if (p.type() == (PropType::Binary | PropType::MultiFlag) && p.value.size() >= 4) {
                // ulCount, then one offset per item, then the items.
                uint32_t count = readU32(p.value, 0);
                if (count > (p.value.size() - 4) / 4) continue;
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t begin = readU32(p.value, 4 + 4 * i);
                    uint32_t end = i + 1 < count ? readU32(p.value, 8 + 4 * i) : static_cast<uint32_t>(p.value.size());
                    if (begin <= end && end <= p.value.size()) rewriteEntryId(p.value.data() + begin, end - begin);
                }
            }
        }
        return props;
    }

    void rewriteEntryId(uint8_t* id, size_t size) const
    {
        if (size != 24 || sourceKey_.empty() || id[0] || id[1] || id[2] || id[3]) return;
        if (!std::equal(sourceKey_.begin(), sourceKey_.end(), id + 4)) return;
        std::copy(newKey_.begin(), newKey_.end(), id + 4);
        uint32_t nid = readU32(ByteView(id, size), 20);
        auto it = renumbered_.find(nid);
        if (it == renumbered_.end()) return;
        for (int i = 0; i < 4; ++i) id[20 + i] = static_cast<uint8_t>(it->second >> (8 * i));
    }

    static std::string display(const std::string& path) { return path.empty() ? "/" : path; }

    void problem(const std::string& what, const std::exception& e)
    {
        ++result_.problems;
        if (options_.onProblem) options_.onProblem(what, e.what());
    }

    PstReader& source_;
    const StoreCopyOptions& options_;
    PstWriter* writer_ = nullptr;
    PropertyList storeProps_;
    Bytes sourceKey_;
    Bytes newKey_;
    SourceTree tree_;
    std::array<uint32_t, 32> highestSourceId_{};  // per node type
    SkeletonNids roles_;
    std::map<uint32_t, uint32_t> renumbered_;  // source id to copy id, where they differ
    std::set<uint32_t> copied_;
    std::map<uint32_t, PropertyList> folderProps_;
    StoreCopyResult result_;
};

} // namespace

StoreCopyResult copyWholeStore(PstReader& source, const std::string& targetPath, const StoreCopyOptions& options)
{
    WholeStoreCopy copy(source, options);
    return copy.run(targetPath);
}

} // namespace pst
