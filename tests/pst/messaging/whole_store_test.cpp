// pellicor-cli copy copies the whole store. Our reader walks every folder
// below the root of a fixture and of its copy (regular and associated items,
// recipients, attachments, embedded messages) and finds the same, apart from
// the values a copy changes; with --keep-store-id the entry ids stored in the
// source's objects name the same objects in the copy. (The mail folders are
// also compared through libpff in sample_and_copy_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "pst/io/file_access.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/pst_reader.h"
#include "pst/ndb/header.h"
#include "pst/ndb/node.h"
#include "tests/pst/messaging/external_readers.h"
#include "tests/pst/messaging/fixture_list.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_folder.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;
using test_support::FixtureNames;
using test_support::FixturePath;
using test_support::ScratchFolder;

// Values a copy changes, by property id (see compare_oracle_dumps.py for why).
const std::set<uint16_t> kChangedInMessages = {0x0E08, 0x0E1B};
const std::set<uint16_t> kChangedInAttachments = {0x0E20, 0x3701};
const std::set<uint16_t> kChangedInRows = {0x67F2, 0x67F3, 0x0E08, 0x0E1B};
const std::set<uint16_t> kAddedWhenMissing = {0x300B, 0x3007, 0x3008, 0x0E17, 0x001A, 0x3705, 0x370B};

uint32_t unicodeTag(uint32_t tag)
{
    const uint16_t base = tagType(tag) & ~PropType::MultiFlag;
    return base == PropType::String8 ? makeTag(tagId(tag), (tagType(tag) & PropType::MultiFlag) | PropType::Unicode) : tag;
}

std::string hexBytes(ByteView b)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes valueOf(const Property& p)
{
    if (!p.stream) return p.value;
    Bytes v(static_cast<size_t>(p.stream->size()));
    size_t done = 0;
    while (done < v.size()) {
        size_t n = p.stream->read(done, std::span<uint8_t>(v.data() + done, v.size() - done));
        if (n == 0) throw FormatError("stream ended early");
        done += n;
    }
    return v;
}

// Named properties are keyed by name: the two files number them differently.
std::string keyOf(const Property& p)
{
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08X", p.tag);
    if (p.id() < 0x8000) return tag;
    if (!p.name) return std::string("unnamed:") + tag;
    std::string name = p.name->isString ? std::string(p.name->name.begin(), p.name->name.end())
                                        : std::to_string(p.name->lid);
    return "named:" + hexBytes(ByteView(p.name->guid.data(), p.name->guid.size())) + ":" + name + ":" +
           std::to_string(p.type());
}

using Values = std::map<std::string, std::string>;

Values values(const PropertyList& props, const std::set<uint16_t>& skip)
{
    Values out;
    for (const Property& p : props)
        if (!skip.count(p.id()) && p.type() != PropType::Object) out[keyOf(p)] = hexBytes(valueOf(p));
    return out;
}

// One message with everything below it, as lines "where: key=value".
void describeMessage(Message& m, const std::string& where, std::vector<std::string>& out)
{
    for (auto& [k, v] : values(m.properties(), kChangedInMessages)) out.push_back(where + " " + k + "=" + v);
    auto recipients = m.recipients();
    for (size_t i = 0; i < recipients.size(); ++i)
        for (auto& [k, v] : values(recipients[i], {0x67F2, 0x67F3}))
            out.push_back(where + " recipient " + std::to_string(i) + " " + k + "=" + v);
    for (size_t i = 0; i < m.attachmentCount(); ++i) {
        auto a = m.openAttachment(i);
        std::string at = where + " attachment " + std::to_string(i);
        for (auto& [k, v] : values(a->properties(), kChangedInAttachments)) out.push_back(at + " " + k + "=" + v);
        if (auto e = a->openEmbeddedMessage()) describeMessage(*e, at + " embedded", out);
    }
}

struct StoreView {
    // Folder path below the root -> lines describing it and its contents.
    std::map<std::string, std::vector<std::string>> folders;
    std::map<std::string, uint32_t> ids;
    // Contents-table columns with their places (8-bit string types as Unicode ones), per folder.
    std::map<std::string, std::set<std::string>> columns;
    std::map<std::string, std::set<std::string>> columnPlaces;  // "tag@offset/width/bit"
    bool unicode = true;
    // Item ids in contents-table row order, per folder.
    std::map<std::string, std::vector<uint32_t>> rowOrder;
    size_t associatedItems = 0;
    std::shared_ptr<NodeDatabase> db;  // for the tables' own layouts
};

// A table's columns with their places; a named column the map does not name
// cannot be kept.
void noteColumns(PstReader& r, uint32_t tableNid, const std::string& table, StoreView& view)
{
    TableContext tc(Node::open(view.db, tableNid));
    for (const TcColumn& c : tc.columns())
        if (tagId(c.tag) < 0x8000 || r.propertyName(tagId(c.tag))) {
            view.columns[table].insert(hex(unicodeTag(c.tag)));
            view.columnPlaces[table].insert(hex(unicodeTag(c.tag)) + "@" + std::to_string(c.ib) + "/" +
                                            std::to_string(c.cb) + "/" + std::to_string(c.iBit));
        }
}

void walk(PstReader& r, uint32_t nid, const std::string& path, StoreView& view, std::set<uint32_t>& seen)
{
    if (!seen.insert(nid).second) return;
    Folder f = r.folder(nid);
    view.ids[path] = nid;
    std::vector<std::string>& lines = view.folders[path];
    if (f.isSearchFolder()) return;  // its contents are rebuilt by the mail program
    for (bool associated : {false, true}) {
        std::vector<uint32_t> items = associated ? f.associatedMessageNids() : f.messageNids();
        view.rowOrder[path + (associated ? " (associated)" : "")] = items;
        noteColumns(r, (nid & ~0x1Fu) | (associated ? 0x0F : 0x0E), path + (associated ? " (associated)" : ""), view);
        std::sort(items.begin(), items.end());
        for (size_t i = 0; i < items.size(); ++i) {
            auto m = r.message(items[i]);
            std::string where = std::string(associated ? "associated " : "item ") + std::to_string(i);
            describeMessage(*m, where, lines);
            // The table's row, table-only columns included.
            if (auto row = f.contentsRow(items[i]))
                for (auto& [k, v] : values(*row, kChangedInRows)) lines.push_back(where + " row " + k + "=" + v);
        }
        if (associated) view.associatedItems += items.size();
    }
    noteColumns(r, (nid & ~0x1Fu) | 0x0D, path + " (hierarchy)", view);
    for (uint32_t child : f.subfolderNids()) walk(r, child, path + "/" + r.folder(child).name(), view, seen);
}

StoreView viewOf(const std::string& file)
{
    auto r = PstReader::open(file);
    StoreView view;
    auto bytes = openReadOnlyFile(file);
    view.db = std::make_shared<NodeDatabase>(bytes, readHeader(*bytes));
    view.unicode = r->format() == Format::Unicode;
    std::set<uint32_t> seen;
    walk(*r, r->rootFolderNid(), "", view, seen);
    return view;
}

// Lines only in one of the two, with the missing/added ones that are allowed.
void expectSameLines(const std::string& folder, std::vector<std::string> a, std::vector<std::string> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<std::string> onlyA, onlyB;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyA));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyB));
    for (const std::string& l : onlyA) ADD_FAILURE() << folder << ": only in the source: " << l.substr(0, 200);
    for (const std::string& l : onlyB) {
        // A property the writer adds when the source has none.
        size_t key = l.rfind(' ');
        std::string tag = key == std::string::npos ? "" : l.substr(key + 1, 4);
        uint16_t id = static_cast<uint16_t>(std::strtoul(tag.c_str(), nullptr, 16));
        if (kAddedWhenMissing.count(id)) continue;
        // A row value for a column the source's table lacked, equal to the
        // message's own value (the copy's tables have at least Outlook's columns).
        size_t row = l.find(" row ");
        if (row != std::string::npos &&
            std::binary_search(b.begin(), b.end(), l.substr(0, row) + " " + l.substr(row + 5)))
            continue;
        ADD_FAILURE() << folder << ": only in the copy: " << l.substr(0, 200);
    }
}

class WholeStoreCopy : public ::testing::TestWithParam<std::string> {};

TEST_P(WholeStoreCopy, EveryFolderAndItemBelowTheRootIsInTheCopy)
{
    ScratchFolder dir;
    std::string source = FixturePath(GetParam());
    std::string copy = dir / "copy.pst";
    ProcessResult c = runCommand({PELLICOR_CLI, "copy", source, copy});
    ASSERT_EQ(c.exitCode, 0) << c.out;
    EXPECT_NE(c.out.find(" 0 ids renumbered"), std::string::npos) << c.out;
    StoreView s = viewOf(source), d = viewOf(copy);
    for (const auto& [path, lines] : s.folders) {
        auto it = d.folders.find(path);
        if (it == d.folders.end()) {
            ADD_FAILURE() << "folder " << path << " missing in the copy";
            continue;
        }
        EXPECT_EQ(s.ids[path], d.ids[path]) << "node id of " << path;
        expectSameLines(path, lines, it->second);
    }
    // Only the folders every new file has may be added.
    for (const auto& [path, lines] : d.folders) {
        if (!s.folders.count(path)) {
            EXPECT_TRUE(path == "/Search Root" || path == "/SPAM Search Folder 2")
                << "folder " << path << " only in the copy";
        }
    }
    EXPECT_EQ(s.associatedItems, d.associatedItems);
    for (const auto& [path, order] : s.rowOrder) EXPECT_EQ(d.rowOrder[path], order) << "row order of " << path;
    // Each table keeps the source's columns, and those of a Unicode source
    // their places in the row.
    for (const auto& [path, columns] : s.columns) EXPECT_EQ(d.columns[path], columns) << path;
    if (s.unicode) {
        for (const auto& [path, places] : s.columnPlaces) EXPECT_EQ(d.columnPlaces[path], places) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WholeStoreCopy, ::testing::ValuesIn(FixtureNames()), fixtureTestName);

// Entry ids of the store's own objects found in binary values: 4 zero flag
// bytes, the store's record key, a node id.
struct EntryIdScan {
    Bytes key;
    std::vector<std::pair<std::string, uint32_t>> found;  // where, node id

    void scan(const PropertyList& props, const std::string& where)
    {
        for (const Property& p : props) {
            uint16_t base = p.type() & ~PropType::MultiFlag;
            if (base != PropType::Binary || p.id() == 0x3701 || p.size() > (1u << 20)) continue;
            Bytes v = valueOf(p);
            for (auto at = std::search(v.begin(), v.end(), key.begin(), key.end()); at != v.end();
                 at = std::search(at + 1, v.end(), key.begin(), key.end())) {
                size_t off = static_cast<size_t>(at - v.begin());
                if (off < 4 || off + 20 > v.size() || readU32(v, off - 4) != 0) continue;
                found.push_back({where + " " + keyOf(p), readU32(v, off + 16)});
            }
        }
    }

    void scanMessage(Message& m, const std::string& where)
    {
        scan(m.properties(), where);
        for (const PropertyList& r : m.recipients()) scan(r, where + " recipient");
        for (size_t i = 0; i < m.attachmentCount(); ++i) {
            auto a = m.openAttachment(i);
            scan(a->properties(), where + " attachment");
            if (auto e = a->openEmbeddedMessage()) scanMessage(*e, where + " embedded");
        }
    }

    void scanFolder(PstReader& r, uint32_t nid, std::set<uint32_t>& seen)
    {
        if (!seen.insert(nid).second) return;
        Folder f = r.folder(nid);
        scan(f.properties(), "folder " + f.name());
        if (f.isSearchFolder()) return;
        std::vector<uint32_t> items = f.messageNids();
        for (uint32_t a : f.associatedMessageNids()) items.push_back(a);
        for (uint32_t m : items) scanMessage(*r.message(m), "item " + hex(m));
        for (uint32_t child : f.subfolderNids()) scanFolder(r, child, seen);
    }
};

// What an entry id's node id names in a file: "folder NAME", "item SUBJECT",
// or "" when it names nothing there.
std::string resolve(PstReader& r, uint32_t nid)
{
    try {
        uint32_t type = nid & 0x1F;
        if (type == 0x02 || type == 0x03) return "folder " + r.folder(nid).name();
        if (type == 0x04 || type == 0x08) return "item " + r.message(nid)->subject();
    } catch (const FormatError&) {
    }
    return "";
}

class KeptStoreId : public ::testing::TestWithParam<std::string> {};

// Every entry id the source stores (in the store, its folders and its items)
// that names one of its objects names the same object in the copy, and the
// copy reads everywhere and holds the whole store.
TEST_P(KeptStoreId, StoredEntryIdsResolveInTheCopy)
{
    ScratchFolder dir;
    std::string source = FixturePath(GetParam());
    std::string copy = dir / "copy.pst";
    ProcessResult c = runCommand({PELLICOR_CLI, "copy", "--keep-store-id", source, copy});
    ASSERT_EQ(c.exitCode, 0) << c.out;
    ExternalReport readers = readWithExternalReaders(copy, dir / "readers");
    for (const auto& p : readers.problems) ADD_FAILURE() << p;
    ProcessResult diff = runCommand({"/usr/bin/python3",
                                     std::string(PELLICOR_SOURCE_DIR) + "/tests/pst/messaging/compare_oracle_dumps.py",
                                     PELLICOR_ORACLE, source, copy, "--whole-store", "--same-store-id"});
    EXPECT_EQ(diff.exitCode, 0) << diff.out;

    auto s = PstReader::open(source);
    auto d = PstReader::open(copy);
    EntryIdScan scan;
    for (const Property& p : s->storeProperties())
        if (p.id() == 0x0FF9) scan.key = p.value;
    ASSERT_EQ(scan.key.size(), 16u);
    for (const Property& p : d->storeProperties())
        if (p.id() == 0x0FF9) {
            EXPECT_EQ(hexBytes(p.value), hexBytes(scan.key)) << "record key kept";
        }
    scan.scan(s->storeProperties(), "store");
    std::set<uint32_t> seen;
    scan.scanFolder(*s, s->rootFolderNid(), seen);
    size_t resolved = 0;
    for (const auto& [where, nid] : scan.found) {
        std::string named = resolve(*s, nid);
        if (named.empty()) continue;  // names nothing in the source either
        ++resolved;
        EXPECT_EQ(resolve(*d, nid), named) << "entry id of " << hex(nid) << " in " << where;
    }
    EXPECT_GT(resolved, 0u) << "the store names its own folders";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KeptStoreId, ::testing::ValuesIn(FixtureNames()), fixtureTestName);

TEST(WholeStoreCopyUsage, KeepStoreIdIsExplainedAndOtherOptionsRefused)
{
    ScratchFolder dir;
    ProcessResult help = runCommand({PELLICOR_CLI, "copy", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--keep-store-id"), std::string::npos);
    EXPECT_NE(help.out.find("must not be opened together"), std::string::npos);
    std::string source = FixturePath("emk__pstsdk__sample1.pst");
    EXPECT_EQ(runCommand({PELLICOR_CLI, "copy", "--keep-store-ids", source, dir / "a.pst"}).exitCode, 2);
    EXPECT_FALSE(fs::exists(dir / "a.pst"));
    // Without the option the copy is a new store: another record key.
    ASSERT_EQ(runCommand({PELLICOR_CLI, "copy", source, dir / "b.pst"}).exitCode, 0);
    auto key = [](const std::string& file) {
        for (const Property& p : PstReader::open(file)->storeProperties())
            if (p.id() == 0x0FF9) return hexBytes(p.value);
        return std::string();
    };
    EXPECT_NE(key(source), key(dir / "b.pst"));
    EXPECT_FALSE(key(dir / "b.pst").empty());
}

} // namespace
} // namespace pst::testing
