// Store sessions over the PST library: opening sources and new stores,
// counting folders, folder tag paths resolved in a new store, folder classes.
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

const std::string T(mailstore::kFolderTag);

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
    EXPECT_EQ(mailstore::ShownPath("Inbox" + T + "Projects"), "Inbox\\Projects");
    EXPECT_EQ(mailstore::ReplaceFolderTags("Inbox" + T + "Projects", "/"), "Inbox/Projects");
    EXPECT_EQ(mailstore::AppendPathSegment("", "Inbox"), "Inbox");
    EXPECT_EQ(mailstore::CountFolderTags("A" + T + T), 2u);
}

TEST(StoreSession, OpenFolderPathFindsOrCreatesFoldersInTheNewStore)
{
    testmail::ScratchDir dir;
    const std::string path = dir / "new.pst";
    {
        StoreSession session(StoreSession::Role::Destination);
        std::string error;
        ASSERT_TRUE(session.OpenStore(path, error)) << error;
        EXPECT_EQ(session.storeName, "new");

        ASSERT_TRUE(session.OpenFolderPath("Inbox" + T, "IPF.Note" + T, error));
        auto inbox = session.folderContext.currentFolder;
        EXPECT_EQ(inbox->FolderName(), "Inbox");
        // Names match without regard to case or outer blanks: no second folder.
        ASSERT_TRUE(session.OpenFolderPath("INBOX" + T, "IPF.Note" + T, error));
        EXPECT_EQ(session.folderContext.currentFolder, inbox);
        ASSERT_TRUE(session.OpenFolderPath("Inbox " + T + "Sub" + T, "IPF.Note" + T + "IPF.Note" + T, error));
        ASSERT_TRUE(session.OpenFolderPath("Inbox" + T + "Sub" + T + "Deeper" + T, "IPF.Note" + T, error));
        // The store's own Deleted Items is found, not made again.
        ASSERT_TRUE(session.OpenFolderPath("Deleted Items" + T, "IPF.Note" + T, error));
        ASSERT_TRUE(session.OpenFolderPath("Calendar" + T, "IPM.Appointment" + T, error));
        // An empty segment ends the path: A is made current.
        ASSERT_TRUE(session.OpenFolderPath("A" + T + T + "B" + T, "" + T, error));
        EXPECT_EQ(session.folderContext.currentFolder->FolderName(), "A");
        // The store's name and one tag: the root itself.
        ASSERT_TRUE(session.OpenFolderPath("new" + T, "", error));
        EXPECT_EQ(session.folderContext.currentFolder, session.RootFolder());
        // A path without a tag resolves nothing.
        EXPECT_FALSE(session.OpenFolderPath("Inbox", "IPF.Note", error));
        EXPECT_EQ(error, "Folder was rename or deleted");
        EXPECT_EQ(session.RootFolder()->SubfolderCount(), 4);  // Deleted Items, Inbox, Calendar, A
        ASSERT_TRUE(session.Close(error)) << error;
    }
    auto classes = folderClasses(path);
    EXPECT_EQ(classes.size(), 6u);
    EXPECT_EQ(classes["Inbox"], "IPF.Note");
    EXPECT_EQ(classes["Inbox\\Sub"], "IPF.Note");
    EXPECT_EQ(classes["Inbox\\Sub\\Deeper"], "IPF.Note");  // class path shorter than the path
    EXPECT_EQ(classes["Calendar"], "IPF.Appointment");
    EXPECT_TRUE(classes.count("A"));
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
    std::string pathError;
    EXPECT_FALSE(session.OpenFolderPath("New" + T, "IPF.Note" + T, pathError));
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
