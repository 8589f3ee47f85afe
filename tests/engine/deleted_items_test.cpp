// The source's Deleted Items and Junk E-mail folders, named by the store's
// own entry ids whatever their language: left out on request; otherwise
// Deleted Items is copied into the new file's own, which takes its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/run_driver.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"
#include "tests/support/fixtures.h"

using testmail::Folder;
using testmail::Message;

namespace {

struct TopFolder {
    std::string name;
    size_t items = 0;
    bool isWastebasket = false;
    std::vector<std::string> children;
};

std::vector<TopFolder> topFolders(const std::string& path)
{
    auto reader = pst::PstReader::open(path);
    std::vector<TopFolder> out;
    for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids()) {
        pst::Folder f = reader->folder(nid);
        TopFolder t{f.name(), f.messageNids().size(), reader->deletedItemsNid() == nid, {}};
        for (uint32_t child : f.subfolderNids()) t.children.push_back(reader->folder(child).name());
        out.push_back(t);
    }
    return out;
}

std::string wastebasketName(const std::string& path)
{
    auto reader = pst::PstReader::open(path);
    return reader->folder(reader->deletedItemsNid().value()).name();
}

size_t foldersNamed(const std::vector<TopFolder>& folders, const std::string& name)
{
    return static_cast<size_t>(std::count_if(folders.begin(), folders.end(), [&](const TopFolder& f) { return f.name == name; }));
}

bool logMentions(const testmail::RecordingObserver& obs, const std::string& text)
{
    for (const auto& line : obs.texts())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

engine::RunSummary run(testmail::RecordingObserver& obs, const std::string& source, const std::string& target,
                       int excludeDeleted, int excludeJunk = 0)
{
    engine::ProcessingOptions options;
    options.targetFolder = target;
    options.excludeDeletedItems = excludeDeleted;
    options.excludeJunk = excludeJunk;
    engine::RunDriver driver(obs);
    EXPECT_TRUE(driver.start({source}, options));
    driver.wait();
    return driver.summary();
}

Message msg(const std::string& subject) { return Message{subject, "", {}}; }

} // namespace

TEST(DeletedItems, FrenchWastebasketBesideAnOrdinaryFolderNamedDeletedItems)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "fr.pst";
    {
        // Written as a French Outlook would: the store's Deleted Items is
        // "Éléments supprimés"; a user folder happens to be named "Deleted Items".
        auto w = pst::PstWriter::create(src);
        w->setFolderName(w->deletedItemsNid(), "Éléments supprimés");
        testmail::MessageSource deleted(msg("deleted"));
        w->addMessage(w->deletedItemsNid(), deleted);
        uint32_t below = w->createFolder(w->deletedItemsNid(), "Ancien", "IPF.Note");
        testmail::MessageSource old(msg("old"));
        w->addMessage(below, old);
        uint32_t ordinary = w->createFolder(w->ipmSubtreeNid(), "Deleted Items", "IPF.Note");
        testmail::MessageSource kept(msg("ordinary"));
        w->addMessage(ordinary, kept);
        uint32_t inbox = w->createFolder(w->ipmSubtreeNid(), "Boîte de réception", "IPF.Note");
        testmail::MessageSource mail(msg("mail"));
        w->addMessage(inbox, mail);
        w->finish();
    }
    struct Case {
        int exclude;
        size_t wastebasketItems;
        std::vector<std::string> wastebasketChildren;
        size_t ordinaryFolders;  // top-level folders named "Deleted Items"
        size_t itemsCopied;
    };
    for (const Case& c : {Case{0, 1, {"Ancien"}, 1, 4}, Case{1, 0, {}, 0, 1}}) {
        SCOPED_TRACE("exclude " + std::to_string(c.exclude));
        const std::string target = dir / ("out" + std::to_string(c.exclude));
        testmail::RecordingObserver obs;
        auto summary = run(obs, src, target, c.exclude);
        EXPECT_EQ(summary.sources.at(0).itemsCopied, c.itemsCopied);
        EXPECT_FALSE(summary.hadFailures());
        const auto folders = topFolders(target + "/fr.pst");
        // One folder of that name, and it is the new file's own Deleted Items.
        EXPECT_EQ(foldersNamed(folders, "Éléments supprimés"), 1u);
        EXPECT_EQ(wastebasketName(target + "/fr.pst"), "Éléments supprimés");
        for (const auto& f : folders) {
            if (!f.isWastebasket) continue;
            EXPECT_EQ(f.items, c.wastebasketItems);
            EXPECT_EQ(f.children, c.wastebasketChildren);
        }
        EXPECT_EQ(foldersNamed(folders, "Deleted Items"), c.ordinaryFolders);
        EXPECT_EQ(logMentions(obs, "Process Start Folder : Éléments supprimés"), c.exclude == 0);
        EXPECT_EQ(logMentions(obs, "Process Start Folder : Deleted Items"), c.exclude == 0);
        EXPECT_TRUE(logMentions(obs, "Process Start Folder : Boîte de réception"));
    }
}

TEST(DeletedItems, LocalizedFixturesKeepOneDeletedItemsFolder)
{
    struct Fixture {
        const char* file;
        const char* deletedItems;  // the name its Outlook gave the folder
    };
    const Fixture fixtures[] = {
        {"HiraokaHyperTools__pst_to_msg__nonUnicodeCP932.pst", "削除済みアイテム"},
        {"apache__tika__testPST.pst", "Éléments supprimés"},
    };
    testmail::ScratchDir dir;
    for (const Fixture& fx : fixtures) {
        const std::string fixture = test_support::FixturePath(fx.file);
        if (!std::filesystem::exists(fixture)) GTEST_SKIP() << "no fixture " << fixture;
        const std::string src = dir / fx.file;
        std::filesystem::copy_file(fixture, src, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(wastebasketName(src), fx.deletedItems);
        const auto sourceFolders = topFolders(src);
        for (int exclude : {0, 1}) {
            SCOPED_TRACE(std::string(fx.file) + " exclude " + std::to_string(exclude));
            const std::string target = dir / (std::string(fx.file) + std::to_string(exclude));
            testmail::RecordingObserver obs;
            auto summary = run(obs, src, target, exclude);
            EXPECT_FALSE(summary.hadFailures());
            const std::string out = target + "/" + fx.file;
            const auto folders = topFolders(out);
            EXPECT_EQ(wastebasketName(out), fx.deletedItems);
            EXPECT_EQ(foldersNamed(folders, fx.deletedItems), 1u);
            EXPECT_EQ(foldersNamed(folders, "Deleted Items"), 0u);
            // Every other top-level folder of the source is there once.
            EXPECT_EQ(folders.size(), sourceFolders.size());
            EXPECT_EQ(logMentions(obs, std::string("Process Start Folder : ") + fx.deletedItems), exclude == 0);
        }
    }
}

TEST(JunkEmail, FoundByTheStoresDesignationInTheFixtures)
{
    std::set<std::string> designating;
    for (const auto& e : std::filesystem::directory_iterator(test_support::FixturesDir())) {
        if (e.path().extension() != ".pst") continue;
        auto reader = pst::PstReader::open(e.path().string());
        const auto junk = reader->junkEmailNid();
        if (!junk) continue;
        designating.insert(e.path().filename().string());
        EXPECT_EQ(reader->folder(*junk).name(), "Junk E-mail") << e.path();
    }
    // libyal's outlook.pst lists the entry ids of another store (their key is
    // not its record key): the folder of the same node id there is Tasks.
    EXPECT_EQ(designating, (std::set<std::string>{"aranetic__process-pst__flags_john_doe.pst",
                                                  "rjohnsondev__java-libpst__dist-list.pst",
                                                  "tghanem__PST__user1@test.lab.pst"}));
}

TEST(JunkEmail, ALocalizedJunkFolderIsLeftOutByDesignationAndAnOrdinaryOneOfTheEnglishNameIsKept)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "es.pst";
    {
        auto w = pst::PstWriter::create(src);
        const uint32_t junk = w->createFolder(w->ipmSubtreeNid(), "Correo no deseado", "IPF.Note");
        testmail::MessageSource spam(msg("spam"));
        w->addMessage(junk, spam);
        uint32_t below = w->createFolder(junk, "Viejo", "IPF.Note");
        testmail::MessageSource old(msg("old spam"));
        w->addMessage(below, old);
        testmail::designateJunkEmail(*w, junk);
        uint32_t ordinary = w->createFolder(w->ipmSubtreeNid(), "Junk E-mail", "IPF.Note");
        testmail::MessageSource kept(msg("kept"));
        w->addMessage(ordinary, kept);
        w->finish();
    }
    for (int exclude : {0, 1}) {
        SCOPED_TRACE("exclude " + std::to_string(exclude));
        const std::string target = dir / ("out" + std::to_string(exclude));
        testmail::RecordingObserver obs;
        const auto summary = run(obs, src, target, 0, exclude);
        EXPECT_FALSE(summary.hadFailures());
        EXPECT_EQ(summary.sources.at(0).itemsCopied, exclude ? 1u : 3u);
        const auto folders = topFolders(target + "/es.pst");
        EXPECT_EQ(foldersNamed(folders, "Correo no deseado"), exclude ? 0u : 1u);
        EXPECT_EQ(foldersNamed(folders, "Junk E-mail"), 1u);
        EXPECT_EQ(logMentions(obs, "Process Start Folder : Correo no deseado\\Viejo"), exclude == 0);
    }
}
