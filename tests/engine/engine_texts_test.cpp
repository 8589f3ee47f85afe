// Texts the run shows and writes: the item counter, message id
// normalisation, and the text note's bytes.
#include <gtest/gtest.h>

#include "attachments/text_note.h"
#include "engine/duplicate_filter.h"
#include "engine/status_texts.h"

TEST(EngineTexts, ItemCounter)
{
    EXPECT_EQ(engine::text::FormatItemProgress(5, 120), "Process \"5\" Items From \"120\"");
    EXPECT_EQ(engine::text::FormatItemProgress(0, 0), "Process \"0\" Items From \"0\"");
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
