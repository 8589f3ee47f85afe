// What `inspect` reads, without printing: folders in tree order with their
// counts, messages and attachments with SHA-256 digests taken through
// OpenSSL, and the JSON document built from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/inspect_output.h"
#include "cli/store_inspection.h"
#include "tests/engine/test_mailbox.h"

namespace {

// Keeps its own copy of each report it is handed, so a test can check them after the walk has
// ended. Only the fields named in the copying code are carried over; a check on another field of a
// folder, message or attachment would see its default, so extend the copy first.
struct Collected : cli::InspectSink {
    cli::StoreOverview store;
    std::vector<cli::FolderReport> folders;
    cli::InspectTotals totals;
    std::vector<cli::InspectProblem> problems;
    int finished = 0;

    void overview(const cli::StoreOverview& s) override
    {
        store.displayName = s.displayName;
        store.root = s.root;
        // A second overview would replace these messages, whereas folders are appended in the
        // order they arrive, which is the order the first test checks.
        store.rootMessages.clear();
        for (const auto& m : s.rootMessages) store.rootMessages.push_back(copy(m));
    }
    void folder(const cli::FolderReport& f) override
    {
        cli::FolderReport c;
        c.path = f.path;
        c.counts = f.counts;
        for (const auto& m : f.messages) c.messages.push_back(copy(m));
        folders.push_back(std::move(c));
    }
    void finish(const cli::InspectTotals& t, const std::vector<cli::InspectProblem>& p) override
    {
        totals = t;
        problems = p;
        // Counted rather than flagged, so that a second call fails the check for exactly 1.
        ++finished;
    }

    // Calls itself for an attachment that holds a message, so nested messages are copied to their
    // full depth; it ends at attachments without one.
    static cli::MessageReport copy(const cli::MessageReport& m)
    {
        cli::MessageReport c;
        c.subject = m.subject;
        for (const auto& a : m.attachments) {
            cli::AttachmentReport ac;
            ac.longFilename = a.longFilename;
            ac.size = a.size;
            ac.sha256 = a.sha256;
            if (a.message) ac.message = std::make_unique<cli::MessageReport>(copy(*a.message));
            c.attachments.push_back(std::move(ac));
        }
        return c;
    }
};

// Reference digests, from sha256sum.
const char* const kShaOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char* const kShaOfNothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The expected counts follow from this layout: one message with a 3-byte attachment at the top,
// then two messages in Inbox with 2 + 1 attachments. Changing it means changing the numbers in the
// tests.
void writeBox(const std::string& path)
{
    // 70000 bytes: more than one read buffer of the digest loop.
    const std::string big(70000, 'z');
    testmail::writeMailbox(
        path, {testmail::Message{"at the top", "<top@x>", {{"abc.txt", "abc"}}}},
        {testmail::Folder{"Inbox",
                          "IPF.Note",
                          {testmail::Message{"two", "<two@x>", {{"empty.bin", ""}, {"big.bin", big}}},
                           testmail::Message{"fwd", "<fwd@x>", {{"inner", "", false, true}}}},
                          {testmail::Folder{"Sub", "IPF.Note", {}, {}}}},
         testmail::Folder{"Sent", "IPF.Note", {}, {}}});
}

void inspectBox(const testmail::ScratchDir& dir, bool withMessages, Collected& got)
{
    writeBox(dir / "box.pst");
    auto reader = pst::PstReader::open(dir / "box.pst");
    // The reader goes away on return, so the sink must not keep references into the reports.
    cli::InspectStore(*reader, withMessages, got);
}

} // namespace

TEST(StoreInspection, FoldersCountsAndDigests)
{
    testmail::ScratchDir dir;
    Collected got;
    inspectBox(dir, true, got);

    EXPECT_EQ(got.finished, 1);
    EXPECT_TRUE(got.problems.empty());
    // The size checks are ASSERT because the next lines index element 0; EXPECT would carry on
    // into an empty vector.
    ASSERT_EQ(got.store.rootMessages.size(), 1u);
    ASSERT_EQ(got.store.rootMessages[0].attachments.size(), 1u);
    EXPECT_EQ(got.store.rootMessages[0].attachments[0].sha256.value_or(""), kShaOfAbc);
    EXPECT_EQ(got.store.root.attachmentBytes, 3u);

    // Parents before children, each with its whole path.
    std::vector<std::vector<std::string>> paths;
    for (const auto& f : got.folders) paths.push_back(f.path);
    // The writer makes the store's Deleted Items folder first.
    const std::vector<std::vector<std::string>> expected{{"Deleted Items"}, {"Inbox"}, {"Inbox", "Sub"}, {"Sent"}};
    // Sub has to come between Inbox and Sent: a walk level by level would list Sent first and fail
    // here.
    EXPECT_EQ(paths, expected);

    {
        // The temporary stream is destroyed at the end of this statement, which flushes the file
        // before it is hashed below.
        std::ofstream(dir / "big.bin", std::ios::binary) << std::string(70000, 'z');
    }
    const std::string bigSha = testmail::sha256File(dir / "big.bin");
    // A SHA-256 digest is 64 hex digits, so a helper that failed is caught here and not compared
    // as if it were a digest.
    ASSERT_EQ(bigSha.size(), 64u);

    const cli::FolderReport& inbox = got.folders.at(1);
    EXPECT_EQ(inbox.counts.items, 2u);
    EXPECT_EQ(inbox.counts.attachments, 3u);
    ASSERT_EQ(inbox.messages.size(), 2u);
    // The order of messages within a folder is not assumed.
    const auto& two = inbox.messages[0].subject == "two" ? inbox.messages[0] : inbox.messages[1];
    ASSERT_EQ(two.attachments.size(), 2u);
    for (const auto& a : two.attachments) {
        if (a.longFilename == "empty.bin") {
            // An empty attachment must still carry a digest; a missing one becomes "" and fails
            // the comparison.
            EXPECT_EQ(a.sha256.value_or(""), kShaOfNothing);
        } else {
            EXPECT_EQ(a.size, 70000u);
            EXPECT_EQ(a.sha256.value_or(""), bigSha);
        }
    }
    // Deleted Items, Inbox, Sub and Sent make 4, so the root is not counted as a folder, yet its
    // message and attachment are in the totals: 1 + 2 items, 1 + 3 attachments.
    EXPECT_EQ(got.totals.folders, 4u);
    EXPECT_EQ(got.totals.items, 3u);
    EXPECT_EQ(got.totals.attachments, 4u);
}

TEST(StoreInspection, WithoutMessagesNoDigestIsTaken)
{
    testmail::ScratchDir dir;
    Collected got;
    inspectBox(dir, false, got);
    EXPECT_TRUE(got.store.rootMessages.empty());
    // Counts do not depend on message reports: they stay the same when none are asked for.
    EXPECT_EQ(got.store.root.attachments, 1u);
    for (const auto& f : got.folders) EXPECT_TRUE(f.messages.empty());
    EXPECT_EQ(got.totals.attachments, 4u);
}

// The JSON printer's document parses, keeps its keys in order, and writes a
// name that is not UTF-8 with U+FFFD instead of breaking the document.
TEST(StoreInspection, JsonDocumentParsesWithKeysInOrder)
{
    testmail::ScratchDir dir;
    std::FILE* out = std::fopen((dir / "out.json").c_str(), "w+");
    ASSERT_NE(out, nullptr);
    {
        // The inner scope destroys the printer while the file is still open.
        auto json = cli::MakeJsonInspectOutput(true, out);
        cli::StoreOverview store;
        store.displayName = "bad \xC0 name";
        json->overview(store);
        cli::FolderReport folder;
        folder.path = {"Inbox", "quote \" and \n"};
        json->folder(folder);
        json->finish({}, {{"folder Inbox", "damaged"}});
    }
    // Closing writes out the buffered text before the file is read back.
    std::fclose(out);
    std::ifstream in(dir / "out.json");
    // The ordered type keeps keys as they stand in the file; plain nlohmann::json would sort them
    // and hide a wrong order.
    const auto doc = nlohmann::ordered_json::parse(in);
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    const std::vector<std::string> expected{"format", "encryption", "display_name", "root_items", "root_messages",
                                            "folders", "errors"};
    EXPECT_EQ(keys, expected);
    // The single byte C0 becomes the three bytes EF BF BD, which are U+FFFD in UTF-8.
    EXPECT_EQ(doc["display_name"], "bad \xEF\xBF\xBD name");
    EXPECT_EQ(doc["folders"][0]["path"][1], "quote \" and \n");
    // The folder was given no container class, and the key is still written, with null.
    EXPECT_EQ(doc["folders"][0]["container_class"], nullptr);
    EXPECT_EQ(doc["errors"][0]["what"], "damaged");
}
