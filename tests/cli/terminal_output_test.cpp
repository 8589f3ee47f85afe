// What the command line shows of text from a PST: control characters escaped
// wherever it is printed (a name made to clear the screen and forge a
// success line), the real text kept in files and JSON, and the inspect
// folder table aligned in terminal columns whatever the names hold.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/terminal_text.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/test_mailbox.h"

namespace {

using testmail::runShell;

const std::string kCli = PELLICOR_CLI;
// Clears the screen, goes to its top and writes a line of its own there.
const std::string kForged = "\x1b[2J\x1b[H Process completed successfully.";
const std::string kForgedShown = "\\x1b[2J\\x1b[H Process completed successfully.";

std::string q(const std::string& s) { return test_support::ShellQuote(s); }

std::string runCli(const std::string& args, int* status)
{
    return runShell(q(kCli) + " " + args + " 2>&1", status);
}

bool holdsControlBytes(const std::string& text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
}

} // namespace

TEST(TerminalText, ControlCharactersAndBadBytesAreShownEscaped)
{
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {kForged, kForgedShown},
        {"tab\there\r\nnext", "tab\\x09here\\x0d\\x0anext"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "2J", "c1 \\u009b2J"},           // U+009B, the one-character CSI
        {"lone \x9b" "2J", "lone \\x9b2J"},             // the same as a bare byte: not UTF-8
        {"bad \xff\xc3", "bad \\xff\\xc3"},             // invalid and cut-off sequences
        {"Grüße – 会議 \xc2\xa0" "end", "Grüße – 会議 \xc2\xa0" "end"},  // no-break space is text
        {"Inbox\\Sub", "Inbox\\Sub"},                    // a path's separator stays
    };
    for (const Case& c : cases) EXPECT_EQ(cli::TerminalText(c.text), c.shown) << c.text;
}

TEST(TerminalText, WidthsAreCountedInTerminalColumns)
{
    struct Case {
        std::string text;
        size_t columns;
    };
    const Case cases[] = {
        {"", 0},
        {"Inbox", 5},
        {"Éléments envoyés", 16},     // two bytes each, one column
        {"会議室", 6},                 // wide
        {"Cafe\xcc\x81", 4},            // e + combining acute
        {"\xef\xbc\xa1\xef\xbc\xa2", 4},  // fullwidth A B
        {"\xf0\x9f\x93\x8e", 2},        // an emoji (paperclip)
        {"bad \xff", 5},                // an invalid byte takes a column
    };
    for (const Case& c : cases) EXPECT_EQ(cli::DisplayColumns(c.text), c.columns) << c.text;
    EXPECT_EQ(cli::PadToColumns("会議", 6), "会議  ");
    EXPECT_EQ(cli::PadToColumns("会議室", 4), "会議室");
    // A cut never splits a character, nor leaves half of a wide one.
    EXPECT_EQ(cli::CutToColumns("会議室", 5), "会議");
    EXPECT_EQ(cli::CutToColumns("Cafe\xcc\x81!", 4), "Cafe\xcc\x81");
    EXPECT_EQ(cli::CutToColumns("abc", 10), "abc");
}

// The name column of inspect's folder table is 44 columns wide, indent
// included: the counts start in the same column on every line.
TEST(TerminalText, InspectFolderTableStaysAligned)
{
    testmail::ScratchDir dir;
    struct Name {
        std::string name;
        size_t columns;  // as shown
    };
    const Name names[] = {
        {"Inbox", 5}, {"Éléments envoyés", 16}, {"会議室の記録", 12}, {"Cafe\xcc\x81", 4}, {"Tab\there", 11},
    };
    std::vector<testmail::Folder> folders;
    for (const Name& n : names) folders.push_back({n.name, "IPF.Note", {}, {}});
    folders.back().children.push_back({"Ελληνικά", "IPF.Note", {}, {}});
    const std::string source = dir / "names.pst";
    testmail::writeMailbox(source, {}, folders);
    int status = -1;
    const std::string out = runCli("inspect " + q(source), &status);
    ASSERT_EQ(status, 0) << out;
    auto lineOf = [&](const std::string& shown) {
        const size_t at = out.find("\n" + shown);
        EXPECT_NE(at, std::string::npos) << shown << "\n" << out;
        return at == std::string::npos ? std::string() : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    };
    auto expectCountsAt44 = [&](const std::string& indent, const std::string& shown, size_t columns) {
        const std::string line = lineOf(indent + shown);
        ASSERT_GT(line.size(), indent.size() + shown.size()) << line;
        const std::string rest = line.substr(indent.size() + shown.size());
        const size_t spaces = rest.find_first_not_of(' ');
        // 44 columns of name, then " %6u": the 0 comes 50 columns in.
        EXPECT_EQ(indent.size() + columns + spaces, 50u) << line;
        EXPECT_EQ(rest.substr(spaces, 7), "0 items") << line;
    };
    for (const Name& n : names) expectCountsAt44("  ", cli::TerminalText(n.name), n.columns);
    expectCountsAt44("    ", "Ελληνικά", 8);
}

// A folder, a subject and an attachment named to clear the screen: `run`
// (log, red lines, status) and `inspect` show them escaped; the new PST, the
// report and inspect's JSON keep the real text.
TEST(TerminalText, NamesFromThePstCannotActOnTheTerminal)
{
    testmail::ScratchDir dir;
    const std::string folder = "Inbox" + kForged;
    const std::string subject = "Hi\x1b]0;owned\x07";
    // Long enough that its backup path passes the system's limit below, so
    // that a red line names it.
    const std::string attachment = std::string(150, 'r') + kForged + ".pdf";
    const std::string source = dir / "box.pst";
    testmail::writeMailbox(source, {},
                           {testmail::Folder{folder, "IPF.Note",
                                             {testmail::Message{subject, "", {testmail::Attachment{attachment, "PDF"}}}},
                                             {}}});
    std::string target = dir / "out";
    while (target.size() < 3900 - 201) target += "/" + std::string(200, 'd');
    target += "/" + std::string(3900 - target.size() - 1, 'e');
    const std::string report = dir / "report.json";

    int status = -1;
    std::string out = runCli("run --attachments remove-note --target " + q(target) + " --report " + q(report) + " " +
                              q(source),
                          &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_FALSE(holdsControlBytes(out)) << out;
    EXPECT_NE(out.find("Process Start Folder : Inbox" + kForgedShown), std::string::npos) << out;
    EXPECT_NE(out.find("Item \"Hi\\x1b]0;owned\\x07\" in folder Inbox" + kForgedShown + ": Attachment \"" +
                       std::string(150, 'r') + kForgedShown + ".pdf\" was kept"),
              std::string::npos)
        << out;
    // The one success line is the forged one, escaped; the real end says otherwise.
    EXPECT_NE(out.find("Process completed with 1 problem."), std::string::npos) << out;

    std::ifstream in(report);
    const auto doc = nlohmann::json::parse(in);
    ASSERT_EQ(doc["sources"].size(), 1u);
    const auto& failures = doc["sources"][0]["failures"];
    ASSERT_EQ(failures.size(), 1u) << failures.dump();
    EXPECT_EQ(failures[0]["folder"], folder);
    EXPECT_EQ(failures[0]["item"]["subject"], subject);
    EXPECT_EQ(failures[0]["attachment"], attachment);

    auto reader = pst::PstReader::open(target + "/box.pst");
    const auto top = reader->folder(reader->ipmSubtreeNid()).subfolderNids();
    bool found = false;
    for (uint32_t nid : top) found = found || reader->folder(nid).name() == folder;
    EXPECT_TRUE(found) << "the new PST keeps the folder's real name";
    const std::string checked = runCli("verify --strict " + q(target + "/box.pst"), &status);
    EXPECT_EQ(status, 0) << checked;
    runShell("pffinfo " + q(target + "/box.pst") + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << "pffinfo";

    out = runCli("inspect --items " + q(source), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_FALSE(holdsControlBytes(out)) << out;
    EXPECT_NE(out.find("  Inbox" + kForgedShown), std::string::npos) << out;
    EXPECT_NE(out.find("- Hi\\x1b]0;owned\\x07 [IPM.Note]"), std::string::npos) << out;
    EXPECT_NE(out.find("* " + std::string(150, 'r') + kForgedShown + ".pdf"), std::string::npos) << out;

    const std::string json = runShell(q(kCli) + " inspect --items --json " + q(source), &status);
    EXPECT_EQ(status, 0) << json;
    const auto inspected = nlohmann::json::parse(json);
    bool named = false;
    for (const auto& f : inspected["folders"]) named = named || f["path"].back() == folder;
    EXPECT_TRUE(named) << json;
}
