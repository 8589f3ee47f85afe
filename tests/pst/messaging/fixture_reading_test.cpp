// The reader against Outlook-made fixtures: what it reads agrees with libpff
// (and readpst for embedded messages), twins in both formats read the same,
// 8-bit strings decode with the right code page, every encoding reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pst/messaging/pst_reader.h"
#include "tests/pst/messaging/read_everything.h"
#include "tests/pst/messaging/recording_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

using test_support::FixtureNames;

std::string fixture(const std::string& name) { return test_support::FixturePath(name); }

class OracleAgreement : public ::testing::TestWithParam<std::string> {};

// Folder paths and item counts; per message subject, class and message id;
// per attachment name, size and SHA-256 (see compare_with_oracle.py).
TEST_P(OracleAgreement, InspectMatchesLibpffAndReadpst)
{
    const test_support::ProcessResult r = test_support::Run(
        {"/usr/bin/python3", std::string(PELLICOR_SOURCE_DIR) + "/tests/pst/messaging/compare_with_oracle.py", PELLICOR_CLI,
         PELLICOR_ORACLE, fixture(GetParam())},
        test_support::ErrorIntoOutput());
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OracleAgreement, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& param) {
                             std::string n = param.param.substr(0, param.param.size() - 4);
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(FixtureSet, IsPresent) { EXPECT_GE(FixtureNames().size(), 19u) << test_support::FixturesDir(); }

// Finds the one message of the folder with this name below the IPM subtree.
std::unique_ptr<pst::Message> onlyMessageIn(pst::PstReader& r, const std::string& folderName)
{
    for (uint32_t nid : r.folder(r.ipmSubtreeNid()).subfolderNids()) {
        pst::Folder f = r.folder(nid);
        if (f.name() != folderName) continue;
        auto ids = f.messageNids();
        if (ids.size() != 1) return nullptr;
        return r.message(ids[0]);
    }
    return nullptr;
}

std::string hexBytes(const pst::Bytes& b)
{
    std::string s;
    char buf[4];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        s += buf;
    }
    return s;
}

// sample2 is the ANSI twin of sample1: after 8-bit strings are converted,
// every property both messages hold has the same value.
TEST(FormatTwins, AnsiAndUnicodeSamplesHoldTheSameMessage)
{
    auto uni = pst::PstReader::open(fixture("emk__pstsdk__sample1.pst"));
    auto ansi = pst::PstReader::open(fixture("emk__pstsdk__sample2.pst"));
    EXPECT_EQ(uni->format(), pst::Format::Unicode);
    EXPECT_EQ(ansi->format(), pst::Format::Ansi);
    auto a = onlyMessageIn(*uni, "Sample1");
    auto b = onlyMessageIn(*ansi, "Sample2");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->subject(), "Here is a sample message");
    EXPECT_EQ(a->subject(), b->subject());

    pst::PropertyList pa = a->properties(), pb = b->properties();
    size_t compared = 0;
    std::vector<std::string> differing;
    for (const auto& p : pa) {
        const pst::Property* q = pst::findProperty(pb, p.tag);
        if (!q) continue;
        ++compared;
        if (pst::propertyBytes(p) != pst::propertyBytes(*q)) differing.push_back(pst::hex(p.tag));
        if (p.id() >= 0x8000) {
            EXPECT_EQ(p.name, q->name) << pst::hex(p.tag);
        }
    }
    EXPECT_GE(compared, 30u);
    // The twins were saved separately: besides what depends on the format
    // (message size) they differ in the modification time, the category
    // (a named multi-valued string) and the body's apostrophes.
    EXPECT_EQ(differing, (std::vector<std::string>{"0x1000001F", "0x30080040", "0x8012101F"}));
    auto body = [](const pst::PropertyList& props) {
        std::string text = pst::stringValue(props, 0x1000).value_or("");
        for (size_t at; (at = text.find("\u2019")) != std::string::npos;) text.replace(at, 3, "'");
        return text;
    };
    EXPECT_EQ(body(pa), "With a sample attachment. It's my daughter and our puppy. Aren't they cute?\r\n\r\n");
    EXPECT_EQ(body(pa), body(pb));

    auto ra = a->recipients(), rb = b->recipients();
    ASSERT_EQ(ra.size(), 1u);
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_EQ(pst::stringValue(ra[0], 0x3001), pst::stringValue(rb[0], 0x3001));
    EXPECT_EQ(pst::stringValue(ra[0], 0x3003), pst::stringValue(rb[0], 0x3003));

    ASSERT_EQ(a->attachmentCount(), 1u);
    ASSERT_EQ(b->attachmentCount(), 1u);
    auto da = a->openAttachment(0), db = b->openAttachment(0);
    EXPECT_EQ(da->longFilename(), "leah_thumper.jpg");
    EXPECT_EQ(db->longFilename(), "leah_thumper.jpg");
    ASSERT_TRUE(da->data() && db->data());
    EXPECT_EQ(da->dataSize(), 93142u);  // eleven full blocks and one partial: an XBLOCK
    pst::Bytes ba = pst::readAll(*da->data()), bb = pst::readAll(*db->data());
    EXPECT_EQ(ba, bb);
    EXPECT_EQ(hexBytes(pst::Bytes(ba.begin(), ba.begin() + 3)), "ffd8ff");  // a JPEG
}

// An ANSI file from a Japanese Outlook: its message names code page 932,
// which also decodes the folder names (they carry no code page of their own).
TEST(CodePages, Cp932FileDecodesSubjectAndFolderNames)
{
    for (int fallback : {1252, 1251}) {
        pst::ReadOptions opts;
        opts.defaultCodePage = fallback;
        auto r = pst::PstReader::open(fixture("HiraokaHyperTools__pst_to_msg__nonUnicodeCP932.pst"), opts);
        EXPECT_EQ(r->format(), pst::Format::Ansi);
        EXPECT_EQ(r->codePage(), 932);
        pst::Folder top = r->folder(r->ipmSubtreeNid());
        EXPECT_EQ(top.name(), "Outlook データ ファイルのトップ");
        auto kids = top.subfolderNids();
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(r->folder(kids[0]).name(), "削除済みアイテム");
        auto ids = top.messageNids();
        ASSERT_EQ(ids.size(), 1u);
        auto m = r->message(ids[0]);
        EXPECT_EQ(m->codePage(), 932);
        EXPECT_EQ(m->subject(), "日本語 Non Unicode タイトル");
        // Every string comes out as PT_UNICODE.
        for (const auto& p : m->properties()) EXPECT_NE(p.type() & ~pst::PropType::MultiFlag, pst::PropType::String8);
    }
}

TEST(CodePages, DecodeTable)
{
    struct Case {
        std::vector<uint8_t> in;
        int cp;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {{'a', 'b', 0}, 1252, "ab"},                       // stored terminator dropped
        {{0x80, 0xE9}, 1252, "€é"},
        {{0xC0, 0xE0}, 1251, "Аа"},
        {{0x93, 0xFA, 0x96, 0x7B}, 932, "日本"},
        {{0x82}, 932, "\xEF\xBF\xBD"},                     // half a double-byte character
        {{'x', 0xFF, 'y'}, 65001, "x\xEF\xBF\xBDy"},       // invalid UTF-8 byte replaced
    };
    for (const auto& c : cases) EXPECT_EQ(pst::utf16ToUtf8(pst::decodeCodePage(c.in, c.cp)), c.utf8) << c.cp;
    EXPECT_EQ(pst::codePageOfLocale(0x411), 932);
    EXPECT_EQ(pst::codePageOfLocale(0x804), 936);
    EXPECT_EQ(pst::codePageOfLocale(0x404), 950);
    EXPECT_EQ(pst::codePageOfLocale(0x419), 1251);
    EXPECT_EQ(pst::codePageOfLocale(0x409), 1252);
}

TEST(Subjects, PrefixMarkerIsStripped)
{
    EXPECT_EQ(pst::stripSubjectPrefixMarker("\x01\x01Here"), "Here");
    EXPECT_EQ(pst::stripSubjectPrefixMarker("\x01\x05RE: Here"), "RE: Here");
    EXPECT_EQ(pst::stripSubjectPrefixMarker("Plain"), "Plain");
    EXPECT_EQ(pst::stripSubjectPrefixMarker("\x01"), "\x01");
}

// The same attachment in a cyclic-encoded and an unencoded file (and the
// permute-encoded sample above) reads to the same bytes.
TEST(Encodings, CyclicAndUnencodedFilesReadTheSameData)
{
    auto high = pst::PstReader::open(fixture("simiden__pst2john__2003_high-encryption_quickquick.pst"));
    auto none = pst::PstReader::open(fixture("simiden__pst2john__2003_no-encryption_quickquick.pst"));
    EXPECT_EQ(high->crypt(), pst::CryptMethod::Cyclic);
    EXPECT_EQ(none->crypt(), pst::CryptMethod::None);
    auto firstAttachment = [](pst::PstReader& r, const std::string& name) {
        auto del = r.deletedItemsNid();
        EXPECT_TRUE(del);
        for (uint32_t nid : r.folder(*del).messageNids()) {
            auto m = r.message(nid);
            for (size_t i = 0; i < m->attachmentCount(); ++i) {
                auto a = m->openAttachment(i);
                if (a->longFilename() == name) return pst::readAll(*a->data());
            }
        }
        return pst::Bytes{};
    };
    for (const char* name : {"icons.gif", "2010-Test.docx"}) {
        pst::Bytes a = firstAttachment(*high, name), b = firstAttachment(*none, name);
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_EQ(a, b) << name;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(firstAttachment(*high, "icons.gif").data()), 4), "GIF8");
    auto h = pst::testing::readEverything(*high);
    EXPECT_EQ(h.errors, 0u) << (h.errorTexts.empty() ? "" : h.errorTexts[0]);
    EXPECT_EQ(h.messages, 36u);
    EXPECT_EQ(h.attachments, 302u);
}

// Attachment data kept in a subnode is listed as a stream (read only when
// someone reads it), whatever its size; data small enough for the heap is a
// plain value. Either way the bytes are those data() gives.
TEST(AttachmentProperties, DataInASubnodeIsAStreamHoldingTheDataBytes)
{
    auto r = pst::PstReader::open(fixture("simiden__pst2john__2003_high-encryption_quickquick.pst"));
    auto del = r->deletedItemsNid();
    ASSERT_TRUE(del);
    size_t streamed = 0;
    for (uint32_t nid : r->folder(*del).messageNids()) {
        auto m = r->message(nid);
        for (size_t i = 0; i < m->attachmentCount(); ++i) {
            auto a = m->openAttachment(i);
            auto data = a->data();
            const auto props = a->properties();
            const pst::Property* p = pst::findProperty(props, pst::Tag::AttachDataBinary);
            if (!data) {
                EXPECT_EQ(p, nullptr);
                continue;
            }
            ASSERT_NE(p, nullptr) << a->longFilename();
            const pst::Bytes expected = pst::readAll(*data);
            if (p->stream) {
                EXPECT_TRUE(p->value.empty());
                EXPECT_EQ(pst::readAll(*p->stream), expected) << a->longFilename();
                ++streamed;
            } else {
                // Heap allocations hold at most 3580 bytes; anything larger is in a subnode.
                EXPECT_LE(expected.size(), 3580u) << a->longFilename();
                EXPECT_EQ(p->value, expected) << a->longFilename();
            }
        }
    }
    EXPECT_GT(streamed, 10u);
}

// Attachment data read in pieces of any size, one attachment after another,
// gives the bytes a single read gives: pieces smaller than a block come from
// the block cache one block at a time, larger ones read whole blocks
// together, and a piece may start or end inside a block. In all three
// encodings.
TEST(AttachmentData, ReadsInPiecesOfAnySizeAgreeWithOneRead)
{
    const std::vector<size_t> pieces = {1, 4095, 8176, 8177, 16352, 16353, 3 * 8180 + 5, 100000};
    for (const char* name : {"emk__pstsdk__sample1.pst", "emk__pstsdk__sample2.pst",
                             "simiden__pst2john__2003_high-encryption_quickquick.pst"}) {
        SCOPED_TRACE(name);
        auto r = pst::PstReader::open(fixture(name));
        size_t multiBlock = 0;
        std::vector<uint32_t> folders = {r->ipmSubtreeNid()};
        while (!folders.empty()) {
            pst::Folder f = r->folder(folders.back());
            folders.pop_back();
            for (uint32_t child : f.subfolderNids()) folders.push_back(child);
            for (uint32_t nid : f.messageNids()) {
                auto m = r->message(nid);
                for (size_t i = 0; i < m->attachmentCount(); ++i) {
                    auto data = m->openAttachment(i)->data();
                    if (!data) continue;
                    const pst::Bytes whole = pst::readAll(*data);
                    ASSERT_EQ(whole.size(), data->size());
                    if (whole.size() > 2 * 8180) ++multiBlock;
                    for (size_t piece : pieces) {
                        SCOPED_TRACE("pieces of " + std::to_string(piece) + ", attachment of " + std::to_string(whole.size()));
                        pst::Bytes got;
                        std::vector<uint8_t> buffer(piece);
                        // Starting inside the first block as well as at its start.
                        for (uint64_t start : {uint64_t{0}, uint64_t{17}}) {
                            got.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(start, whole.size())));
                            for (uint64_t off = got.size(); off < whole.size();) {
                                size_t n = data->read(off, buffer);
                                ASSERT_GT(n, 0u);
                                got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
                                off += n;
                            }
                            ASSERT_TRUE(got == whole) << "from " << start;
                        }
                    }
                }
            }
        }
        EXPECT_GT(multiBlock, 0u);
    }
}

// Embedded messages open as messages, to any depth, with their attachments.
TEST(EmbeddedMessages, NestedThreeLevelsDeep)
{
    auto r = pst::PstReader::open(fixture("HiraokaHyperTools__pst_to_msg__alpha-beta-gamma-delta.pst"));
    auto ids = r->folder(r->ipmSubtreeNid()).messageNids();
    ASSERT_EQ(ids.size(), 1u);
    std::unique_ptr<pst::Message> m = r->message(ids[0]);
    std::vector<std::string> chain;
    std::vector<std::string> files;
    while (m) {
        chain.push_back(m->subject());
        std::unique_ptr<pst::Message> next;
        for (size_t i = 0; i < m->attachmentCount(); ++i) {
            auto a = m->openAttachment(i);
            if (a->method() == pst::AttachMethod::EmbeddedMessage) {
                EXPECT_EQ(a->data(), nullptr);
                EXPECT_EQ(pst::findProperty(a->properties(), pst::Tag::AttachDataObject), nullptr);
                next = a->openEmbeddedMessage();
                ASSERT_TRUE(next);
                EXPECT_EQ(next->depth(), m->depth() + 1);
            } else {
                files.push_back(a->longFilename());
            }
        }
        m = std::move(next);
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}));
    EXPECT_EQ(files, (std::vector<std::string>{"alpha.png", "beta.png", "gamma.png", "delta.png"}));

    pst::ReadOptions shallow;
    shallow.maxEmbeddingDepth = 2;
    auto limited = pst::PstReader::open(fixture("HiraokaHyperTools__pst_to_msg__alpha-beta-gamma-delta.pst"), shallow);
    auto s = pst::testing::readEverything(*limited);
    ASSERT_EQ(s.errors, 1u);
    EXPECT_NE(s.errorTexts[0].find("nested deeper than 2"), std::string::npos) << s.errorTexts[0];
    EXPECT_EQ(s.faults[0].code(), pst::ErrorCode::TooLarge);
    EXPECT_TRUE(s.faults[0].where().nodeId.has_value());
}

// Named properties carry their names, and the map reads both ways.
TEST(NameMap, NamesResolveBothWays)
{
    auto r = pst::PstReader::open(fixture("emk__pstsdk__sample1.pst"));
    auto m = onlyMessageIn(*r, "Sample1");
    ASSERT_TRUE(m);
    size_t named = 0;
    for (const auto& p : m->properties()) {
        if (p.id() < 0x8000) {
            EXPECT_FALSE(p.name);
            continue;
        }
        ASSERT_TRUE(p.name) << pst::hex(p.tag);
        ++named;
        EXPECT_EQ(r->propertyId(*p.name), p.id());
        EXPECT_EQ(r->propertyName(p.id()), p.name);
    }
    EXPECT_GT(named, 5u);
    pst::PropertyName unknown;
    unknown.lid = 0x12345678;
    EXPECT_FALSE(r->propertyId(unknown));
}

// The IPM subtree, not the root folder, holds the top-level folders; its own
// items read too.
TEST(Folders, IpmSubtreeAndStoredOrder)
{
    auto r = pst::PstReader::open(fixture("apache__tika__testPST.pst"));
    EXPECT_EQ(r->ipmSubtreeNid(), 0x8022u);
    EXPECT_NE(r->ipmSubtreeNid(), r->rootFolderNid());
    pst::Folder top = r->folder(r->ipmSubtreeNid());
    EXPECT_EQ(top.name(), "Début du fichier de données Outlook");
    EXPECT_EQ(top.itemCount(), 7u);
    EXPECT_EQ(top.messageNids().size(), 7u);
    EXPECT_EQ(r->deletedItemsNid(), std::optional<uint32_t>(0x8062));

    EXPECT_THROW(r->folder(0x200024), pst::FormatError);  // a message id
    EXPECT_THROW(r->folder(0x7FFFFFE2), pst::FormatError);  // no such node
    EXPECT_THROW(r->message(0x8022), pst::FormatError);
    // Ids come from the file's own tables, so a wrong one is file damage.
    using pst::testing::faultOf;
    EXPECT_EQ(faultOf([&] { r->folder(0x200024); }).code(), pst::ErrorCode::BadValue);
    const pst::FormatError missing = faultOf([&] { r->folder(0x7FFFFFE2); });
    EXPECT_EQ(missing.code(), pst::ErrorCode::Missing);
    EXPECT_EQ(missing.where().nodeId, std::optional<uint32_t>(0x7FFFFFE2));
    EXPECT_EQ(faultOf([&] { r->message(0x8022); }).code(), pst::ErrorCode::BadValue);
}

// A caller's mistake is not file damage: it gives a standard logic error.
TEST(Folders, CallerMistakesAreNotFormatErrors)
{
    auto r = pst::PstReader::open(fixture("emk__pstsdk__sample1.pst"));
    pst::Folder top = r->folder(r->ipmSubtreeNid());
    EXPECT_THROW(top.searchCriteria(), std::logic_error);
    auto m = r->message(0x200024);
    ASSERT_EQ(m->attachmentCount(), 1u);
    EXPECT_THROW(m->openAttachment(1), std::out_of_range);
    EXPECT_THROW(m->attachmentRow(7), std::out_of_range);
}

// Streamed data read by large pieces (several whole blocks per read, straight
// into the reader's buffer) is the same as read by pieces within one block,
// for a plain, a cyclic and a permuted file on disk.
TEST(StreamedData, LargePiecesReadTheSameAsSmallOnes)
{
    for (const char* name : {"simiden__pst2john__2003_no-encryption_quickquick.pst", "simiden__pst2john__2003_high-encryption_quickquick.pst",
                             "emk__pstsdk__sample1.pst", "emk__pstsdk__sample2.pst"}) {
        SCOPED_TRACE(name);
        const auto large = pst::testing::readEverything(*pst::PstReader::open(fixture(name)), 1 << 20);
        const auto small = pst::testing::readEverything(*pst::PstReader::open(fixture(name)), 1000);
        EXPECT_EQ(large.errors, 0u);
        EXPECT_EQ(small.errors, 0u);
        EXPECT_GT(large.dataBytes, 3u * 8192);  // some stream spans several blocks
        EXPECT_EQ(large.dataBytes, small.dataBytes);
        EXPECT_EQ(large.dataHash, small.dataHash);
    }
}

// Opening reads the header, the two B-tree roots and the store object; the
// folder tree and the name map are read only when asked for.
TEST(Open, ReadsOnlyWhatItNeeds)
{
    for (const char* name : {"simiden__pst2john__2003_high-encryption_quickquick.pst", "emk__pstsdk__sample2.pst"}) {
        SCOPED_TRACE(name);
        std::ifstream in(fixture(name), std::ios::binary);
        auto file = std::make_shared<pst::testing::RecordingFile>(pst::Bytes(std::istreambuf_iterator<char>(in), {}));
        auto r = pst::PstReader::openFile(file);
        (void)r->ipmSubtreeNid();
        EXPECT_LE(file->count("block"), 2u);
        EXPECT_LE(file->count("B-tree page"), 8u);
        const size_t afterOpen = file->ranges.size();
        pst::Folder top = r->folder(r->ipmSubtreeNid());
        (void)top.itemCount();
        EXPECT_LE(file->ranges.size() - afterOpen, 12u);  // one table, not the tree below it
        auto all = pst::testing::readEverything(*r);
        EXPECT_EQ(all.errors, 0u);
        EXPECT_GT(file->count("block"), 40u);
    }
}

// The folder's table rows for its messages and sub-folders agree with the
// objects themselves, in both formats.
TEST(Folders, TableRowsAgreeWithTheObjects)
{
    for (const char* name : {"emk__pstsdk__sample1.pst", "emk__pstsdk__sample2.pst"}) {
        SCOPED_TRACE(name);
        auto r = pst::PstReader::open(fixture(name));
        pst::Folder top = r->folder(r->ipmSubtreeNid());
        size_t rows = 0;
        for (uint32_t child : top.subfolderNids()) {
            auto row = top.hierarchyRow(child);
            ASSERT_TRUE(row);
            EXPECT_EQ(pst::int32Value(*row, 0x67F2), child);
            EXPECT_EQ(pst::stringValue(*row, 0x3001), r->folder(child).name());
            pst::Folder f = r->folder(child);
            for (uint32_t m : f.messageNids()) {
                auto crow = f.contentsRow(m);
                ASSERT_TRUE(crow);
                ++rows;
                auto msg = r->message(m);
                EXPECT_EQ(pst::int32Value(*crow, 0x0E08), msg->messageSize());
                EXPECT_EQ(pst::stripSubjectPrefixMarker(pst::stringValue(*crow, 0x0037).value_or("")), msg->subject());
            }
        }
        EXPECT_EQ(rows, 1u);
        EXPECT_FALSE(top.hierarchyRow(0x7FFFFFE2));
        EXPECT_FALSE(top.contentsRow(0x200024));
    }
}

TEST(Open, NonPstInputsAreRefusedClearly)
{
    auto message = [](pst::Bytes b) {
        try {
            pst::PstReader::openMemory(std::move(b));
        } catch (const pst::FormatError& e) {
            return std::string(e.what());
        }
        return std::string("opened");
    };
    EXPECT_EQ(message(pst::Bytes(1000, 'x')), "not a PST file (bad magic)");
    using pst::testing::faultOf;
    EXPECT_EQ(faultOf([] { pst::PstReader::openMemory(pst::Bytes(1000, 'x')); }).code(), pst::ErrorCode::NotPst);
    EXPECT_EQ(faultOf([] { pst::PstReader::openMemory(pst::Bytes{'!', 'B', 'D', 'N'}); }).code(), pst::ErrorCode::Truncated);
    EXPECT_EQ(faultOf([] { pst::PstReader::openMemory({}); }).code(), pst::ErrorCode::Truncated);
    EXPECT_NE(message(pst::Bytes{'!', 'B', 'D', 'N'}).find("truncated"), std::string::npos);
    EXPECT_NE(message({}).find("truncated"), std::string::npos);
    EXPECT_THROW(pst::PstReader::open("/nonexistent/file.pst"), pst::IoError);
    EXPECT_THROW(pst::PstReader::open("/tmp"), pst::IoError);
}

} // namespace
