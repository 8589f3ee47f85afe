// Texts the run shows and writes: the item counter, message id
// normalisation, and the text note's bytes.
#include <gtest/gtest.h>

#include "attachments/archive_password_rules.h"
#include "attachments/text_note.h"
#include "engine/duplicate_filter.h"
#include "engine/failure_text.h"
#include "engine/status_texts.h"

// Pins the exact wording and bytes of the engine's small text functions by calling each one
// directly and comparing what it returns, without starting a run or opening a mailbox. Failure
// lines and archive passwords are driven by tables, where a row holds one input and the outcome
// expected for it. The remaining tests call their function with literal arguments. The tests share
// no state, so they can run in any order, and a deliberate change of wording has to be made here
// too.
TEST(EngineTexts, ItemCounter)
{
    // The numbers stand inside double quotes as part of the text. The stop test among the parallel
    // runs waits for exactly this form, with 3 and 200, before it calls requestStop, so a change
    // of wording would keep that stop from being requested.
    EXPECT_EQ(engine::text::FormatItemProgress(5, 120), "Process \"5\" Items From \"120\"");
    EXPECT_EQ(engine::text::FormatItemProgress(0, 0), "Process \"0\" Items From \"0\"");
}

TEST(EngineTexts, FinalMessageTellsWhetherAnythingFailed)
{
    EXPECT_EQ(engine::text::FinalMessage(false, 0), "Process completed successfully.");
    // One problem takes the singular in three places: "problem", "line ... names" and "it". A
    // count of 3 switches them together.
    EXPECT_EQ(engine::text::FinalMessage(false, 1), "Process completed with 1 problem. The red line in the log names it.");
    EXPECT_EQ(engine::text::FinalMessage(false, 3), "Process completed with 3 problems. The red lines in the log name them.");
    EXPECT_EQ(engine::text::FinalMessage(true, 0), "Process stop by user.");
    // A stop by the user outranks the count: with 2 problems the text is the same as with none.
    EXPECT_EQ(engine::text::FinalMessage(true, 2), "Process stop by user.");
}

// Each kind of failure gets the red line it had when every call wrote its own.
TEST(EngineTexts, EachFailureKindHasItsLine)
{
    using engine::Failure;
    // Passed as the second argument for every row. A row that sets no file can still name the
    // source through it, as "The new PST file for /m/a.pst could not be created: no target" does.
    const std::string source = "/m/a.pst";
    struct Case {
        Failure failure;
        const char* line;
    };
    // Rows differ in which fields they leave out, since that selects the wording. Without a
    // folderPath the place becomes "the top of the store"; without a subject, itemIndex 2 gives
    // "Item 2 (no subject)". Where told is set it is printed in place of why: "sub-folder 3: bad"
    // with told "bad" ends in just "bad", so the position isn't said twice. Designated
    // initialisers must follow the declaration order of Failure's fields, so a new row has to keep
    // that order.
    const Case cases[] = {
        {{.what = Failure::kOpenSource, .why = "/m/a.pst is not a PST file (bad magic)"},
         "/m/a.pst is not a PST file (bad magic)"},
        {{.what = Failure::kOpenSource, .why = "it is a folder", .file = source},
         "Can not open PST File /m/a.pst: it is a folder"},
        {{.what = Failure::kCreateNewFile, .why = "disk full", .file = "/o/a.pst"},
         "The new PST file /o/a.pst could not be created: disk full"},
        {{.what = Failure::kCreateNewFile, .why = "no target"}, "The new PST file for /m/a.pst could not be created: no target"},
        {{.what = Failure::kWriteNewFile, .why = "disk full", .file = "/o/a.pst"},
         "The new PST file /o/a.pst could not be written: disk full"},
        {{.what = Failure::kReadStorePassword, .why = "bad", .file = source},
         "The password property of /m/a.pst could not be read: bad"},
        {{.what = Failure::kReadNamedProperties, .why = "bad", .file = source},
         "The named properties of /m/a.pst could not be read: bad"},
        {{.folderPath = "Inbox", .what = Failure::kReadSubfolders, .why = "bad"},
         "The sub-folders of folder Inbox could not be read: bad"},
        {{.what = Failure::kReadSubfolder, .why = "sub-folder 3: bad", .position = 3, .told = "bad"},
         "Sub-folder 3 of the top of the store could not be read: bad"},
        {{.folderPath = "A\\B", .what = Failure::kFolderLoop, .why = "it appears again inside its own folder tree"},
         "Folder A\\B is left out: it appears again inside its own folder tree"},
        {{.folderPath = "A", .what = Failure::kFolderTooDeep, .why = "too deep"}, "Folder A is left out: too deep"},
        {{.folderPath = "A", .what = Failure::kMakeFolder, .why = "bad"}, "Folder A could not be made in the new PST file: bad"},
        {{.folderPath = "Trash", .what = Failure::kNameDeletedItems, .why = "bad"},
         "The Deleted Items folder of the new PST file could not be named Trash: bad"},
        {{.folderPath = "Trash", .what = Failure::kNameDeletedItems, .why = "bad", .file = "/o/a (2).pst"},
         "The Deleted Items folder of the new PST file /o/a (2).pst could not be named Trash: bad"},
        {{.itemSubject = "Big", .what = Failure::kItemLargerThanPart, .why = "it is larger than the part size"},
         "Item \"Big\" in the top of the store: it is larger than the part size"},
        {{.folderPath = "A", .what = Failure::kItemLargerThanPart, .why = "it is larger"}, "An item in folder A: it is larger"},
        {{.folderPath = "A", .what = Failure::kReadItems, .why = "bad", .told = "the source file is damaged: bad"},
         "The items of folder A could not be read: the source file is damaged: bad"},
        {{.what = Failure::kReadItems, .why = "bad"}, "The items of the top of the store could not be read: bad"},
        {{.folderPath = "A", .itemIndex = 4, .what = Failure::kReadItem, .why = "bad", .told = "damaged: bad"},
         "Item 4 in folder A could not be read: damaged: bad"},
        {{.folderPath = "A", .itemSubject = "Hi", .itemIndex = 2, .what = Failure::kCopyItem, .why = "bad"},
         "Item \"Hi\" in folder A was not copied: bad"},
        {{.itemIndex = 2, .what = Failure::kCopyItem, .why = "bad"}, "Item 2 (no subject) in the top of the store was not copied: bad"},
        {{.folderPath = "A", .itemSubject = "Hi", .itemIndex = 2, .attachmentName = "r.pdf", .what = Failure::kSaveAttachment,
          .why = "could not be saved: full", .told = "Attachment \"r.pdf\" was kept: it could not be saved: full"},
         "Item \"Hi\" in folder A: Attachment \"r.pdf\" was kept: it could not be saved: full"},
    };
    // The whole line is compared, not a part of it. Some kinds fill several rows, so the kind
    // printed on a mismatch may not single out the row; the two compared texts do.
    for (const Case& c : cases) EXPECT_EQ(engine::text::FailureText(c.failure, source), c.line) << c.failure.what;
}

TEST(ArchivePasswordRules, RefusedWhenTheByteRuleCannotKeepThem)
{
    struct Case {
        // A std::string rather than a char pointer, so that the row with a zero byte keeps its
        // three bytes. Built without the explicit length 3, it would end at the zero and become
        // the acceptable password "a".
        std::string password;
        const char* problem;  // part of the refusal; "" when accepted
        bool warned;          // beyond ASCII
    };
    // The length limit counts characters, not bytes: 259 pass and 260 are refused, while 258 plus
    // a two-byte é passes although it takes 260 bytes.
    const Case cases[] = {
        {"Sesam 0pen", "", false},
        {"", "is empty", false},
        {std::string(259, 'x'), "", false},
        {std::string(260, 'x'), "has 260 characters", false},
        {std::string(258, 'x') + "\xC3\xA9", "", true},              // 259 characters, 260 bytes
        {"caf\xC3\xA9", "", true},                                  // é is Latin-1
        {"\xC3\xBF", "", true},                                     // U+00FF, the last one
        {"pass\xC4\x80", "the character \"\xC4\x80\"", false},       // U+0100
        {"\xE5\xAF\x86\xE7\xA0\x81", "only Latin-1", false},            // CJK
        {"\xF0\x9F\x94\x91", "only Latin-1", false},                  // outside the BMP
        {std::string("a\0b", 3), "zero character", false},
        {"\xE9t\xE9", "not valid UTF-8", false},                     // Latin-1 bytes, not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const std::string problem = attachments::ArchivePasswordProblem(c.password);
        // Tests the first character, so an empty string selects the branch for accepted passwords.
        if (*c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        } else {
            EXPECT_EQ(problem, "");
        }
        // The warning is asked for just when the password was accepted, so the warned value of a
        // refused row is never compared.
        if (problem.empty()) {
            EXPECT_EQ(!attachments::ArchivePasswordWarning(c.password).empty(), c.warned);
        }
    }
}

TEST(EngineTexts, MessageIdsMatchWithoutCaseAndOuterBlanks)
{
    EXPECT_EQ(engine::NormalizeMessageId("  <AbC@Example.ORG>\t"), "<abc@example.org>");
    // Letters beyond ASCII are folded as well; lower-casing ASCII bytes alone would leave Ä and Ö
    // as they are.
    EXPECT_EQ(engine::NormalizeMessageId("<ÄÖ@x>"), "<äö@x>");
    EXPECT_EQ(engine::NormalizeMessageId("<a b@x>"), "<a b@x>");  // inner blanks stay
}

TEST(TextNote, Latin1WhenEveryCharacterFitsElseUtf8WithBom)
{
    // The head ends directly after the label, with no line break, so the path follows on the same
    // line. The first line ends in CR LF.
    const std::string head = "Kelvane Software Pvt. Ltd.\r\nSave Attachment Path is : ";
    EXPECT_EQ(attachments::TextNoteContent("/t/Box/Inbox/report.pdf"), head + "/t/Box/Inbox/report.pdf");
    // é (U+00E9) is one byte in ISO 8859-1.
    EXPECT_EQ(attachments::TextNoteContent("/t/r\xC3\xA9sum\xC3\xA9.pdf"), head + "/t/r\xE9sum\xE9.pdf");
    // 写 (U+5199) does not fit: the whole note is UTF-8 after a byte-order mark.
    EXPECT_EQ(attachments::TextNoteContent("/t/\xE5\x86\x99.jpg"), "\xEF\xBB\xBF" + head + "/t/\xE5\x86\x99.jpg");
    // An empty path leaves the head alone, with neither a byte-order mark nor a closing line
    // break.
    EXPECT_EQ(attachments::TextNoteContent(""), head);
}
