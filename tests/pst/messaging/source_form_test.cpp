// What a copy (pellicor-cli copy) and a smaller copy (pellicor-cli run) keep
// of their source's own form: every named-property id of the source names
// the same property in both (read through libpff), and both use the source's
// data encoding (the high one becomes the compressible one); a whole-store copy also keeps the store's search lists and
// internal nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "pst/messaging/pst_reader.h"
#include "tests/pst/check/pst_patcher.h"
#include "tests/pst/messaging/external_readers.h"
#include "tests/pst/messaging/fixture_list.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_folder.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

// The one PST a run wrote into target.
std::string runOutput(const fs::path& target)
{
    std::string found;
    for (const auto& e : fs::directory_iterator(target))
        if (e.path().extension() == ".pst") {
            EXPECT_TRUE(found.empty()) << "more than one new file in " << target;
            found = e.path();
        }
    return found;
}

// pellicor-cli copy of source into dir; "" (and a failure) when it failed.
std::string wholeStoreCopy(const std::string& source, const ScratchFolder& dir)
{
    std::string copy = dir / "copy.pst";
    ProcessResult c = runCommand({PELLICOR_CLI, "copy", source, copy});
    EXPECT_EQ(c.exitCode, 0) << c.out;
    return c.exitCode == 0 ? copy : "";
}

class SourceForm : public ::testing::TestWithParam<std::string> {};

TEST_P(SourceForm, CopiesKeepTheNameMapAndTheEncoding)
{
    ScratchFolder dir;
    std::string source = test_support::FixturePath(GetParam());
    std::string copy = wholeStoreCopy(source, dir);
    ASSERT_FALSE(copy.empty());
    ProcessResult r = runCommand({PELLICOR_CLI, "run", "--target", dir / "out", "--attachments", "remove", source});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string smaller = runOutput(dir / "out");
    ASSERT_FALSE(smaller.empty());

    ProcessResult names = runCommand({"/usr/bin/python3",
                                      std::string(PELLICOR_SOURCE_DIR) + "/tests/pst/messaging/compare_name_maps.py",
                                      source, copy, smaller});
    EXPECT_EQ(names.exitCode, 0) << names.out;

    // Store properties Outlook's new files hold.
    const PropertyList store = PstReader::open(smaller)->storeProperties();
    for (uint16_t id : {0x66FA, 0x66FC}) EXPECT_TRUE(findPropertyById(store, id)) << "run: store property " << hex(id);

    // The high encoding is refused by some readers: its copies are written
    // with the compressible one (and then read by every reader below).
    const CryptMethod source_encoding = PstReader::open(source)->crypt();
    const CryptMethod encoding = source_encoding == CryptMethod::Cyclic ? CryptMethod::Permute : source_encoding;
    EXPECT_EQ(PstReader::open(copy)->crypt(), encoding) << "copy";
    EXPECT_EQ(PstReader::open(smaller)->crypt(), encoding) << "run";
    for (const std::string& file : {copy, smaller}) {
        ExternalReport readers = readWithExternalReaders(file, dir / ("readers-" + fs::path(file).stem().string()), false);
        for (const auto& p : readers.problems) ADD_FAILURE() << file << ": " << p;
    }
}

// A node's data and subnodes, as one text to compare.
std::string rawText(const std::optional<RawNode>& node)
{
    if (!node) return "none";
    std::string text = hex(node->nid) + ":";
    for (const Bytes& b : node->blocks)
        for (uint8_t c : b) text += "0123456789abcdef"[c >> 4], text += "0123456789abcdef"[c & 15];
    for (const RawNode& sub : node->subnodes) text += " [" + rawText(sub) + "]";
    return text;
}

// The table a node holds, as one text to compare.
std::string tableText(const std::optional<NodeTable>& table)
{
    if (!table) return "none";
    std::string text;
    for (uint32_t tag : table->columns) text += hex(tag) + " ";
    for (const auto& [id, cells] : table->rows) {
        text += "| " + hex(id);
        for (const Property& p : cells) text += " " + hex(p.tag) + "=" + rawText(RawNode{0, {p.value}, {}});
    }
    return text;
}

// The copy holds the source's node as it is; an ANSI file's table, whose
// layout a new file cannot keep, with the same columns and rows.
void expectKept(PstReader& source, PstReader& copy, uint32_t nid)
{
    const std::optional<RawNode> had = source.rawNode(nid);
    const bool ansiTable = source.format() == Format::Ansi && had && !had->blocks.empty() &&
                           had->blocks[0].size() >= 4 && had->blocks[0][3] == 0x7C;
    if (ansiTable) {
        EXPECT_EQ(tableText(copy.nodeTable(nid)), tableText(source.nodeTable(nid))) << hex(nid);
    } else {
        EXPECT_EQ(rawText(copy.rawNode(nid)), rawText(had)) << hex(nid);
    }
}

// A whole-store copy keeps the source's search activity list and search
// domain (Outlook then keeps the copied search folders up to date), and the
// store's internal nodes and the fixed ones Outlook fills as they are, from
// ANSI files too.
TEST_P(SourceForm, AWholeStoreCopyKeepsTheSearchListsAndInternalNodes)
{
    ScratchFolder dir;
    std::string source = test_support::FixturePath(GetParam());
    std::string copy = wholeStoreCopy(source, dir);
    ASSERT_FALSE(copy.empty());
    auto s = PstReader::open(source);
    auto d = PstReader::open(copy);
    for (uint32_t nid : {Nid::SearchActivityList, Nid::SearchDomainObject}) {
        std::optional<RawNode> kept = d->rawNode(nid);
        ASSERT_TRUE(kept) << hex(nid);
        if (std::optional<RawNode> had = s->rawNode(nid)) {
            EXPECT_EQ(rawText(kept), rawText(had));
        }
    }
    // The root holds the source's folders, no more: no spam search folder
    // where the source has none.
    auto rootFolders = [](PstReader& r) {
        std::vector<uint32_t> nids = r.folder(r.rootFolderNid()).subfolderNids();
        std::sort(nids.begin(), nids.end());
        return nids;
    };
    EXPECT_EQ(rootFolders(*d), rootFolders(*s));
    size_t internal = 0;
    for (uint32_t index = 1; index < 0x400; ++index) {
        const uint32_t nid = (index << 5) | 0x01;
        std::optional<RawNode> had = s->rawNode(nid);
        if (!had || nid == Nid::MessageStore || nid == Nid::NameToIdMap || nid == Nid::SearchManagementQueue) continue;
        ++internal;
        expectKept(*s, *d, nid);
    }
    EXPECT_GE(internal, 2u) << "the search lists at least";
    if (s->rawNode(0x64C)) expectKept(*s, *d, 0x64C);
}

// An internal node whose heap is damaged is left out of the copy (and said
// so), which then holds only what it can vouch for.
TEST(SourceFormDamage, ADamagedInternalNodeIsLeftOutOfTheCopy)
{
    ScratchFolder dir;
    pst_check_test::PstPatcher p(test_support::FixturePath("tghanem__PST__user1@test.lab.pst"));
    const auto& block = p.block(p.node(0x861).bidData);
    Bytes heap = p.blockData(block);
    putU16(heap, 0, 0xFFF0);  // the heap's page map lies past its block
    p.setBlockData(block, heap);
    const std::string source = dir / "damaged.pst";
    p.save(source);
    std::string copy = dir / "copy.pst";
    ProcessResult c = runCommand({PELLICOR_CLI, "copy", source, copy});
    EXPECT_NE(c.out.find("internal node 0x861"), std::string::npos) << c.out;
    ASSERT_TRUE(fs::exists(copy)) << c.out;
    EXPECT_FALSE(PstReader::open(copy)->rawNode(0x861));
    EXPECT_TRUE(PstReader::open(copy)->rawNode(0xE01)) << "the other internal nodes are kept";
    ProcessResult verify = runCommand({PELLICOR_CLI, "verify", "--strict", copy});
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
}

// Copies the patched source: the node is told as left out, and the copy
// passes the strict check.
void expectLeftOutAndTold(const pst_check_test::PstPatcher& p, uint32_t nid, const ScratchFolder& dir)
{
    const std::string source = dir / ("damaged-" + hex(nid) + ".pst");
    p.save(source);
    const std::string copy = dir / ("copy-" + hex(nid) + ".pst");
    ProcessResult c = runCommand({PELLICOR_CLI, "copy", source, copy});
    ASSERT_TRUE(fs::exists(copy)) << c.out;
    EXPECT_NE(c.out.find("internal node " + hex(nid)), std::string::npos) << c.out;
    ProcessResult verify = runCommand({PELLICOR_CLI, "verify", "--strict", copy});
    EXPECT_EQ(verify.exitCode, 0) << hex(nid) << ": " << verify.out;
}

// A kept table must be laid out as a writer lays one out, not just be
// readable: one whose cell existence bitmap is wider than its columns need
// is left out, or the copy would fail the strict check.
TEST(SourceFormDamage, AnInternalTableOfAnOddLayoutIsLeftOutOfTheCopy)
{
    ScratchFolder dir;
    pst_check_test::PstPatcher p(test_support::FixturePath("tghanem__PST__user1@test.lab.pst"));
    const auto& block = p.block(p.node(0x64C).bidData);
    Bytes heap = p.blockData(block);
    // The table's header: the heap's user root through its page map.
    const uint16_t pageMap = readU16(heap, 0);
    const uint32_t root = readU32(heap, 4);
    const uint16_t info = readU16(heap, pageMap + 4 + 2 * ((root >> 5) - 1));
    ASSERT_EQ(heap[info], 0x7C);
    putU16(heap, info + 8, static_cast<uint16_t>(readU16(heap, info + 8) + 16));  // a bitmap 16 bytes too wide
    p.setBlockData(block, heap);
    expectLeftOutAndTold(p, 0x64C, dir);
}

// Heaps of clients the reader does not read (0xC01's and 0xE01's, known only
// to Outlook) are held to the heap rules all the same: a page map that
// claims more allocations than its block holds is left out, and the writer's
// own node of a new file takes its place.
TEST(SourceFormDamage, AnInternalHeapOfAnUnknownClientIsHeldToTheHeapRules)
{
    for (auto [nid, allocations] : {std::pair{0xC01u, 71}, std::pair{0xE01u, 9789}}) {
        ScratchFolder dir;
        pst_check_test::PstPatcher p(test_support::FixturePath("emk__pstsdk__sample1.pst"));
        const auto& block = p.block(p.node(nid).bidData);
        Bytes heap = p.blockData(block);
        ASSERT_NE(heap[3], 0xBC);
        ASSERT_NE(heap[3], 0x7C);
        putU16(heap, readU16(heap, 0), static_cast<uint16_t>(allocations));
        p.setBlockData(block, heap);
        expectLeftOutAndTold(p, nid, dir);
        EXPECT_TRUE(PstReader::open(dir / ("copy-" + hex(nid) + ".pst"))->rawNode(nid)) << "a new file's own " << hex(nid);
    }
}

// A damaged source can list its spam search folder (0x2223) deeper in the
// tree, where the copy meets it first, as well as at the root. Its copy then
// has no spam search folder of its own, and the one at the root is copied
// as any search folder is (it was once handed to a folder the file lacked).
TEST(SourceFormDamage, ASpamSearchFolderListedTwiceIsCopiedOnce)
{
    ScratchFolder dir;
    pst_check_test::PstPatcher p(test_support::FixturePath("emk__pstsdk__sample1.pst"));
    // The IPM subtree lists the spam search folder where Deleted Items was.
    const auto& table = p.block(p.node(0x802D).bidData);
    Bytes heap = p.blockData(table);
    Bytes was, now;
    appendU32(was, 0x8062);
    appendU32(now, 0x2223);
    size_t changed = 0;
    for (auto at = std::search(heap.begin(), heap.end(), was.begin(), was.end()); at != heap.end();
         at = std::search(at + 4, heap.end(), was.begin(), was.end()), ++changed)
        std::copy(now.begin(), now.end(), at);
    ASSERT_GE(changed, 2u) << "the row index and the row";
    p.setBlockData(table, heap);
    // And the IPM subtree's own object cannot be read, so it is left out.
    const auto& object = p.block(p.node(0x8022).bidData);
    p.data[object.ib + object.cb / 2] ^= 0x5A;
    const std::string source = dir / "twice.pst";
    p.save(source);
    const std::string copy = dir / "copy.pst";
    ProcessResult c = runCommand({PELLICOR_CLI, "copy", source, copy});
    ASSERT_TRUE(fs::exists(copy)) << c.out;
    EXPECT_EQ(c.exitCode, 1) << c.out;
    EXPECT_TRUE(PstReader::open(copy)->folder(0x2223).isSearchFolder()) << c.out;
    ProcessResult verify = runCommand({PELLICOR_CLI, "verify", "--strict", copy});
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SourceForm, ::testing::ValuesIn(test_support::FixtureNames()), fixtureTestName);

} // namespace
} // namespace pst::testing
