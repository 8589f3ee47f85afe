// The structural checker: every Outlook fixture verifies clean, one
// mutation per check class is caught with a line naming it, damaged and
// truncated files give clear errors, and the command line's exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "pst/check/pst_checker.h"
#include "tests/pst/check/pst_patcher.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using pst::check::CheckOptions;
using pst::check::CheckResult;
using pst::check::checkPstFile;
using pst_check_test::PstPatcher;

namespace {

const fs::path kFixtures = test_support::FixturesDir();

using TempDir = test_support::ScratchFolder;
using test_support::ShellQuote;

std::string allLines(const CheckResult& r)
{
    std::string out;
    for (const auto& e : r.errors) out += "error: " + e + "\n";
    for (const auto& w : r.warnings) out += "warning: " + w + "\n";
    return out;
}

bool hasError(const CheckResult& r, const std::string& text)
{
    for (const auto& e : r.errors)
        if (e.find(text) != std::string::npos) return true;
    return false;
}

int runCli(const std::string& args, std::string* output = nullptr)
{
    const test_support::ProcessResult r =
        test_support::RunShell(ShellQuote(PELLICOR_CLI) + " " + args, test_support::ErrorIntoOutput());
    if (output) *output = r.out;
    return r.exitCode;
}

// Offset inside a decoded heap block where allocation `hid` starts.
size_t allocationOffset(const pst::Bytes& heap, uint32_t hid)
{
    const size_t ibHnpm = pst::readU16(heap, 0);
    return pst::readU16(heap, ibHnpm + 4 + 2 * (((hid >> 5) & 0x7FF) - 1));
}

// Offset of a property's 8-byte record in a single-block PC.
size_t pcRecord(const pst::Bytes& heap, uint16_t propId)
{
    const size_t header = allocationOffset(heap, pst::readU32(heap, 4));
    const uint32_t leafHid = pst::readU32(heap, header + 4);
    const size_t leaf = allocationOffset(heap, leafHid);
    const size_t end = allocationOffset(heap, leafHid + 0x20);
    for (size_t at = leaf; at + 8 <= end; at += 8)
        if (pst::readU16(heap, at) == propId) return at;
    throw std::runtime_error("property not in the PC");
}

// Rewrites a node's single data block through `edit`.
void editNodeData(PstPatcher& p, uint32_t nid, const std::function<void(pst::Bytes&)>& edit)
{
    const auto& b = p.block(p.node(nid).bidData);
    pst::Bytes d = p.blockData(b);
    edit(d);
    p.setBlockData(b, d);
}

uint32_t firstNodeOfType(const PstPatcher& p, uint32_t type)
{
    for (const auto& n : p.nodes)
        if ((n.nid & 0x1F) == type) return n.nid;
    throw std::runtime_error("no node of that type");
}

// ---------------------------------------------------------------- fixtures

class FixtureCheck : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureCheck, OutlookFileVerifiesClean)
{
    const CheckResult r = checkPstFile((kFixtures / GetParam()).string());
    EXPECT_TRUE(r.valid()) << allLines(r);
}

std::vector<std::string> fixtureNames()
{
    std::vector<std::string> names;
    if (fs::is_directory(kFixtures))
        for (const auto& e : fs::directory_iterator(kFixtures))
            if (e.path().extension() == ".pst") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(AllFixtures, FixtureCheck, ::testing::ValuesIn(fixtureNames()),
                         [](const auto& param) {
                             std::string n = param.param.substr(0, param.param.size() - 4);
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(FixtureCheck, OutlooksFreshFileHasNoQuirksAndBreaksOnlyNewFileHeaderRules)
{
    const std::string path = (kFixtures / "microsoft__outlook-pst-rs__Empty.pst").string();
    const CheckResult relaxed = checkPstFile(path);
    EXPECT_TRUE(relaxed.valid()) << allLines(relaxed);
    EXPECT_TRUE(relaxed.warnings.empty()) << allLines(relaxed);
    // Outlook writes values into reserved header fields that new files must zero.
    CheckOptions strict;
    strict.strict = true;
    const CheckResult r = checkPstFile(path, strict);
    EXPECT_FALSE(r.valid());
    for (const auto& e : r.errors)
        EXPECT_TRUE(e.starts_with("header: ") && e.ends_with(" is not zero")) << e;
}

TEST(FixtureCheck, OutlookQuirksAreWarningsThatStrictModeCounts)
{
    // libyal's file has unowned AMap bits and sizes by an older rule.
    const std::string path = (kFixtures / "libyal__testdata__outlook.pst").string();
    const CheckResult relaxed = checkPstFile(path);
    EXPECT_TRUE(relaxed.valid()) << allLines(relaxed);
    EXPECT_FALSE(relaxed.warnings.empty());
    CheckOptions strict;
    strict.strict = true;
    EXPECT_FALSE(checkPstFile(path, strict).valid());
}

// ---------------------------------------------------------------- mutations

struct Mutation {
    const char* name;
    const char* fixture;
    std::function<void(PstPatcher&)> apply;
    const char* expected;  // text of the error line that must appear
    bool strict = false;
};

const char* kEmpty = "microsoft__outlook-pst-rs__Empty.pst";
const char* kSample1 = "emk__pstsdk__sample1.pst";
const char* kManyAttachments = "simiden__pst2john__2003_no-encryption_quickquick.pst";
const char* kNineAMaps = "apache__tika__testPST.pst";

// First internal block with this btype/cLevel and at least minEntries entries.
const pst_check_test::BbtEntry& internalBlock(const PstPatcher& p, uint8_t btype, uint8_t level, uint16_t minEntries)
{
    for (const auto& b : p.blocks)
        if ((b.bid & 2) && p.data[b.ib] == btype && p.data[b.ib + 1] == level && p.u16(b.ib + 2) >= minEntries) return b;
    throw std::runtime_error("no such internal block");
}

std::vector<Mutation> mutations()
{
    return {
        {"HeaderCrc", kEmpty, [](PstPatcher& p) { p.data[50] ^= 1; }, "dwCRCPartial"},
        {"FileEofBeyondFile", kEmpty,
         [](PstPatcher& p) {
             p.put64(184, p.data.size() + 253952);
             p.fixHeaderCrcs();
         },
         "file truncated"},
        {"BidNextBBelowBlocks", kEmpty,
         [](PstPatcher& p) {
             p.put64(516, 4);
             p.fixHeaderCrcs();
         },
         "bidNextB"},
        {"NbtPageCrc", kEmpty, [](PstPatcher& p) { p.data[p.node(0x21).at + 28] ^= 0xFF; }, "page CRC"},
        {"BtPageTrailerBid", kEmpty,
         [](PstPatcher& p) {
             const size_t page = p.blocks[0].at & ~size_t{511};
             p.put64(page + 504, p.u64(page + 504) + 1);
         },
         "trailer bid"},
        {"BtPageCEntMax", kEmpty,
         [](PstPatcher& p) {
             const size_t page = p.blocks[0].at & ~size_t{511};
             p.data[page + 489] = 0xFF;
             p.fixPageCrc(page);
         },
         "cbEnt/cEntMax"},
        {"NbtKeyOrder", kEmpty,
         [](PstPatcher& p) {
             const size_t a = p.node(0x21).at, b = a + 32;  // 0x21 and the next node in its leaf
             for (size_t i = 0; i < 32; ++i) std::swap(p.data[a + i], p.data[b + i]);
             p.fixPageCrc(a);
         },
         "is not above the previous key"},
        {"XBlockTotal", kManyAttachments,
         [](PstPatcher& p) {
             const auto& b = internalBlock(p, 0x01, 1, 2);
             p.put32(b.ib + 4, p.u32(b.ib + 4) + 1);
             p.fixBlockCrc(b);
         },
         "lcbTotal"},
        {"SubnodeOrder", kManyAttachments,
         [](PstPatcher& p) {
             const auto& b = internalBlock(p, 0x02, 0, 2);
             for (size_t i = 0; i < 24; ++i) std::swap(p.data[b.ib + 8 + i], p.data[b.ib + 32 + i]);
             p.fixBlockCrc(b);
         },
         "is not above the previous entry"},
        {"NameMapBucket", kEmpty,
         [](PstPatcher& p) {
             editNodeData(p, 0x61, [](pst::Bytes& d) {
                 const size_t header = allocationOffset(d, pst::readU32(d, 4));
                 const uint32_t leafHid = pst::readU32(d, header + 4);
                 const size_t leaf = allocationOffset(d, leafHid), end = allocationOffset(d, leafHid + 0x20);
                 for (size_t at = leaf; at < end; at += 8) {
                     if (pst::readU16(d, at) < 0x1000) continue;
                     const size_t rec = allocationOffset(d, pst::readU32(d, at + 4));
                     pst::putU32(d, rec, pst::readU32(d, rec) ^ 1);  // the record's hash key
                     return;
                 }
             });
         },
         "hash record"},
        {"BlockCrc", kEmpty, [](PstPatcher& p) { p.data[p.block(p.node(0x21).bidData).ib] ^= 1; }, "CRC is"},
        {"BlockTrailerCb", kEmpty,
         [](PstPatcher& p) {
             const auto& b = p.block(p.node(0x21).bidData);
             p.put16(p.trailerOf(b), static_cast<uint16_t>(b.cb - 1));
         },
         "trailer cb"},
        {"BlockSignature", kEmpty,
         [](PstPatcher& p) {
             const auto& b = p.block(p.node(0x21).bidData);
             p.put16(p.trailerOf(b) + 2, p.u16(p.trailerOf(b) + 2) ^ 1);
         },
         "signature"},
        {"ReferenceCount", kEmpty,
         [](PstPatcher& p) {
             const auto& b = p.block(p.node(0x21).bidData);
             p.put16(b.at + 18, static_cast<uint16_t>(b.cRef + 1));
             p.fixPageCrc(b.at);
         },
         "cRef 3, expected 2"},
        {"NodeDataNotInBbt", kEmpty,
         [](PstPatcher& p) {
             p.put64(p.node(0x21).at + 8, 0x7FFFFFF0);
             p.fixPageCrc(p.node(0x21).at);
         },
         "is not in the BBT"},
        {"AMapBitClearedUnderBlock", kEmpty,
         [](PstPatcher& p) { p.setAMapBit(p.block(p.node(0x21).bidData).ib, false); }, "are marked free"},
        {"AMapBitSetOnFreeSpace", kEmpty,
         [](PstPatcher& p) { p.setAMapBit(0x4400 + 253952 - 64, true); }, "nothing uses them", true},
        {"CbAMapFree", kEmpty,
         [](PstPatcher& p) {
             p.put64(200, p.u64(200) + 64);
             p.fixHeaderCrcs();
         },
         "cbAMapFree"},
        {"HeapSignature", kEmpty, [](PstPatcher& p) { editNodeData(p, 0x122, [](pst::Bytes& d) { d[2] = 0xEB; }); },
         "heap signature"},
        {"HeapPageMap", kEmpty,
         [](PstPatcher& p) {
             editNodeData(p, 0x122, [](pst::Bytes& d) {
                 const size_t map = pst::readU16(d, 0);
                 pst::putU16(d, map + 6, 0x0B);  // allocation 1 ends before it starts
             });
         },
         "allocation offsets are not ascending"},
        {"PcRecordsUnsorted", kEmpty,
         [](PstPatcher& p) {
             editNodeData(p, 0x122, [](pst::Bytes& d) {
                 const size_t a = pcRecord(d, 0x3001), b = pcRecord(d, 0x3602);
                 for (size_t i = 0; i < 8; ++i) std::swap(d[a + i], d[b + i]);
             });
         },
         "BTH key"},
        {"TcColumnOrder", kEmpty,
         [](PstPatcher& p) {
             editNodeData(p, 0x60D, [](pst::Bytes& d) {
                 const size_t cols = allocationOffset(d, pst::readU32(d, 4)) + 22;
                 for (size_t i = 0; i < 8; ++i) std::swap(d[cols + i], d[cols + 8 + i]);
             });
         },
         "columns unsorted"},
        {"TcHidIndex", kEmpty,
         [](PstPatcher& p) {
             editNodeData(p, 0x60D, [](pst::Bytes& d) { pst::putU32(d, allocationOffset(d, pst::readU32(d, 4)) + 18, 0x20); });
         },
         "hidIndex"},
        {"HierarchyRowMissing", kEmpty,
         [](PstPatcher& p) {
             // Renumber the Search Root's row (index key and row id) to a folder that does not exist.
             editNodeData(p, 0x12D, [](pst::Bytes& d) {
                 for (size_t i = 0; i + 4 <= d.size(); ++i)
                     if (pst::readU32(d, i) == 0x8042) pst::putU32(d, i, 0x8043);
             });
         },
         "no row for child folder 0x8042"},
        {"SubfoldersFlag", kEmpty,
         [](PstPatcher& p) { editNodeData(p, 0x122, [](pst::Bytes& d) { pst::putU32(d, pcRecord(d, 0x360A) + 4, 0); }); },
         "PidTagSubfolders is false"},
        {"StoreNodeMissing", kEmpty,
         [](PstPatcher& p) {
             p.put64(p.node(0x21).at, 0x20);
             p.fixPageCrc(p.node(0x21).at);
         },
         "message store node 0x21 is missing"},
        {"ContentCount", kSample1,
         [](PstPatcher& p) {
             const uint32_t folder = p.node(firstNodeOfType(p, 4)).nidParent;
             editNodeData(p, folder, [](pst::Bytes& d) { pst::putU32(d, pcRecord(d, 0x3602) + 4, 5); });
         },
         "PidTagContentCount is 5"},
        {"HasAttachmentFlag", kSample1,
         [](PstPatcher& p) {
             editNodeData(p, firstNodeOfType(p, 4), [](pst::Bytes& d) {
                 const size_t at = pcRecord(d, 0x0E07) + 4;
                 pst::putU32(d, at, pst::readU32(d, at) ^ 0x10);
             });
         },
         "has-attachments bit"},
        {"AttachmentRowMissing", kSample1,
         [](PstPatcher& p) {
             // Renumber the attachment's row in the message's attachment table.
             const auto& sl = p.block(p.node(firstNodeOfType(p, 4)).bidSub);
             uint32_t attachment = 0;
             uint64_t tableBid = 0;
             for (size_t i = 0; i < p.u16(sl.ib + 2); ++i) {
                 const size_t at = sl.ib + 8 + 24 * i;
                 const uint32_t nid = static_cast<uint32_t>(p.u64(at));
                 if ((nid & 0x1F) == 5) attachment = nid;
                 if (nid == 0x671) tableBid = p.u64(at + 8);
             }
             const auto& table = p.block(tableBid);
             pst::Bytes d = p.blockData(table);
             for (size_t i = 0; i + 4 <= d.size(); ++i)
                 if (pst::readU32(d, i) == attachment) pst::putU32(d, i, attachment + 0x20);
             p.setBlockData(table, d);
         },
         "no row for attachment"},
        // testPST's density list, as Outlook filled it: current AMap 1, then
        // AMaps 2 to 8 and 0, the emptiest first.
        {"DListEntryOrder", kNineAMaps,
         [](PstPatcher& p) {
             const uint32_t last = p.u32(0x4200 + 8 + 4 * 7);
             p.put32(0x4200 + 8 + 4 * 7, p.u32(0x4200 + 8));
             p.put32(0x4200 + 8, last);
             p.fixPageCrc(0x4200);
         },
         "more free slots than the one before it", true},
        {"DListAMapLeftOut", kNineAMaps,
         [](PstPatcher& p) {
             p.data[0x4200 + 1] = 7;
             p.put32(0x4200 + 8 + 4 * 7, 0);
             p.fixPageCrc(0x4200);
         },
         "AMap 0 has 805 free slots but is not listed", true},
        {"DListFreeSlots", kNineAMaps,
         [](PstPatcher& p) {
             p.put32(0x4200 + 8 + 4 * 7, p.u32(0x4200 + 8 + 4 * 7) + (1u << 20));
             p.fixPageCrc(0x4200);
         },
         "entry for AMap 0 counts 806 free slots", true},
        {"DListCurrentAMapListed", kNineAMaps,
         [](PstPatcher& p) {
             p.put32(0x4200 + 4, 2);
             p.fixPageCrc(0x4200);
         },
         "AMap 2 is the current one and listed too", true},
        {"DListOlderThanTheFile", kNineAMaps,
         [](PstPatcher& p) {
             p.put64(0x4200 + 504, p.u64(0x4200 + 504) - 1);
             p.put16(0x4200 + 498, pst::blockSignature(0x4200, p.u64(0x4200 + 504)));
             p.fixPageCrc(0x4200);
         },
         "which marks the list as older than the file", true},
        {"MessageSize", kSample1,
         [](PstPatcher& p) {
             editNodeData(p, firstNodeOfType(p, 4), [](pst::Bytes& d) {
                 const size_t at = pcRecord(d, 0x0E08) + 4;
                 pst::putU32(d, at, pst::readU32(d, at) + 1);
             });
         },
         "PidTagMessageSize", true},
    };
}

class MutationCheck : public ::testing::TestWithParam<Mutation> {};

TEST_P(MutationCheck, ProblemIsReportedWithItsLocation)
{
    const Mutation& m = GetParam();
    TempDir tmp;
    PstPatcher p((kFixtures / m.fixture).string());
    m.apply(p);
    const fs::path copy = tmp.file("mutated.pst");
    p.save(copy.string());
    CheckOptions options;
    options.strict = m.strict;
    const CheckResult r = checkPstFile(copy.string(), options);
    EXPECT_FALSE(r.valid());
    EXPECT_TRUE(hasError(r, m.expected)) << "expected \"" << m.expected << "\" among:\n" << allLines(r);
}

INSTANTIATE_TEST_SUITE_P(OneCheckEach, MutationCheck, ::testing::ValuesIn(mutations()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- damaged files

TEST(DamagedFile, TruncationsGiveErrorsNotCrashes)
{
    TempDir tmp;
    const PstPatcher source((kFixtures / kSample1).string());
    for (size_t size : {size_t{0}, size_t{100}, size_t{600}, size_t{0x4400}, size_t{0x4600}, source.data.size() / 2,
                        source.data.size() - 1}) {
        pst::Bytes cut(source.data.begin(), source.data.begin() + static_cast<long>(size));
        const fs::path path = tmp.file("cut.pst");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), static_cast<long>(cut.size()));
        CheckResult r;
        ASSERT_NO_THROW(r = checkPstFile(path.string())) << "size " << size;
        EXPECT_FALSE(r.valid()) << "size " << size;
        const bool named = hasError(r, "too small") || hasError(r, "truncated") || hasError(r, "ibFileEof");
        EXPECT_TRUE(named) << "size " << size << ":\n" << allLines(r);
    }
}

TEST(DamagedFile, NotAPstIsReportedAsSuch)
{
    TempDir tmp;
    const fs::path path = tmp.file("text.pst");
    std::ofstream(path) << std::string(4096, 'x');
    const CheckResult r = checkPstFile(path.string());
    EXPECT_TRUE(hasError(r, "not a PST file")) << allLines(r);
}

TEST(DamagedFile, OverwrittenIntervalIsReportedWithoutCrashing)
{
    // Zero the allocation area after the first maps: every tree and block is lost.
    TempDir tmp;
    PstPatcher p((kFixtures / kSample1).string());
    std::fill(p.data.begin() + 0x4800, p.data.end(), 0);
    p.save(tmp.file("zeroed.pst").string());
    const CheckResult r = checkPstFile(tmp.file("zeroed.pst").string());
    EXPECT_FALSE(r.valid());
    EXPECT_TRUE(hasError(r, "page type")) << allLines(r);
}

TEST(DamagedFile, ErrorFloodIsCappedAndCounted)
{
    TempDir tmp;
    PstPatcher p((kFixtures / "simiden__pst2john__2003_no-encryption_quickquick.pst").string());
    for (const auto& b : p.blocks) p.data[b.ib] ^= 1;  // every block CRC breaks
    p.save(tmp.file("flood.pst").string());
    CheckOptions options;
    options.maxReportedErrors = 10;
    const CheckResult r = checkPstFile(tmp.file("flood.pst").string(), options);
    EXPECT_EQ(r.errors.size(), 10u);
    EXPECT_GT(r.suppressedErrors, 0u);
}

// A subnode tree two nodes share (Outlook shares blocks between copies of a
// message): its children are referenced by the tree once, however often the
// tree is reached, so only the shared tree's own count goes up.
TEST(ReferenceCounts, ATreeTwoNodesShareCountsItsChildrenOnce)
{
    TempDir tmp;
    PstPatcher p((kFixtures / kSample1).string());
    const pst_check_test::NbtEntry* owner = nullptr;
    for (const auto& n : p.nodes)
        if (n.bidSub != 0 && p.data[p.block(n.bidSub).ib] == 0x02 && p.data[p.block(n.bidSub).ib + 1] == 0 &&
            p.u16(p.block(n.bidSub).ib + 2) >= 2) {
            owner = &n;
            break;
        }
    ASSERT_NE(owner, nullptr);
    const pst_check_test::NbtEntry* other = nullptr;
    for (const auto& n : p.nodes)
        if (n.bidSub == 0 && (n.nid & 0x1F) == 0x02 && n.nid != owner->nid) other = &n;
    ASSERT_NE(other, nullptr);
    const auto& tree = p.block(owner->bidSub);
    p.put64(other->at + 16, owner->bidSub);
    p.fixPageCrc(other->at);
    p.put16(tree.at + 18, static_cast<uint16_t>(tree.cRef + 1));
    p.fixPageCrc(tree.at);
    p.save(tmp.file("shared.pst").string());

    const CheckResult r = checkPstFile(tmp.file("shared.pst").string());
    EXPECT_FALSE(hasError(r, "references)")) << allLines(r);
    EXPECT_FALSE(hasError(r, "not referenced")) << allLines(r);

    // The same file with the shared tree's count left as it was is caught.
    p.put16(tree.at + 18, tree.cRef);
    p.fixPageCrc(tree.at);
    p.save(tmp.file("miscounted.pst").string());
    EXPECT_TRUE(hasError(checkPstFile(tmp.file("miscounted.pst").string()), "expected " + std::to_string(tree.cRef + 1)))
        << allLines(checkPstFile(tmp.file("miscounted.pst").string()));
}

// ---------------------------------------------------------------- command line

TEST(VerifyCommand, ExitStatuses)
{
    std::string out;
    EXPECT_EQ(runCli("verify " + ShellQuote((kFixtures / kEmpty).string()), &out), 0) << out;
    EXPECT_EQ(runCli("verify /nonexistent/file.pst", &out), 2);
    EXPECT_NE(out.find("cannot open"), std::string::npos) << out;
    EXPECT_EQ(runCli("verify", &out), 2);
    EXPECT_EQ(runCli("verify a.pst b.pst", &out), 2);

    TempDir tmp;
    PstPatcher p((kFixtures / kEmpty).string());
    const auto& b = p.block(p.node(0x21).bidData);
    p.put16(b.at + 18, static_cast<uint16_t>(b.cRef + 1));
    p.fixPageCrc(b.at);
    p.save(tmp.file("bad.pst").string());
    EXPECT_EQ(runCli("verify " + ShellQuote(tmp.file("bad.pst").string()), &out), 1);
    EXPECT_NE(out.find("error: block " + std::string("0x") ), std::string::npos) << out;
    EXPECT_NE(out.find("cRef"), std::string::npos) << out;
}

TEST(VerifyCommand, WarningsPassUnlessStrict)
{
    const std::string path = (kFixtures / "libyal__testdata__outlook.pst").string();
    std::string out;
    EXPECT_EQ(runCli("verify " + ShellQuote(path), &out), 0) << out;
    EXPECT_NE(out.find("warning: "), std::string::npos) << out;
    EXPECT_EQ(runCli("verify --strict " + ShellQuote(path), &out), 1) << out;
}

TEST(VerifyCommand, SampleWrittenByThisProgramIsStrictlyClean)
{
    TempDir tmp;
    const std::string path = tmp.file("sample.pst").string();
    std::string out;
    ASSERT_EQ(runCli("sample " + ShellQuote(path) + " --folders 6 --messages 40 --seed 3", &out), 0) << out;
    EXPECT_EQ(runCli("verify --strict " + ShellQuote(path), &out), 0) << out;
}

} // namespace
