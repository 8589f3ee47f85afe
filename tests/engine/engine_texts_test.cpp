// Texts the run shows and writes: the item counter, message id
// normalisation, and the text note's bytes.
#include <gtest/gtest.h>

#include "attachments/archive_password_rules.h"
#include "attachments/text_note.h"
#include "engine/duplicate_filter.h"
#include "engine/status_texts.h"

TEST(EngineTexts, ItemCounter)
{
    EXPECT_EQ(engine::text::FormatItemProgress(5, 120), "Process \"5\" Items From \"120\"");
    EXPECT_EQ(engine::text::FormatItemProgress(0, 0), "Process \"0\" Items From \"0\"");
}

TEST(EngineTexts, FinalMessageTellsWhetherAnythingFailed)
{
    EXPECT_EQ(engine::text::FinalMessage(false, 0), "Process completed successfully.");
    EXPECT_EQ(engine::text::FinalMessage(false, 1), "Process completed with 1 problem. The red line in the log names it.");
    EXPECT_EQ(engine::text::FinalMessage(false, 3), "Process completed with 3 problems. The red lines in the log name them.");
    EXPECT_EQ(engine::text::FinalMessage(true, 0), "Process stop by user.");
    EXPECT_EQ(engine::text::FinalMessage(true, 2), "Process stop by user.");
}

TEST(ArchivePasswordRules, RefusedWhenTheByteRuleCannotKeepThem)
{
    struct Case {
        std::string password;
        const char* problem;  // part of the refusal; "" when accepted
        bool warned;          // beyond ASCII
    };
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
        if (*c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        } else {
            EXPECT_EQ(problem, "");
        }
        if (problem.empty()) {
            EXPECT_EQ(!attachments::ArchivePasswordWarning(c.password).empty(), c.warned);
        }
    }
}

TEST(EngineTexts, MessageIdsMatchWithoutCaseAndOuterBlanks)
{
    EXPECT_EQ(engine::NormalizeMessageId("  <AbC@Example.ORG>\t"), "<abc@example.org>");
    EXPECT_EQ(engine::NormalizeMessageId("<ÄÖ@x>"), "<äö@x>");
    EXPECT_EQ(engine::NormalizeMessageId("<a b@x>"), "<a b@x>");  // inner blanks stay
}

TEST(TextNote, Latin1WhenEveryCharacterFitsElseUtf8WithBom)
{
    const std::string head = "Kelvane Software Pvt. Ltd.\r\nSave Attachment Path is : ";
    EXPECT_EQ(attachments::TextNoteContent("/t/Box/Inbox/report.pdf"), head + "/t/Box/Inbox/report.pdf");
    // é (U+00E9) is one byte in ISO 8859-1.
    EXPECT_EQ(attachments::TextNoteContent("/t/r\xC3\xA9sum\xC3\xA9.pdf"), head + "/t/r\xE9sum\xE9.pdf");
    // 写 (U+5199) does not fit: the whole note is UTF-8 after a byte-order mark.
    EXPECT_EQ(attachments::TextNoteContent("/t/\xE5\x86\x99.jpg"), "\xEF\xBB\xBF" + head + "/t/\xE5\x86\x99.jpg");
    EXPECT_EQ(attachments::TextNoteContent(""), head);
}
