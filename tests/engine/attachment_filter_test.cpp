// The attachment filter: the values people type, which attachments it
// selects, and runs in every attachment mode with each criterion and their
// combination, checked in the new PST files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "attachments/attachment_selection.h"
#include "engine/filter_values.h"
#include "engine/run_driver.h"
#include "engine/status_texts.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"

using testmail::Attachment;
using testmail::Folder;
using testmail::Message;

namespace {

// Unix times here count seconds, so one day is 86400 of them.
constexpr int64_t kDay = 86400;
const int64_t kJan2024 = *engine::DayStart(2024, 1, 1);

TEST(FilterValues, Sizes)
{
    // K, M and G multiply by powers of 1024 in either case, and one trailing B is allowed. The
    // whole text has to fit: a space, a sign, a decimal point or a second B gives nullopt. The
    // last two cases overflow at different points. 99999999999999999999 is already too large as
    // digits, while 17179869184 is 2^34 and fits, but times 2^30 it is 2^64, which would wrap to 0
    // if the product went unchecked.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"500K", 500 * 1024},   {"2M", 2 * 1024 * 1024}, {"1g", 1ULL << 30}, {"500KB", 500 * 1024},
        {"2mb", 2 * 1024 * 1024}, {"1234", 1234},          {"0", 0},           {"", std::nullopt},
        {"K", std::nullopt},    {"5Q", std::nullopt},    {"2 M", std::nullopt}, {"-3K", std::nullopt},
        {"1.5M", std::nullopt}, {"2MBB", std::nullopt},  {"99999999999999999999", std::nullopt},
        {"17179869184G", std::nullopt},  // overflows 64 bits once multiplied
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(engine::ParseSizeValue(text), expected) << text;
}

TEST(FilterValues, DatesAndAges)
{
    // Noon, not midnight, so the cases show that an age counts back from the exact moment. "730d"
    // gives noon on 2022-01-01, not the start of that day.
    const int64_t now = kJan2024 + 12 * 3600;
    // A date gives the start of its day, an age gives now minus that many days. "99999999d" is
    // refused although its product, about 8.6e12 seconds, fits in 64 bits, so the parser has to
    // keep a limit of its own below overflow.
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"2024-01-01", kJan2024},
        {"2024-02-29", *engine::DayStart(2024, 2, 29)},
        {"1970-01-01", 0},
        {"730d", now - 730 * kDay},
        {"0d", now},
        {"10D", now - 10 * kDay},
        {"2023-02-29", std::nullopt},  // not a leap year
        {"2024-13-01", std::nullopt},
        {"2024-1-01", std::nullopt},
        {"24-01-01xx", std::nullopt},
        {"d", std::nullopt},
        {"-5d", std::nullopt},
        {"730", std::nullopt},
        {"99999999d", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(engine::ParseOlderThanValue(text, now), expected) << text;
    // 2000 is a leap year although it is a century, so 1 March is day 11017 since 1970, and 11017
    // * 86400 = 951868800. Leaving out 29 February would give one day less.
    EXPECT_EQ(engine::DayStart(2000, 3, 1), int64_t{951868800});
}

TEST(FilterValues, TypeLists)
{
    using List = std::vector<std::string>;
    // Entries are trimmed, lose a leading dot and are lowercased, and empty entries between commas
    // are dropped. One bad entry refuses the whole list, and so does a list with no entry left,
    // such as ",".
    const std::vector<std::pair<std::string, std::optional<List>>> cases = {
        {"pdf,docx,zip", List{"pdf", "docx", "zip"}},
        {" .PDF, Docx ,, zip ", List{"pdf", "docx", "zip"}},
        {"tar.gz", std::nullopt},  // one extension per entry
        {"p/df", std::nullopt},
        {"*.pdf", std::nullopt},
        {",", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(engine::ParseTypeList(text), expected) << text;
}

TEST(FilterValues, MatchesLine)
{
    EXPECT_EQ(engine::FilterMatchesLine(0), "0 attachments matched the filters");
    EXPECT_EQ(engine::FilterMatchesLine(1), "1 attachment matched the filters");
    EXPECT_EQ(engine::FilterMatchesLine(12), "12 attachments matched the filters");
}

TEST(AttachmentSelection, TypesAndCriteria)
{
    // The type is the lowercased text after the last dot. A dot that starts or ends the name gives
    // no type.
    EXPECT_EQ(attachments::TypeOfName("Report.PDF"), "pdf");
    EXPECT_EQ(attachments::TypeOfName("archive.tar.gz"), "gz");
    EXPECT_EQ(attachments::TypeOfName(".profile"), "");
    EXPECT_EQ(attachments::TypeOfName("README"), "");
    EXPECT_EQ(attachments::TypeOfName("trailing."), "");

    mailstore::AttachmentFilter none;
    mailstore::AttachmentFilter big;
    big.minSize = 1000;
    mailstore::AttachmentFilter old;
    old.olderThan = kJan2024;
    mailstore::AttachmentFilter onlyPdf;
    onlyPdf.onlyTypes = {"pdf", "msg"};
    mailstore::AttachmentFilter skipIcs;
    skipIcs.skipTypes = {"ics"};
    // Starts as a copy of big, so the minimum size of 1000 applies here as well.
    mailstore::AttachmentFilter all = big;
    all.olderThan = kJan2024;
    all.onlyTypes = {"pdf"};
    all.skipTypes = {"pdf"};  // skip wins over only

    // The filter is held by reference, so the filters above must outlive the table.
    struct Case {
        const char* what;
        const mailstore::AttachmentFilter& filter;
        attachments::AttachmentFacts facts;
        bool selected;
    };
    const std::optional<int64_t> before = kJan2024 - 1, at = kJan2024, noDate;
    // The size limit is inclusive (999 fails, 1000 passes) and the age limit is strict (one second
    // before passes, the same moment fails). An unknown date fails the age test. An empty type
    // fails an only list but passes a skip list. The last case meets size, age and only list, so
    // the skip list alone decides it.
    const Case cases[] = {
        {"no filter", none, {0, "", noDate}, true},
        {"size below", big, {999, "pdf", before}, false},
        {"size at", big, {1000, "pdf", before}, true},
        {"older", old, {1, "pdf", before}, true},
        {"same moment is not older", old, {1, "pdf", at}, false},
        {"no date is not older", old, {1, "pdf", noDate}, false},
        {"only listed", onlyPdf, {1, "pdf", noDate}, true},
        {"only embedded msg", onlyPdf, {1, "msg", noDate}, true},
        {"only not listed", onlyPdf, {1, "docx", noDate}, false},
        {"only, no type", onlyPdf, {1, "", noDate}, false},
        {"skip listed", skipIcs, {1, "ics", noDate}, false},
        {"skip not listed", skipIcs, {1, "pdf", noDate}, true},
        {"skip, no type", skipIcs, {1, "", noDate}, true},
        {"all, skipped", all, {5000, "pdf", before}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(attachments::Selects(c.filter, c.facts), c.selected) << c.what;
}

// ---- runs ----

bool logged(const testmail::RecordingObserver& obs, const std::string& text)
{
    // Held in one local so that begin and end belong to the same container. The match is on a
    // whole text, not on a part of one.
    const auto texts = obs.texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// FILETIME counts 100 ns ticks from 1601, so Unix time 0 becomes 116444736000000000. The offset is
// added while the value is still signed, which keeps times before 1970 right.
uint64_t fileTime(int64_t unixSeconds) { return static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL; }

std::string bytes(size_t n, char c) { return std::string(n, c); }

// Two old items and a new one; each attachment name says what it is.
std::vector<Folder> filterMailbox()
{
    // 400 days before the limit is 2022-11-27. The sizes below lie on both sides of the 5000 bytes
    // that the runs use as minimum size.
    Message oldItem{"old", "", {}, fileTime(kJan2024 - 400 * kDay)};
    oldItem.attachments = {
        Attachment{"big.PDF", bytes(6000, 'a')},
        Attachment{"small.pdf", bytes(100, 'b')},
        Attachment{"invite.ics", bytes(6000, 'c')},
        Attachment{"sheet.docx", bytes(7000, 'd')},
        Attachment{"Fwd note", "", false, true},  // embedded message: type msg
        Attachment{"logo.png", bytes(6000, 'e'), true},  // hidden: never treated
    };
    Message newItem{"new", "", {}, fileTime(kJan2024 + 30 * kDay)};
    newItem.attachments = {Attachment{"fresh.pdf", bytes(9000, 'f')}, Attachment{"fresh.ics", bytes(50, 'g')}};
    // Large enough and a pdf, so in the combined filter only the missing date keeps it out.
    Message undated{"undated", "", {Attachment{"nodate.pdf", bytes(9000, 'h')}}};
    return {Folder{"Inbox", "IPF.Note", {oldItem, newItem, undated}, {}}};
}

struct Mode {
    const char* name;
    int32_t replaceByArchive, backupAttachments, leaveTextNote;
};
// Backups are off only in plain archive mode, and the text note is on only in remove-note.
const Mode kModes[] = {{"remove", 0, 1, 0}, {"remove-note", 0, 1, 1}, {"archive", 1, 0, 0}, {"archive-backup", 1, 1, 0}};

// What became of each source attachment in the new file, by name: "kept",
// "note", "archive", or missing (removed).
std::map<std::string, std::string> outcomes(const std::string& path)
{
    // Keyed by name alone, so attachment names must be unique across the whole mailbox or a later
    // one would overwrite an earlier one. Only folders directly below the IPM subtree are visited,
    // which is enough for the single Inbox.
    std::map<std::string, std::string> out;
    auto reader = pst::PstReader::open(path);
    for (uint32_t folderNid : reader->folder(reader->ipmSubtreeNid()).subfolderNids()) {
        for (uint32_t m : reader->folder(folderNid).messageNids()) {
            auto message = reader->message(m);
            for (size_t i = 0; i < message->attachmentCount(); ++i) {
                auto a = message->openAttachment(i);
                // A replacement keeps the source name as its display name and adds the suffix to
                // its file name: "big.PDF" with file "big.PDF.zip" is an archive, with
                // "big.PDF.txt" a note.
                const std::string name = a->displayName();
                const std::string file = a->longFilename();
                auto endsWith = [&](const std::string& tail) {
                    // The size test comes first because the subtraction would wrap for a name
                    // shorter than the tail, and compare would then throw.
                    return file.size() > tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0;
                };
                if (endsWith(".zip") && name + ".zip" == file) out[name] = "archive";
                else if (endsWith(".txt") && name + ".txt" == file) out[name] = "note";
                else out[name] = "kept";
            }
        }
    }
    return out;
}

TEST(FilteredRun, EachCriterionAndTheirCombinationInEveryMode)
{
    testmail::ScratchDir dir;
    const std::string source = dir.path() + "/filters.pst";
    testmail::writeMailbox(source, {}, filterMailbox());

    mailstore::AttachmentFilter bySize, byAge, byOnly, bySkip, combined;
    bySize.minSize = 5000;
    byAge.olderThan = kJan2024;
    byOnly.onlyTypes = {"pdf", "msg"};
    bySkip.skipTypes = {"ics", "docx"};
    // Only two attachments pass all three criteria. invite.ics is large and old but skipped,
    // small.pdf and the embedded message are too small, fresh.pdf is too new and nodate.pdf has no
    // date.
    combined.minSize = 5000;
    combined.olderThan = kJan2024;
    combined.skipTypes = {"ics"};
    // logo.png is left out because it is hidden; it has its own check after the loop over these
    // names.
    const std::vector<std::string> all = {"big.PDF", "small.pdf", "invite.ics", "sheet.docx", "Fwd note",
                                          "fresh.pdf", "fresh.ics", "nodate.pdf"};
    struct Case {
        const char* what;
        mailstore::AttachmentFilter filter;
        std::set<std::string> treated;
    };
    // The treated sets do not depend on the mode. The only list and the skip list reach the same
    // five names from opposite sides.
    const std::vector<Case> cases = {
        {"no filter", {}, {all.begin(), all.end()}},
        {"min size", bySize, {"big.PDF", "invite.ics", "sheet.docx", "fresh.pdf", "nodate.pdf"}},
        {"older than", byAge, {"big.PDF", "small.pdf", "invite.ics", "sheet.docx", "Fwd note"}},
        {"only types", byOnly, {"big.PDF", "small.pdf", "Fwd note", "fresh.pdf", "nodate.pdf"}},
        {"skip types", bySkip, {"big.PDF", "small.pdf", "Fwd note", "fresh.pdf", "nodate.pdf"}},
        {"combined", combined, {"big.PDF", "sheet.docx"}},
    };
    int run = 0;
    for (const Mode& mode : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode.name) + ", " + c.what);
            engine::ProcessingOptions options;
            // Each of the 24 runs gets a folder of its own, out1 to out24, so files from one run
            // cannot enter the backup count or the outcomes of another.
            options.targetFolder = dir.path() + "/out" + std::to_string(++run);
            std::filesystem::create_directories(options.targetFolder);
            options.replaceByArchive = mode.replaceByArchive;
            options.backupAttachments = mode.backupAttachments;
            options.leaveTextNote = mode.leaveTextNote;
            options.attachmentFilter = c.filter;
            testmail::RecordingObserver obs;
            engine::RunDriver driver(obs);
            ASSERT_TRUE(driver.start({source}, options));
            driver.wait();
            const engine::RunSummary summary = driver.summary();
            // An assertion that ends the test, since sources[0] is read right after it.
            ASSERT_EQ(summary.sources.size(), 1u);
            EXPECT_FALSE(summary.hadFailures());
            // A filter chooses attachments, not items, so all three items are copied in every
            // case.
            EXPECT_EQ(summary.sources[0].itemsCopied, 3u);

            const auto got = outcomes(options.targetFolder + "/filters.pst");
            // Archive mode takes precedence over the note. An empty string means the attachment
            // has to be gone from the new file.
            const std::string treatedAs = mode.replaceByArchive ? "archive" : mode.leaveTextNote ? "note" : "";
            for (const std::string& name : all) {
                const bool treated = c.treated.count(name) > 0;
                auto it = got.find(name);
                if (!treated) {
                    ASSERT_NE(it, got.end()) << name;
                    EXPECT_EQ(it->second, "kept") << name;
                } else if (treatedAs.empty()) {
                    EXPECT_EQ(it, got.end()) << name << " should be removed";
                } else {
                    ASSERT_NE(it, got.end()) << name;
                    EXPECT_EQ(it->second, treatedAs) << name;
                }
            }
            ASSERT_NE(got.find("logo.png"), got.end());
            EXPECT_EQ(got.at("logo.png"), "kept");
            // Backups exist for the treated attachments only.
            size_t backups = 0;
            // The iterator would throw on a missing folder, and a run without backups may not have
            // made one.
            if (std::filesystem::exists(options.targetFolder + "/filters/Inbox"))
                for ([[maybe_unused]] const auto& e :
                     std::filesystem::directory_iterator(options.targetFolder + "/filters/Inbox"))
                    ++backups;
            EXPECT_EQ(backups, mode.backupAttachments ? c.treated.size() : 0u);

            // Without a filter all eight attachments are treated, yet the matched count stays 0
            // and no line is logged. With the combined filter the count is 2, and "2 attachments
            // matched the filters" must appear.
            const bool filtered = c.filter.active();
            EXPECT_EQ(summary.sources[0].attachmentsMatched, filtered ? c.treated.size() : 0u);
            EXPECT_EQ(logged(obs, engine::FilterMatchesLine(c.treated.size())), filtered);
        }
    }
}

TEST(FilteredRun, AFilterThatSelectsNothingCopiesEverythingAndSaysSo)
{
    testmail::ScratchDir dir;
    const std::string source = dir.path() + "/filters.pst";
    testmail::writeMailbox(source, {}, filterMailbox());
    engine::ProcessingOptions options;
    options.targetFolder = dir.path() + "/out";
    std::filesystem::create_directories(options.targetFolder);
    options.backupAttachments = 1;
    // No attachment in the mailbox has this type, so nothing may be removed even though remove
    // mode with backups is on.
    options.attachmentFilter.onlyTypes = {"xlsx"};
    testmail::RecordingObserver obs;
    engine::RunDriver driver(obs);
    ASSERT_TRUE(driver.start({source}, options));
    driver.wait();
    const auto summary = driver.summary();
    EXPECT_FALSE(summary.hadFailures());
    EXPECT_EQ(summary.sources[0].attachmentsRemoved, 0u);
    // A count of zero is still logged when a filter is active.
    EXPECT_TRUE(logged(obs, "0 attachments matched the filters"));
    const auto got = outcomes(options.targetFolder + "/filters.pst");
    // Six attachments from the old item, two from the new one and one from the undated one, with
    // the hidden logo.png included.
    EXPECT_EQ(got.size(), 9u);
    for (const auto& [name, outcome] : got) EXPECT_EQ(outcome, "kept") << name;
}

} // namespace
