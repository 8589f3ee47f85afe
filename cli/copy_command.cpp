// pellicor-cli copy SOURCE.pst NEW.pst: copies every folder below the IPM
// subtree, every item and every associated item into a new compact file.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "cli/cli_commands.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/pst_writer.h"

namespace cli {
namespace {

void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: pellicor-cli copy SOURCE.pst NEW.pst\n\n"
                 "Copies every folder below the top of the source's folder tree, with every item and\n"
                 "every associated (hidden) item, into a new Unicode PST without slack space.\n"
                 "NEW.pst must not exist. Search folders are not copied.\n"
                 "Exit status: 0 copied, 1 copied but some items or folders could not be read\n"
                 "(each named on stderr), 2 usage error or the copy failed.\n");
}

class Copier {
public:
    Copier(pst::PstReader& reader, pst::PstWriter& writer) : reader_(reader), writer_(writer) {}

    void copyFolder(uint32_t sourceNid, uint32_t targetNid, const std::string& path)
    {
        pst::Folder folder = reader_.folder(sourceNid);
        copyItems(folder, targetNid, path, false);
        copyItems(folder, targetNid, path, true);
        std::vector<uint32_t> children;
        try {
            children = folder.subfolderNids();
        } catch (const std::exception& e) {
            problem("subfolders of " + path, e);
            return;
        }
        for (uint32_t child : children) {
            std::string childPath = path + "/?";
            try {
                pst::Folder sub = reader_.folder(child);
                if (sub.isSearchFolder()) continue;
                childPath = path + "/" + sub.name();
                uint32_t target;
                if (reader_.deletedItemsNid() == child && targetNid == writer_.ipmSubtreeNid()) {
                    // The source's Deleted Items becomes the new file's own.
                    target = writer_.deletedItemsNid();
                    writer_.setFolderProperties(target, sub.properties());
                } else {
                    target = writer_.createFolder(targetNid, sub.properties());
                }
                ++folders_;
                copyFolder(child, target, childPath);
            } catch (const std::exception& e) {
                problem("folder " + childPath, e);
            }
        }
    }

    size_t folders() const { return folders_; }
    size_t items() const { return items_; }
    size_t problems() const { return problems_; }

private:
    void copyItems(pst::Folder& folder, uint32_t targetNid, const std::string& path, bool associated)
    {
        std::vector<uint32_t> nids;
        try {
            nids = associated ? folder.associatedMessageNids() : folder.messageNids();
        } catch (const std::exception& e) {
            problem(std::string(associated ? "associated items" : "items") + " of " + path, e);
            return;
        }
        // In creation order (ascending ids), as other readers list them.
        std::sort(nids.begin(), nids.end());
        for (uint32_t nid : nids) {
            try {
                auto message = reader_.message(nid);
                writer_.addMessage(targetNid, *message, associated);
                ++items_;
            } catch (const pst::IoError&) {
                throw;  // the output cannot be written: stop
            } catch (const std::exception& e) {
                problem("item " + pst::hex(nid) + " in " + path, e);
            }
        }
    }

    void problem(const std::string& what, const std::exception& e)
    {
        ++problems_;
        std::fprintf(stderr, "pellicor-cli copy: skipped %s: %s\n", what.c_str(), e.what());
    }

    pst::PstReader& reader_;
    pst::PstWriter& writer_;
    size_t folders_ = 0;
    size_t items_ = 0;
    size_t problems_ = 0;
};

} // namespace

int copyCommand(const Args& args)
{
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        printUsage(stdout);
        return 0;
    }
    if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-' || args[1][0] == '-') {
        printUsage(stderr);
        return 2;
    }
    try {
        auto reader = pst::PstReader::open(args[0]);
        pst::WriterOptions options;
        options.displayName = reader->displayName();
        auto writer = pst::PstWriter::create(args[1], options);
        writer->setFolderProperties(writer->ipmSubtreeNid(),
                                    reader->folder(reader->ipmSubtreeNid()).properties());
        Copier copier(*reader, *writer);
        copier.copyFolder(reader->ipmSubtreeNid(), writer->ipmSubtreeNid(), "");
        writer->finish();
        std::printf("%s: %zu folders, %zu items\n", args[1].c_str(), copier.folders(), copier.items());
        return copier.problems() ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellicor-cli copy: %s\n", e.what());
        return 2;
    }
}

} // namespace cli
