// The folder tree of a run's new file and of its backup tree: every source
// folder is a folder of its own in both, whatever its name (the new store's
// name, a blank one, one its siblings share in any letter case), at any
// depth the walk goes to; the new store is named as the source store is.
// Every new file is read by our checker and the independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "attachments/text_note.h"
#include "engine/run_driver.h"
#include "mailstore/store_session.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"
#include "tests/pst/check/pst_patcher.h"
#include "tests/pst/messaging/external_readers.h"
#include "tests/support/fixtures.h"

using testmail::Folder;
using testmail::Message;

namespace {

namespace fs = std::filesystem;

// Every folder below the IPM subtree as "path: items", the path's names
// joined by "\" ("" for the subtree itself), sorted: two folders of one
// name stay two entries.
std::vector<std::string> folderTree(const std::string& pst)
{
    auto reader = pst::PstReader::open(pst);
    std::vector<std::string> out;
    std::function<void(uint32_t, const std::string&)> walk = [&](uint32_t nid, const std::string& path) {
        pst::Folder folder = reader->folder(nid);
        out.push_back(path + ": " + std::to_string(folder.messageNids().size()));
        for (uint32_t child : folder.subfolderNids())
            walk(child, (path.empty() ? "" : path + "\\") + reader->folder(child).name());
    };
    walk(reader->ipmSubtreeNid(), "");
    std::sort(out.begin(), out.end());
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each note in the new file names the backup of the attachment it stands
// for: by subject, the path it names (relative to the target folder).
std::map<std::string, std::string> notedBackups(const std::string& pst, const std::string& target)
{
    auto reader = pst::PstReader::open(pst);
    std::map<std::string, std::string> out;
    std::function<void(uint32_t)> walk = [&](uint32_t nid) {
        pst::Folder folder = reader->folder(nid);
        for (uint32_t m : folder.messageNids()) {
            auto message = reader->message(m);
            for (size_t i = 0; i < message->attachmentCount(); ++i) {
                auto attachment = message->openAttachment(i);
                auto data = attachment->data();
                if (!data) continue;
                pst::Bytes bytes(static_cast<size_t>(data->size()));
                data->read(0, bytes);
                const std::string text(bytes.begin(), bytes.end());
                const size_t at = text.find(attachments::kNoteSavedPathLabel);
                if (at == std::string::npos) continue;
                std::string path = text.substr(at + attachments::kNoteSavedPathLabel.size());
                path = path.substr(0, path.find_first_of("\r\n"));
                EXPECT_EQ(path.rfind(target + "/", 0), 0u) << path;
                out[message->subject()] = path.substr(target.size() + 1);
            }
        }
        for (uint32_t child : folder.subfolderNids()) walk(child);
    };
    walk(reader->ipmSubtreeNid());
    return out;
}

void expectReadersAgree(const std::string& pst, const std::string& workDir)
{
    const auto report = pst::testing::readWithExternalReaders(pst, workDir);
    for (const auto& problem : report.problems) ADD_FAILURE() << pst << ": " << problem;
}

struct RunResult {
    engine::RunSummary summary;
    testmail::RecordingObserver observer;
};

void runInto(RunResult& result, const std::string& source, const std::string& target, bool notes = false)
{
    engine::ProcessingOptions options;
    options.targetFolder = target;
    options.backupAttachments = notes ? 1 : 0;
    options.leaveTextNote = notes ? 1 : 0;
    engine::RunDriver driver(result.observer);
    ASSERT_TRUE(driver.start({source}, options));
    driver.wait();
    result.summary = driver.summary();
}

Message withNote(const std::string& subject)
{
    return Message{subject, "", {testmail::Attachment{"a.txt", "content of " + subject}}};
}

Message plain(const std::string& subject) { return Message{subject, "", {}}; }

} // namespace

// A new store is named after its file, so a folder of that name was taken
// for the store itself, and its items went into the top folder.
TEST(FolderTree, AFolderNamedLikeTheNewStoreKeepsItsItems)
{
    testmail::ScratchDir dir;
    struct Case {
        std::string file;
        std::function<void(const std::string&)> write;
    };
    const std::string fixture = test_support::FixturePath("simiden__pst2john__2003_high-encryption_quickquick.pst");
    std::vector<Case> cases = {
        {"Archive.pst", [](const std::string& p) {
             testmail::writeMailbox(p, {plain("at the top")},
                                    {Folder{"Archive", "IPF.Note", {plain("a1"), plain("a2")}, {}},
                                     Folder{"Other", "IPF.Note", {plain("o1")}, {}}});
         }},
        {"Inbox.pst", [](const std::string& p) {
             testmail::writeMailbox(p, {}, {Folder{"Inbox", "IPF.Note", {plain("i1")}, {}}});
         }},
    };
    if (fs::exists(fixture))
        cases.push_back({"Deleted Items.pst", [&](const std::string& p) { fs::copy_file(fixture, p); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = dir / c.file;
        c.write(source);
        const std::string target = dir / ("out-" + c.file);
        RunResult r;
        runInto(r, source, target);
        EXPECT_FALSE(r.summary.hadFailures());
        const std::string output = target + "/" + c.file;
        EXPECT_EQ(folderTree(output), folderTree(source));
        expectReadersAgree(output, dir / ("read-" + c.file));
    }
}

TEST(FolderTree, TheNewStoreIsNamedAsTheSourceStoreIs)
{
    testmail::ScratchDir dir;
    struct Case {
        std::string file, storeName, expected;
    };
    const Case cases[] = {
        {"support.pst", "Ann Example (support)", "Ann Example (support)"},
        {"unnamed.pst", "", "unnamed"},  // a store without a name keeps its file's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = dir / c.file;
        {
            pst::WriterOptions options;
            auto writer = pst::PstWriter::create(source, options);
            if (!c.storeName.empty()) writer->setStoreDisplayName(c.storeName);
            testmail::MessageSource message(plain("m"));
            writer->addMessage(writer->createFolder(writer->ipmSubtreeNid(), "Inbox", "IPF.Note"), message);
            writer->finish();
        }
        if (c.storeName.empty()) {
            ASSERT_EQ(pst::PstReader::open(source)->displayName(), "unnamed");
        }
        RunResult r;
        runInto(r, source, dir / "out");
        EXPECT_FALSE(r.summary.hadFailures());
        EXPECT_EQ(pst::PstReader::open(dir / ("out/" + c.file))->displayName(), c.expected);
    }
    const std::string fixture = test_support::FixturePath("mooijtech__go-pst__support.pst");
    if (!fs::exists(fixture)) return;
    const std::string source = dir / "go-pst-support.pst";
    fs::copy_file(fixture, source);
    RunResult r;
    runInto(r, source, dir / "fixture");
    EXPECT_EQ(pst::PstReader::open(dir / "fixture/go-pst-support.pst")->displayName(),
              pst::PstReader::open(source)->displayName());
}

// Blank names, names alike but for letter case or white space, equal names, and
// a sub-folder named like a backup file of its parent's items: each is a
// folder of its own in the new file and in the backup tree, and every note
// names the backup of its own attachment.
TEST(FolderTree, FoldersNamedAlikeOrBlankStayFoldersOfTheirOwn)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "alike.pst";
    testmail::writeMailbox(
        source, {withNote("root item")},
        {Folder{"Inbox", "IPF.Note", {withNote("inbox item"), Message{"a file", "", {testmail::Attachment{"Child", "content of a file"}}}},
                {Folder{"", "IPF.Note", {withNote("blank 1")}, {Folder{"Child", "IPF.Note", {withNote("blank child")}, {}}}},
                 Folder{"", "IPF.Note", {withNote("blank 2")}, {}},
                 Folder{"Unknown", "IPF.Note", {withNote("named unknown")}, {}},
                 Folder{"?*", "IPF.Note", {withNote("cleans to nothing")}, {}},
                 Folder{"Child", "IPF.Note", {withNote("child of inbox")}, {}}}},
         Folder{"INBOX", "IPF.Note", {withNote("capitals")}, {}},
         Folder{"Inbox", "IPF.Note", {withNote("second inbox")}, {}},
         Folder{"Inbox\t", "IPF.Note", {withNote("inbox and a tab")}, {}}});
    const std::string target = dir / "out";
    RunResult r;
    runInto(r, source, target, true);
    EXPECT_FALSE(r.summary.hadFailures());
    const std::string output = target + "/alike.pst";
    EXPECT_EQ(folderTree(output), folderTree(source));
    // Levels are numbered by walk order below each parent.
    const std::map<std::string, std::string> expected = {
        {"root item", "alike/a.txt"},
        {"inbox item", "alike/Inbox/a.txt"},
        {"a file", "alike/Inbox/Child"},
        {"blank 1", "alike/Inbox/Unknown/a.txt"},
        {"blank child", "alike/Inbox/Unknown/Child/a.txt"},
        {"blank 2", "alike/Inbox/Unknown1/a.txt"},
        {"named unknown", "alike/Inbox/Unknown2/a.txt"},
        {"cleans to nothing", "alike/Inbox/Unknown3/a.txt"},
        {"child of inbox", "alike/Inbox/Child1/a.txt"},  // "Child" is the backup file of "a file"
        {"capitals", "alike/INBOX/a.txt"},
        {"second inbox", "alike/Inbox1/a.txt"},
        {"inbox and a tab", "alike/Inbox2/a.txt"},
    };
    const auto noted = notedBackups(output, target);
    EXPECT_EQ(noted, expected);
    for (const auto& [subject, path] : noted) EXPECT_EQ(readFile(target + "/" + path), "content of " + subject) << path;
    expectReadersAgree(output, dir / "read");
}

// Deeper than the old limit of 256 levels, every folder is copied; beyond
// the walk's own limit a folder is left out for that reason, not as a loop.
TEST(FolderTree, DeepTreesAreCopiedToTheLimitAndToldBeyondIt)
{
    testmail::ScratchDir dir;
    struct Case {
        int levels;
        int copied;
    };
    for (const Case c : {Case{300, 300}, Case{mailstore::kMaxFolderDepth + 1, mailstore::kMaxFolderDepth}}) {
        SCOPED_TRACE(c.levels);
        const std::string name = "deep" + std::to_string(c.levels) + ".pst";
        const std::string source = dir / name;
        {
            auto writer = pst::PstWriter::create(source);
            uint32_t nid = writer->ipmSubtreeNid();
            for (int level = 1; level <= c.levels; ++level) {
                nid = writer->createFolder(nid, "L" + std::to_string(level), "IPF.Note");
                testmail::MessageSource message(plain("at " + std::to_string(level)));
                writer->addMessage(nid, message);
            }
            writer->finish();
        }
        const std::string target = dir / ("out" + std::to_string(c.levels));
        RunResult r;
        runInto(r, source, target);
        const auto& s = r.summary.sources.at(0);
        EXPECT_EQ(s.itemsCopied, static_cast<uint64_t>(c.copied));
        const std::string output = target + "/" + name;
        std::vector<std::string> tree = folderTree(output);
        EXPECT_EQ(tree.size(), static_cast<size_t>(c.copied) + 2);  // the top and Deleted Items besides
        if (c.copied == c.levels) {
            EXPECT_FALSE(r.summary.hadFailures());
            EXPECT_EQ(tree, folderTree(source));
            expectReadersAgree(output, dir / ("read" + std::to_string(c.levels)));
            continue;
        }
        ASSERT_EQ(s.failures.size(), 1u);
        EXPECT_EQ(s.failures[0].what, "folder nested too deeply");
        EXPECT_EQ(s.failures[0].why, mailstore::FolderTooDeepReason());
        EXPECT_EQ(s.failures[0].folderPath.substr(s.failures[0].folderPath.rfind('\\') + 1),
                  "L" + std::to_string(c.levels));
        EXPECT_EQ(s.foldersFailed, 1u);
        bool told = false;
        for (const auto& line : r.observer.texts())
            told = told || line.find("is left out: " + mailstore::FolderTooDeepReason()) != std::string::npos;
        EXPECT_TRUE(told);
        // The new file holds what was copied and is whole.
        const auto report = pst::testing::readWithExternalReaders(output, dir / "deepest", false);
        for (const auto& problem : report.problems)
            if (problem.rfind("pst-oracle", 0) != 0) ADD_FAILURE() << problem;  // its reading recurses too deep
    }
}

// A damaged tree whose folders list the whole top level as their own
// sub-folders: each folder is counted and copied once, every repetition is
// told as one, and neither the count nor the walk multiplies.
TEST(FolderTree, FoldersListedInsideThemselvesAreCopiedOnce)
{
    testmail::ScratchDir dir;
    const std::string written = dir / "written.pst";
    testmail::writeMailbox(written, {}, {Folder{"A", "IPF.Note", {plain("a")}, {}}, Folder{"B", "IPF.Note", {plain("b")}, {}}});
    const std::string source = dir / "looped.pst";
    {
        std::vector<uint32_t> top;
        uint32_t subtree = 0;
        {
            auto reader = pst::PstReader::open(written);
            subtree = reader->ipmSubtreeNid();
            top = reader->folder(subtree).subfolderNids();
        }
        ASSERT_EQ(top.size(), 3u);  // Deleted Items, A, B
        pst_check_test::PstPatcher patcher(written);
        auto hierarchyOf = [](uint32_t folderNid) { return (folderNid & ~0x1Fu) | 0x0D; };
        const uint64_t topTable = patcher.node(hierarchyOf(subtree)).bidData;
        for (uint32_t folder : {top[1], top[2]}) {
            const auto& entry = patcher.node(hierarchyOf(folder));
            patcher.put64(entry.at + 8, topTable);
            patcher.fixPageCrc(entry.at);
        }
        patcher.save(source);
    }
    RunResult r;
    runInto(r, source, dir / "out");
    const auto& s = r.summary.sources.at(0);
    EXPECT_EQ(s.itemsCopied, 2u);
    // Below A: Deleted Items and A again, then B for the first time; below
    // B: all three again; then B again at the top.
    EXPECT_EQ(s.failures.size(), 6u);
    for (const auto& failure : s.failures)
        EXPECT_EQ(failure.what, "folder repeated in its own tree") << failure.folderPath << ": " << failure.why;
    const auto report = pst::testing::readWithExternalReaders(dir / "out/looped.pst", dir / "read");
    for (const auto& problem : report.problems) ADD_FAILURE() << problem;
}
