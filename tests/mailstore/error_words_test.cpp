// A source that cannot be opened is named, with what is wrong in a user's
// words first and the library's detail after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mailstore/error_text.h"
#include "mailstore/store_session.h"
#include "pst/io/error.h"
#include "tests/engine/test_mailbox.h"

using mailstore::StoreSession;

namespace {

// Overwrites one byte of a file.
void flipByte(const std::string& path, std::streamoff offset)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset);
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x5A);
    f.seekp(offset);
    f.write(&c, 1);
}

} // namespace

TEST(ErrorWords, OpeningABadSourceSaysWhatIsWrongInPlainWords)
{
    testmail::ScratchDir dir;
    const std::string good = dir / "good.pst";
    testmail::writeMailbox(good, {}, {testmail::Folder{"Inbox", "IPF.Note", {}, {}}});
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* words;   // after the path
        const char* detail;  // part of the library's text, in brackets after the words
    };
    const Case cases[] = {
        {"text.pst", [](const std::string& p) { std::ofstream(p) << "plain text, long enough to hold a header, but not a PST\n"; },
         " is not a PST file (", "bad magic"},
        {"cut.pst",
         [&](const std::string& p) {
             std::filesystem::copy_file(good, p);
             std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
         },
         " is incomplete: it ends before its data does (", "truncated"},
        {"header.pst",
         [&](const std::string& p) {
             std::filesystem::copy_file(good, p);
             flipByte(p, 0x30);  // inside the range the header's CRC covers
         },
         " is damaged: a block's checksum does not match (", "CRC mismatch"},
        {"absent.pst", [](const std::string&) {}, " could not be read (", "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        c.make(path);
        StoreSession session(StoreSession::Role::Source);
        std::string error;
        ASSERT_FALSE(session.OpenStore(path, error));
        EXPECT_EQ(error.rfind(path + c.words, 0), 0u) << error;
        EXPECT_NE(error.find(c.detail), std::string::npos) << error;
        EXPECT_EQ(error.back(), ')') << error;
        // The library's text does not say the plain words again.
        std::string words = c.words;  // " is not a PST file (" -> "not a PST file"
        words = words.substr(words.rfind(" is ", 0) == 0 ? 4 : 1);
        words.resize(words.size() - 2);
        EXPECT_EQ(error.find(words, error.find(words) + 1), std::string::npos) << error;
    }
}

TEST(ErrorWords, FailuresInsideAnOpenSourceBlameTheFileOnlyForItsData)
{
    const pst::FormatError checksum(pst::ErrorCode::BadCrc, "block 0x64 at offset 0x4400: CRC mismatch", pst::ErrorPlace::block(0x64, 0x4400));
    EXPECT_EQ(mailstore::SourceProblemText(checksum),
              "the source file is damaged: a block's checksum does not match (block 0x64 at offset 0x4400: CRC mismatch)");
    const pst::FormatError damaged(pst::ErrorCode::BadType, "heap in node 0x8062: not a heap (signature 0x0)", pst::ErrorPlace::node(0x8062));
    EXPECT_EQ(mailstore::SourceProblemText(damaged),
              "the source file is damaged (heap in node 0x8062: not a heap (signature 0x0))");
    // A failure of the disk or of the new file is told as it is.
    const pst::IoError disk("cannot write /out/x.pst: No space left on device");
    EXPECT_EQ(mailstore::SourceProblemText(disk), "cannot write /out/x.pst: No space left on device");
    // Long details are cut like every error text.
    const pst::FormatError longOne(std::string(1000, 'x'));
    EXPECT_EQ(mailstore::FileProblemText("/a.pst", longOne).size(), mailstore::kMaxErrorTextLength);
}
