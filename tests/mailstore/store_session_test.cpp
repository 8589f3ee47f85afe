// Store sessions over the PST library: opening sources and new stores,
// counting folders, folders made in a new store, folder classes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "mailstore/folder_tag_path.h"
#include "mailstore/store_session.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/test_mailbox.h"

using mailstore::StoreSession;
using testmail::Folder;

namespace {

// name -> class of every folder below the IPM subtree of a PST, by shown path.
std::map<std::string, std::string> folderClasses(const std::string& path)
{
    std::map<std::string, std::string> out;
    auto reader = pst::PstReader::open(path);
    std::function<void(uint32_t, const std::string&)> walk = [&](uint32_t nid, const std::string& p) {
        for (uint32_t child : reader->folder(nid).subfolderNids()) {
            pst::Folder f = reader->folder(child);
            std::string shown = p.empty() ? f.name() : p + "\\" + f.name();
            out[shown] = f.containerClass();
            walk(child, shown);
        }
    };
    walk(reader->ipmSubtreeNid(), "");
    return out;
}

} // namespace

TEST(FolderClass, Normalised)
{
    const std::pair<const char*, const char*> cases[] = {
        {"IPF.Note", "IPF.Note"},          {"IPM.Appointment", "IPF.Appointment"}, {"ipf.task", "IPF.Task"},
        {"IPF.Contact.Extra", "IPF.Note"}, {"IPF.Activity", "IPF.Journal"},        {"IPF.Journal", "IPF.Journal"},
        {"IPF.StickyNote", "IPF.StickyNote"}, {"IPF.Contact", "IPF.Contact"},      {"", "IPF.Note"},
        {"IPM.NOTE", "IPF.Note"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mailstore::NormalizeFolderClass(in), out) << in;
}

TEST(FolderTagPath, ShownAndDiskForms)
{
    const std::string T(mailstore::kFolderTag);
    EXPECT_EQ(mailstore::ShownPath("Inbox" + T + "Projects"), "Inbox\\Projects");
    EXPECT_EQ(mailstore::ReplaceFolderTags("Inbox" + T + "Projects", "/"), "Inbox/Projects");
    EXPECT_EQ(mailstore::AppendPathSegment("", "Inbox"), "Inbox");
    EXPECT_EQ(mailstore::CountFolderTags("A" + T + T), 2u);
}

TEST(StoreSession, EveryFolderMadeInTheNewStoreIsOneOfItsOwn)
{
    testmail::ScratchDir dir;
    const std::string path = dir / "new.pst";
    {
        StoreSession session(StoreSession::Role::Destination);
        std::string error;
        ASSERT_TRUE(session.OpenStore(path, error)) << error;
        EXPECT_EQ(session.storeName, "new");
        session.KeepStoreName("Mailbox - Ann");
        EXPECT_EQ(session.storeName, "Mailbox - Ann");
        session.KeepStoreName("");  // keeps the name it has
        auto root = session.RootFolder();
        // Names alike in any way, blank ones and the new store's own names
        // included, still make one folder each, named exactly as asked.
        const std::pair<const char*, const char*> made[] = {
            {"Inbox", "IPF.Note"}, {"INBOX", "IPF.Note"}, {"Inbox", "ipm.task"},   {"", "IPF.Note"},
            {"", "IPF.Note"},      {" x ", "IPF.Note"},   {"new", "IPF.Note"},      {"Deleted Items", "IPM.Appointment"},
        };
        std::vector<std::shared_ptr<mailstore::MailFolder>> inOrder;
        for (const auto& [name, folderClass] : made) {
            auto folder = session.MakeFolder(root.get(), name, folderClass, error);
            ASSERT_NE(folder, nullptr) << name << ": " << error;
            EXPECT_EQ(folder->FolderName(), name);
            inOrder.push_back(folder);
        }
        const std::set<std::shared_ptr<mailstore::MailFolder>> folders(inOrder.begin(), inOrder.end());
        EXPECT_EQ(folders.size(), std::size(made));
        ASSERT_NE(session.MakeFolder(inOrder[1].get(), "Sub", "IPF.Note", error), nullptr) << error;
        // The store's own Deleted Items is there from the start, beside the one made.
        auto deleted = session.DeletedItemsFolder();
        ASSERT_NE(deleted, nullptr);
        EXPECT_EQ(deleted->FolderName(), "Deleted Items");
        EXPECT_EQ(folders.count(deleted), 0u);
        EXPECT_EQ(root->SubfolderCount(), static_cast<int32_t>(std::size(made)) + 1);
        EXPECT_EQ(session.MakeFolder(nullptr, "Orphan", "IPF.Note", error), nullptr);
        EXPECT_FALSE(error.empty());
        ASSERT_TRUE(session.Close(error)) << error;
    }
    auto reader = pst::PstReader::open(path);
    EXPECT_EQ(reader->displayName(), "Mailbox - Ann");
    std::multiset<std::pair<std::string, std::string>> found;
    for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids()) {
        pst::Folder f = reader->folder(nid);
        found.insert({f.name(), f.containerClass()});
    }
    const std::multiset<std::pair<std::string, std::string>> expected = {
        {"Deleted Items", ""}, {"Inbox", "IPF.Note"}, {"INBOX", "IPF.Note"}, {"Inbox", "IPF.Task"},
        {"", "IPF.Note"}, {"", "IPF.Note"}, {" x ", "IPF.Note"}, {"new", "IPF.Note"}, {"Deleted Items", "IPF.Appointment"},
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(folderClasses(path).count("INBOX\\Sub"), 1u);
}

TEST(StoreSession, SourceOpensReadOnlyAndCountsItsFolders)
{
    testmail::ScratchDir dir;
    const std::string path = dir / "src.pst";
    testmail::writeMailbox(path, {}, {Folder{"A", "IPF.Note", {}, {}},
                                      Folder{"B", "IPF.Note", {}, {Folder{"B1", "IPF.Note", {}, {Folder{"B11", "IPF.Note", {}, {}}}},
                                                                   Folder{"B2", "IPF.Note", {}, {}}}}});
    const std::string before = testmail::sha256File(path);
    StoreSession session(StoreSession::Role::Source);
    std::string error;
    ASSERT_TRUE(session.OpenStore(path, error)) << error;
    EXPECT_EQ(session.folderCount, 0);
    session.CountTree();
    EXPECT_EQ(session.folderCount, 6);  // Deleted Items, A, B, B1, B11, B2
    EXPECT_EQ(session.folderContext.deletedItemsName, "Deleted Items");
    // A source store takes nothing.
    std::string makeError;
    EXPECT_EQ(session.MakeFolder(session.RootFolder().get(), "New", "IPF.Note", makeError), nullptr);
    EXPECT_FALSE(makeError.empty());
    ASSERT_NE(session.DeletedItemsFolder(), nullptr);
    EXPECT_EQ(session.DeletedItemsFolder()->FolderName(), "Deleted Items");
    session.Close();
    EXPECT_EQ(testmail::sha256File(path), before);
}

TEST(StoreSession, OpenStoreFailuresCarryTheLibrarysReason)
{
    testmail::ScratchDir dir;
    { std::ofstream(dir / "text.pst") << "plain text, not a PST file at all, long enough to hold a header\n"; }
    StoreSession session(StoreSession::Role::Source);
    std::string error = "unchanged";
    EXPECT_FALSE(session.OpenStore("", error));
    EXPECT_EQ(error, "unchanged");
    error.clear();
    EXPECT_FALSE(session.OpenStore(dir / "text.pst", error));
    EXPECT_NE(error.find("not a PST"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(session.OpenStore(dir / "absent.pst", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.pst"));
    EXPECT_EQ(session.folderContext.currentFolder, nullptr);
    // A new store is never made over an existing file.
    StoreSession destination(StoreSession::Role::Destination);
    error.clear();
    EXPECT_FALSE(destination.OpenStore(dir / "text.pst", error));
    EXPECT_FALSE(error.empty());
}

TEST(StoreSession, ANewPstWhosePathWasTakenMeanwhileTakesTheNextPathOffered)
{
    testmail::ScratchDir dir;
    std::string error;
    mailstore::StoreSession session(mailstore::StoreSession::Role::Destination);
    std::vector<std::string> offered = {dir / "box2.pst", dir / "box1.pst"};
    ASSERT_TRUE(session.OpenStore(dir / "box.pst", error, [&] {
        std::string next = offered.back();
        offered.pop_back();
        return next;
    })) << error;
    // Someone takes the name, and the next one too, while the file is written.
    { std::ofstream(dir / "box.pst") << "someone else's"; }
    std::filesystem::create_directory(dir / "box1.pst");
    ASSERT_TRUE(session.Close(error)) << error;
    EXPECT_EQ(session.storePath, dir / "box2.pst");
    EXPECT_EQ(std::filesystem::file_size(dir / "box.pst"), 14u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "box1.pst"));
    EXPECT_NO_THROW(pst::PstReader::open(dir / "box2.pst"));

    // With no further path, the new file is given up and nothing is replaced.
    mailstore::StoreSession second(mailstore::StoreSession::Role::Destination);
    ASSERT_TRUE(second.OpenStore(dir / "other.pst", error)) << error;
    { std::ofstream(dir / "other.pst") << "theirs"; }
    EXPECT_FALSE(second.Close(error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(std::filesystem::file_size(dir / "other.pst"), 6u);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"box.pst", "box1.pst", "box2.pst", "other.pst"}));   // no temporary file
}
