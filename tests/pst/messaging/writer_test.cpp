// The writer through its public interface: what it writes reads back the
// same with our reader, passes our checker and every independent reader.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "pst/check/pst_checker.h"
#include "pst/io/held_folder.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/property_rules.h"
#include "pst/messaging/pst_writer.h"
#include "pst/messaging/store_copier.h"
#include "tests/pst/messaging/external_readers.h"
#include "tests/pst/messaging/test_sources.h"
#include "tests/support/scratch_folder.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

std::u16string utf8ToUtf16Test(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool sanitized() { return std::getenv("PELLICOR_SANITIZED") != nullptr; }

void expectReadersAgree(const std::string& file, const ScratchFolder& dir, int expectedItems, bool exports = true)
{
    ExternalReport r = readWithExternalReaders(file, dir / "readers", exports);
    for (const auto& p : r.problems) ADD_FAILURE() << p;
    EXPECT_EQ(r.totalItems(), expectedItems);
}

const Property* find(const PropertyList& props, uint32_t tag)
{
    for (const auto& p : props)
        if (p.tag == tag) return &p;
    return nullptr;
}

Bytes valueOf(const Property& p)
{
    if (!p.stream) return p.value;
    Bytes b(static_cast<size_t>(p.stream->size()));
    size_t done = 0;
    while (done < b.size()) {
        size_t n = p.stream->read(done, std::span<uint8_t>(b.data() + done, b.size() - done));
        if (n == 0) break;
        done += n;
    }
    b.resize(done);
    return b;
}

uint32_t u32(const PropertyList& props, uint32_t tag)
{
    const Property* p = find(props, tag);
    return p && p->value.size() == 4 ? readU32(p->value, 0) : 0xDEADBEEF;
}

PropertyName stringName(const char16_t* n)
{
    PropertyName name;
    name.guid = {0x29, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    name.isString = true;
    name.name = n;
    return name;
}

PropertyName numericName(uint32_t lid)
{
    PropertyName name;
    name.guid = {0x01, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    name.lid = lid;
    return name;
}

TEST(PstWriter, EmptyStoreHasOutlooksSkeleton)
{
    for (CryptMethod crypt : {CryptMethod::None, CryptMethod::Permute}) {
        ScratchFolder dir;
        std::string file = dir / "My Mail.pst";
        WriterOptions opts;
        opts.crypt = crypt;
        auto w = PstWriter::create(file, opts);
        uint32_t deleted = w->deletedItemsNid();
        w->finish();
        expectReadersAgree(file, dir, 0);

        auto r = PstReader::open(file);
        EXPECT_EQ(r->crypt(), crypt);
        EXPECT_EQ(r->displayName(), "My Mail");
        EXPECT_EQ(r->ipmSubtreeNid(), w->ipmSubtreeNid());
        EXPECT_EQ(r->deletedItemsNid(), deleted);  // the wastebasket entry id points at it
        Folder top = r->folder(r->ipmSubtreeNid());
        EXPECT_EQ(top.name(), "Top of Outlook data file");
        ASSERT_EQ(top.subfolderNids(), std::vector<uint32_t>{deleted});
        EXPECT_EQ(r->folder(deleted).name(), "Deleted Items");
        std::vector<std::string> rootChildren;
        for (uint32_t nid : r->folder(0x122).subfolderNids()) rootChildren.push_back(r->folder(nid).name());
        EXPECT_EQ(rootChildren, (std::vector<std::string>{"Top of Outlook data file", "Search Root",
                                                          "SPAM Search Folder 2", "IPM_COMMON_VIEWS"}));
        // Store entry ids carry the store's record key.
        PropertyList store = r->storeProperties();
        const Property* key = find(store, 0x0FF90102);
        const Property* ipm = find(store, 0x35E00102);
        ASSERT_TRUE(key && ipm);
        ASSERT_EQ(key->value.size(), 16u);
        ASSERT_EQ(ipm->value.size(), 24u);
        EXPECT_TRUE(std::equal(key->value.begin(), key->value.end(), ipm->value.begin() + 4));
    }
}

TEST(PstWriter, NeverReplacesAFileAndLeavesNothingWhenNotFinished)
{
    ScratchFolder dir;
    std::string existing = dir / "there.pst";
    { std::FILE* f = std::fopen(existing.c_str(), "w"); std::fclose(f); }
    EXPECT_THROW(PstWriter::create(existing), IoError);
    EXPECT_EQ(fs::file_size(existing), 0u);

    std::string file = dir / "unfinished.pst";
    {
        auto w = PstWriter::create(file);
        TestMessage m;
        m.props = {stringProperty(0x0037001F, u"never finished")};
        w->addMessage(w->ipmSubtreeNid(), m);
    }
    EXPECT_FALSE(fs::exists(file));
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir.path())) entries += (e.path() != existing);
    EXPECT_EQ(entries, 0u) << "temporary file left behind";

    // A file that appears while writing is not replaced.
    auto w = PstWriter::create(file);
    { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
    EXPECT_THROW(w->finish(), IoError);
    EXPECT_EQ(fs::file_size(file), 0u);
}

std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The destination folder is held from create() on: renamed, or its path
// taken by a link to another folder, while the file is written, the file and
// its scratch files stay in the folder first opened, and nothing hidden is
// left there, finished or not. Both with unnamed files and hidden names.
TEST(PstWriter, TheFolderItWasCreatedInKeepsTheFileWhateverHappensToItsPath)
{
    struct Case {
        const char* what;
        bool swapForLink;  // the path then names another folder through a link
        bool finish;
    };
    const Case cases[] = {
        {"renamed", false, true},
        {"replaced by a link", true, true},
        {"renamed, not finished", false, false},
    };
    for (bool hiddenNames : {false, true}) {
        UseHiddenNamesForNewFiles(hiddenNames);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (hiddenNames ? ", hidden names" : ", unnamed"));
            ScratchFolder dir;
            fs::create_directory(dir / "out");
            fs::create_directory(dir / "elsewhere");
            WriterOptions opts;
            opts.spill.indexEntriesInMemory = 16;  // scratch files are made after the move
            opts.spill.tableRowBytesInMemory = 512;
            std::unique_ptr<PstWriter> w = PstWriter::create(dir / "out/box.pst", opts);
            fs::rename(dir / "out", dir / "moved");
            if (c.swapForLink) fs::create_directory_symlink(dir / "elsewhere", dir / "out");
            for (int i = 0; i < 200; ++i) {
                TestMessage m;
                m.props = {stringProperty(0x0037001F, utf8ToUtf16Test("message " + std::to_string(i)))};
                w->addMessage(w->ipmSubtreeNid(), m);
            }
            if (c.finish) {
                ASSERT_NO_THROW(w->finish());
            }
            w.reset();
            EXPECT_TRUE(entriesOf(dir / "elsewhere").empty());
            EXPECT_EQ(entriesOf(dir / "moved"), c.finish ? std::vector<std::string>{"box.pst"} : std::vector<std::string>{});
            if (c.finish) {
                EXPECT_EQ(PstReader::open(dir / "moved/box.pst")->folder(0x8022).messageNids().size(), 200u);
            }
        }
    }
    UseHiddenNamesForNewFiles(false);
}

// copy writes through the same writer: its destination folder renamed while
// it copies gets the copy, with nothing hidden left beside it.
TEST(PstWriter, AWholeCopyFollowsItsDestinationFolderWhenItIsRenamed)
{
    ScratchFolder dir;
    const std::string source = dir / "source.pst";
    {
        auto w = PstWriter::create(source);
        for (int i = 0; i < 20; ++i) {
            TestMessage m;
            m.props = {stringProperty(0x0037001F, utf8ToUtf16Test("item " + std::to_string(i)))};
            w->addMessage(w->ipmSubtreeNid(), m);
        }
        w->finish();
    }
    fs::create_directory(dir / "out");
    StoreCopyOptions options;
    options.onHiddenFile = [&](const std::string&) { fs::rename(dir / "out", dir / "moved"); };
    auto reader = PstReader::open(source);
    ASSERT_NO_THROW(copyWholeStore(*reader, dir / "out/copy.pst", options));
    EXPECT_EQ(entriesOf(dir / "moved"), std::vector<std::string>{"copy.pst"});
    EXPECT_EQ(PstReader::open(dir / "moved/copy.pst")->folder(0x8022).messageNids().size(), 20u);
}

// Every kind of value, named properties, recipients and every attachment kind
// read back exactly; sizes and attachment flags are worked out by the writer.
TEST(PstWriter, MessageRoundTrip)
{
    ScratchFolder dir;
    std::string file = dir / "roundtrip.pst";
    const uint64_t bigSize = 9'000'000;  // more than one XBLOCK can span: an XXBLOCK
    auto big = std::make_shared<PatternSource>(bigSize, 1);

    TestMessage msg;
    std::u16string longBody(6000, u'x');
    for (size_t i = 0; i < longBody.size(); ++i) longBody[i] = static_cast<char16_t>(u'a' + i % 26);
    Bytes guid(16);
    for (size_t i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(i * 3);
    Bytes mvUnicode;  // two strings: count, offsets, items
    appendU32(mvUnicode, 2);
    appendU32(mvUnicode, 12);
    appendU32(mvUnicode, 18);
    appendBytes(mvUnicode, utf16le(u"Red"));
    appendBytes(mvUnicode, utf16le(u"Grün"));
    msg.props = {
        stringProperty(0x001A001F, u"IPM.Note"),
        stringProperty(0x0037001F, u"Grüße – 会議"),
        stringProperty(0x1000001F, longBody),
        streamProp(0x10130102, std::make_shared<PatternSource>(20000, 2)),
        makeProperty(0x00020002, {0x34, 0x12}),
        int32Property(0x0E070003, 0x10 | 0x01),  // claims attachments; the writer keeps it true
        makeProperty(0x10800004, {0, 0, 0x80, 0x3F}),
        makeProperty(0x10810005, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
        makeProperty(0x10820006, {1, 2, 3, 4, 5, 6, 7, 8}),
        makeProperty(0x10830007, {0, 0, 0, 0, 0, 0x20, 0xE5, 0x40}),
        int32Property(0x1084000A, 0x80004005),
        makeProperty(0x1085000B, {1}),
        makeProperty(0x10860014, {9, 8, 7, 6, 5, 4, 3, 2}),
        makeProperty(0x00390040, {0, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}),
        makeProperty(0x10870048, guid),
        makeProperty(0x10880102, {}),
        stringProperty(0x1089001F, u""),
        makeProperty(0x108A1003, {1, 0, 0, 0, 2, 0, 0, 0}),
        makeProperty(0x108B101F, mvUnicode),
        makeProperty(0x8000001F, utf16le(u"named by string"), stringName(u"X-Pellicor-Test")),
        makeProperty(0x8001001F, utf16le(u"numeric name"), numericName(0x85AA)),
        makeProperty(0x8002001F, utf16le(u"no name: dropped")),
    };
    for (int i = 0; i < 3; ++i)
        msg.recips.push_back({stringProperty(0x3001001F, u"Person " + std::u16string(1, char16_t(u'A' + i))),
                              stringProperty(0x3003001F, u"p@example.com"), int32Property(0x0C150003, 1),
                              stringProperty(0x5FF6001F, u"extra column")});

    auto byValue = std::make_shared<TestAttachment>();
    byValue->props = {int32Property(0x37050003, 1), stringProperty(0x3707001F, u"big.bin"), streamProp(0x37010102, big)};
    auto ole = std::make_shared<TestAttachment>();
    ole->props = {int32Property(0x37050003, 6), stringProperty(0x3707001F, u"object.ole"),
                  streamProp(0x3701000D, std::make_shared<PatternSource>(5000, 3))};
    auto byRef = std::make_shared<TestAttachment>();
    byRef->props = {int32Property(0x37050003, 2), stringProperty(0x3707001F, u"linked.doc"),
                    stringProperty(0x3708001F, u"\\\\server\\share\\linked.doc")};
    // Three levels of embedding, each with an attachment of its own.
    std::shared_ptr<TestMessage> inner;
    for (int level = 3; level >= 1; --level) {
        auto m = std::make_shared<TestMessage>();
        m->props = {stringProperty(0x0037001F, u"level " + std::u16string(1, char16_t(u'0' + level)))};
        auto leaf = std::make_shared<TestAttachment>();
        leaf->props = {int32Property(0x37050003, 1), stringProperty(0x3707001F, u"leaf.txt"),
                       makeProperty(0x37010102, Bytes(100 * level, 'L'))};
        m->atts.push_back(leaf);
        if (inner) {
            auto e = std::make_shared<TestAttachment>();
            e->props = {int32Property(0x37050003, 5), stringProperty(0x3001001F, u"embedded")};
            e->embedded = inner;
            m->atts.push_back(e);
        }
        inner = m;
    }
    auto embedded = std::make_shared<TestAttachment>();
    embedded->props = {int32Property(0x37050003, 5), stringProperty(0x3001001F, u"level 1")};
    embedded->embedded = inner;
    msg.atts = {byValue, ole, byRef, embedded};

    TestMessage plain;
    plain.props = {stringProperty(0x0037001F, u"no attachments"), int32Property(0x0E070003, 0x10)};

    auto w = PstWriter::create(file);
    uint32_t folder = w->createFolder(w->ipmSubtreeNid(), "Inbox", "IPF.Note");
    uint32_t nid = w->addMessage(folder, msg);
    uint32_t plainNid = w->addMessage(folder, plain);
    w->finish();
    expectReadersAgree(file, dir, 2);

    auto r = PstReader::open(file);
    auto m = r->message(nid);
    PropertyList props = m->properties();
    for (const Property& in : msg.props) {
        if (in.tag == 0x0E070003 || in.id() >= 0x8000) continue;
        const Property* out = find(props, in.tag);
        ASSERT_TRUE(out) << "missing " << hex(in.tag);
        EXPECT_EQ(valueOf(*out), valueOf(in)) << hex(in.tag);
    }
    // Named properties are found by name; the one without a name is not kept.
    auto stringId = r->propertyId(stringName(u"X-Pellicor-Test"));
    auto numericId = r->propertyId(numericName(0x85AA));
    ASSERT_TRUE(stringId && numericId);
    EXPECT_EQ(valueOf(*find(props, makeTag(*stringId, PropType::Unicode))), utf16le(u"named by string"));
    EXPECT_EQ(valueOf(*find(props, makeTag(*numericId, PropType::Unicode))), utf16le(u"numeric name"));
    size_t named = 0;
    for (const auto& p : props) named += p.id() >= 0x8000;
    EXPECT_EQ(named, 2u);

    EXPECT_EQ(u32(props, 0x0E070003), 0x11u);
    EXPECT_EQ(valueOf(*find(props, 0x0E1B000B)), Bytes{1});
    EXPECT_GT(u32(props, 0x0E080003), bigSize);

    auto recips = m->recipients();
    ASSERT_EQ(recips.size(), 3u);
    EXPECT_EQ(valueOf(*find(recips[2], 0x3001001F)), utf16le(u"Person C"));
    EXPECT_EQ(valueOf(*find(recips[0], 0x5FF6001F)), utf16le(u"extra column"));

    ASSERT_EQ(m->attachmentCount(), 4u);
    auto a0 = m->openAttachment(0);
    auto data = a0->data();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), bigSize);
    Bytes chunk(1 << 20);
    for (uint64_t off = 0; off < bigSize; off += chunk.size()) {
        size_t n = data->read(off, chunk);
        for (size_t i = 0; i < n; ++i)
            if (chunk[i] != big->byteAt(off + i)) FAIL() << "attachment data differs at " << off + i;
    }
    // PR_ATTACH_SIZE: the sum of the attachment's value sizes, itself included.
    PropertyList ap = a0->properties();
    uint64_t sum = 0;
    for (const auto& p : ap) sum += fixedTypeSize(p.type()) ? fixedTypeSize(p.type()) : p.size();
    EXPECT_EQ(u32(ap, 0x0E200003), sum);
    EXPECT_EQ(u32(ap, 0x370B0003), 0xFFFFFFFFu);

    auto a1 = m->openAttachment(1);
    EXPECT_EQ(a1->method(), 6u);
    ASSERT_TRUE(a1->data());
    EXPECT_EQ(a1->data()->size(), 5000u);
    auto a2 = m->openAttachment(2);
    EXPECT_EQ(valueOf(*find(a2->properties(), 0x3708001F)), utf16le(u"\\\\server\\share\\linked.doc"));
    EXPECT_FALSE(a2->data());

    auto level = m->openAttachment(3)->openEmbeddedMessage();
    for (int depth = 1; depth <= 3; ++depth) {
        ASSERT_TRUE(level) << "level " << depth;
        EXPECT_EQ(level->subject(), "level " + std::to_string(depth));
        ASSERT_EQ(level->attachmentCount(), depth < 3 ? 2u : 1u);
        EXPECT_EQ(level->openAttachment(0)->dataSize(), 100u * depth);
        EXPECT_EQ(u32(level->properties(), 0x0E070003) & 0x10, 0x10u);
        level = depth < 3 ? level->openAttachment(1)->openEmbeddedMessage() : nullptr;
    }

    PropertyList pp = r->message(plainNid)->properties();
    EXPECT_EQ(u32(pp, 0x0E070003) & 0x10, 0u);
    EXPECT_EQ(valueOf(*find(pp, 0x0E1B000B)), Bytes{0});
}

// A source that fails half-way (a damaged attachment in a copy) leaves the
// message out and no trace of it in the file; writing goes on.
TEST(PstWriter, FailingSourceLeavesNoUnreferencedBlocks)
{
    ScratchFolder dir;
    std::string file = dir / "partial.pst";
    auto w = PstWriter::create(file);
    TestMessage bad;
    bad.props = {stringProperty(0x0037001F, u"bad")};
    auto a = std::make_shared<TestAttachment>();
    a->props = {int32Property(0x37050003, 1), streamProp(0x37010102, std::make_shared<FailingSource>(200000, 100000))};
    bad.atts = {a};
    EXPECT_THROW(w->addMessage(w->ipmSubtreeNid(), bad), FormatError);
    TestMessage good;
    good.props = {stringProperty(0x0037001F, u"good")};
    w->addMessage(w->ipmSubtreeNid(), good);
    w->finish();
    expectReadersAgree(file, dir, 1);
    auto r = PstReader::open(file);
    auto nids = r->folder(r->ipmSubtreeNid()).messageNids();
    ASSERT_EQ(nids.size(), 1u);
    EXPECT_EQ(r->message(nids[0])->subject(), "good");
}

// A file holding msg alone, written, checked by every reader, and opened
// again; the message as our reader reads it back.
struct WrittenAlone {
    std::unique_ptr<PstReader> reader;
    std::unique_ptr<Message> message;
};
WrittenAlone writeAloneAndReadBack(const ScratchFolder& dir, const std::string& name, TestMessage& msg)
{
    const std::string file = dir / name;
    {
        auto w = PstWriter::create(file);
        w->addMessage(w->ipmSubtreeNid(), msg);
        w->finish();
    }
    expectReadersAgree(file, dir, 1);
    WrittenAlone out;
    out.reader = PstReader::open(file);
    auto nids = out.reader->folder(out.reader->ipmSubtreeNid()).messageNids();
    if (nids.size() == 1) out.message = out.reader->message(nids[0]);
    return out;
}

// A multi-valued string or binary value: the count, one offset per item,
// then the items.
Bytes multiValue(const std::vector<Bytes>& items)
{
    Bytes v;
    appendU32(v, static_cast<uint32_t>(items.size()));
    uint32_t offset = 4 + 4 * static_cast<uint32_t>(items.size());
    for (const Bytes& item : items) {
        appendU32(v, offset);
        offset += static_cast<uint32_t>(item.size());
    }
    for (const Bytes& item : items) appendBytes(v, item);
    return v;
}

// Damage can give a property a type that no property has (the multi-valued
// flag on a type without a multi-valued form, or no known type at all), or a
// multi-valued value that cannot be split into its items. The reader leaves
// such a property out, in objects and in table rows alike, so a copy of the
// file never holds one.
TEST(PstWriter, PropertiesOfUnknownTypesOrDamagedValuesAreNeitherReadNorCopied)
{
    const Bytes eightBytes = {1, 0, 0, 0, 2, 0, 0, 0};
    const Bytes twoBinaries = multiValue({Bytes(3, 0xAA), Bytes(5, 0xBB)});
    const Bytes largeBinaries = multiValue({Bytes(40000, 1), Bytes(40000, 2)});  // read as a stream
    const auto patched = [](Bytes v, size_t at, uint32_t word) {
        putU32(v, at, word);
        return v;
    };
    struct Case {
        uint32_t tag;
        Bytes value;
        bool read;
    };
    const std::vector<Case> cases = {
        {0x00421A1E, eightBytes, false},                          // no type 0x0A1E has a multi-valued form
        {0x0043100B, eightBytes, false},                          // nor has Boolean
        {0x0044100D, eightBytes, false},                          // nor has Object
        {0x00450E00, eightBytes, false},                          // no such type
        {0x00461003, Bytes(6, 1), false},                         // 1.5 Int32 items
        {0x00471102, patched(twoBinaries, 0, 3), false},          // a count the offsets do not fit
        {0x00481102, patched(twoBinaries, 8, 200), false},        // an item past the value's end
        {0x0049101F, patched(twoBinaries, 8, 11), false},         // items out of order
        {0x004A1102, patched(largeBinaries, 8, 90000), false},    // the same in a large value
        {0x004B1102, Bytes{1, 0}, false},                         // no room for the count
        {0x004C1003, eightBytes, true},
        {0x004D1102, twoBinaries, true},
        {0x004E1102, largeBinaries, true},
        {0x004F101F, multiValue({}), true},
    };
    ScratchFolder dir;
    const std::string damaged = dir / "damaged.pst";
    TestMessage msg;
    msg.props = {stringProperty(0x0037001F, u"odd values")};
    PropertyList recipient = {stringProperty(0x3001001F, u"Person"), stringProperty(0x3003001F, u"p@example.com")};
    for (const Case& c : cases) {
        msg.props.push_back(makeProperty(c.tag, c.value));
        recipient.push_back(makeProperty(c.tag, c.value));
    }
    msg.recips = {recipient};
    {
        auto w = PstWriter::create(damaged);
        w->addMessage(w->ipmSubtreeNid(), msg);
        w->finish();
    }

    auto source = PstReader::open(damaged);
    auto nids = source->folder(source->ipmSubtreeNid()).messageNids();
    ASSERT_EQ(nids.size(), 1u);
    auto m = source->message(nids[0]);
    const PropertyList props = m->properties();
    const std::vector<PropertyList> recipients = m->recipients();
    ASSERT_EQ(recipients.size(), 1u);
    EXPECT_TRUE(find(recipients[0], 0x3003001F));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.tag);
        for (const PropertyList* object : {&props, &recipients[0]}) {
            const Property* p = find(*object, c.tag);
            EXPECT_EQ(p != nullptr, c.read);
            if (p) {
                EXPECT_EQ(valueOf(*p), c.value);
            }
        }
    }

    const std::string copy = dir / "copy.pst";
    copyWholeStore(*source, copy, {});
    expectReadersAgree(copy, dir, 1);
}

// A named property whose name is the empty string (only damage makes one)
// is left out: libpff cannot open a file whose name-to-id map holds it.
TEST(PstWriter, APropertyNamedByTheEmptyStringIsLeftOut)
{
    ScratchFolder dir;
    TestMessage msg;
    msg.props = {stringProperty(0x0037001F, u"empty name"), makeProperty(0x8000001F, utf16le(u"dropped"), stringName(u"")),
                 makeProperty(0x8001001F, utf16le(u"kept"), stringName(u"X-Kept"))};
    const WrittenAlone back = writeAloneAndReadBack(dir, "empty-name.pst", msg);
    ASSERT_TRUE(back.message);
    std::vector<std::u16string> names;
    for (const Property& p : back.message->properties())
        if (p.name && p.name->isString) names.push_back(p.name->name);
    EXPECT_EQ(names, std::vector<std::u16string>{u"X-Kept"});
}

// Damage can give a property every message or attachment must have a type it
// cannot have (a message class that is a number, attachment flags that are
// text). Such a value does not stand in for the property: the writer puts its
// own in its place, as it does when the property is missing.
TEST(PstWriter, RequiredPropertiesOfTheWrongTypeAreReplaced)
{
    ScratchFolder dir;
    TestMessage msg;
    msg.props = {stringProperty(0x0037001F, u"wrong types"), int32Property(0x001A0003, 7), makeProperty(0x0E070102, {1, 2, 3, 4}),
                 int32Property(0x30070003, 1), stringProperty(0x300B001F, u"key"), stringProperty(0x0E17001F, u"status")};
    auto a = std::make_shared<TestAttachment>();
    a->props = {stringProperty(0x3705001F, u"by value"), makeProperty(0x370B0102, {9, 9, 9, 9}), stringProperty(0x3707001F, u"a.bin"),
                makeProperty(0x37010102, Bytes(100, 0x42))};
    msg.atts = {a};
    const WrittenAlone back = writeAloneAndReadBack(dir, "wrong-types.pst", msg);
    ASSERT_TRUE(back.message);
    auto& m = back.message;
    const PropertyList props = m->properties();
    for (uint32_t tag : {0x001A001Fu, 0x0E070003u, 0x30070040u, 0x300B0102u, 0x0E170003u}) {
        EXPECT_TRUE(find(props, tag)) << std::hex << tag;
    }
    EXPECT_EQ(valueOf(*find(props, 0x001A001F)), utf16le(u"IPM.Note"));
    EXPECT_EQ(u32(props, 0x0E070003) & 0x10, 0x10u) << "has attachments";
    ASSERT_EQ(m->attachmentCount(), 1u);
    const PropertyList ap = m->openAttachment(0)->properties();
    EXPECT_EQ(u32(ap, 0x37050003), 1u) << "by value, as its data says";
    EXPECT_EQ(u32(ap, 0x370B0003), 0xFFFFFFFFu);
}

// The size estimate counts what the rule table says the writer sets on every
// message; a message given nothing must get exactly those, of those sizes.
TEST(PstWriter, AMessageGivenNothingGetsWhatTheRulesSayTheWriterSets)
{
    ScratchFolder dir;
    TestMessage msg;
    const WrittenAlone back = writeAloneAndReadBack(dir, "bare.pst", msg);
    ASSERT_TRUE(back.message);
    const PropertyList props = back.message->properties();
    for (const WriterSetProperty& set : kSetOnEveryMessage) {
        if (leftOutOnRead(set.tag)) {
            EXPECT_TRUE(back.message->messageSize().has_value()) << std::hex << set.tag;
            EXPECT_FALSE(find(props, set.tag)) << std::hex << set.tag;
            continue;
        }
        const Property* p = find(props, set.tag);
        ASSERT_TRUE(p) << std::hex << set.tag;
        EXPECT_EQ(p->size(), set.defaultBytes) << std::hex << set.tag;
    }
    // And nothing else: the writer adds no property the table does not name.
    for (const Property& p : props)
        EXPECT_TRUE(std::any_of(std::begin(kSetOnEveryMessage), std::end(kSetOnEveryMessage),
                                [&](const WriterSetProperty& set) { return set.tag == p.tag; }))
            << std::hex << p.tag;
}

TEST(PstWriter, FolderCountsFollowTheirContent)
{
    ScratchFolder dir;
    std::string file = dir / "folders.pst";
    auto w = PstWriter::create(file);
    uint32_t a = w->createFolder(w->ipmSubtreeNid(), "Ä-Ordner", "IPF.Note");
    uint32_t b = w->createFolder(a, "Дочерняя", "IPF.Note");
    PropertyList custom = {stringProperty(0x3001001F, u"From properties"), stringProperty(0x3613001F, u"IPF.Contact"),
                           int32Property(0x36020003, 999)};  // a stale count is not carried over
    uint32_t c = w->createFolder(b, custom);
    for (int i = 0; i < 5; ++i) {
        TestMessage m;
        m.props = {stringProperty(0x0037001F, u"m"), int32Property(0x0E070003, i < 2 ? 0x01 : 0x00)};
        w->addMessage(b, m);
    }
    TestMessage hidden;
    hidden.props = {stringProperty(0x001A001F, u"IPM.Configuration.Test")};
    w->addMessage(b, hidden, true);
    w->finish();
    expectReadersAgree(file, dir, 5);

    auto r = PstReader::open(file);
    Folder fb = r->folder(b);
    PropertyList pb = fb.properties();
    EXPECT_EQ(u32(pb, 0x36020003), 5u);
    EXPECT_EQ(u32(pb, 0x36030003), 3u);
    EXPECT_EQ(valueOf(*find(pb, 0x360A000B)), Bytes{1});
    EXPECT_EQ(fb.associatedMessageNids().size(), 1u);
    EXPECT_EQ(r->folder(a).subfolderNids(), std::vector<uint32_t>{b});
    Folder fc = r->folder(c);
    EXPECT_EQ(fc.name(), "From properties");
    EXPECT_EQ(fc.containerClass(), "IPF.Contact");
    EXPECT_EQ(u32(fc.properties(), 0x36020003), 0u);
    EXPECT_EQ(valueOf(*find(fc.properties(), 0x360A000B)), Bytes{0});
}

// Objects keep the ids they ask for where the file has them free; the others
// get fresh ids and are counted.
TEST(PstWriter, WantedNodeIdsAreKeptWhereFree)
{
    ScratchFolder dir;
    std::string file = dir / "ids.pst";
    WriterOptions opts;
    opts.skeleton.ipmSubtree = 0x10022;  // the store's own folders under other ids
    opts.skeleton.commonViews = 0x10042;
    opts.recordKey = std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto w = PstWriter::create(file, opts);
    ASSERT_EQ(w->ipmSubtreeNid(), 0x10022u);
    struct Case {
        const char* what;
        uint32_t wanted;
        bool kept;
    };
    const Case folders[] = {
        {"free folder id", 0x20002, true},
        {"the Outlook default for common views, free here", 0x8082, true},
        {"taken by the store's own IPM subtree", 0x10022, false},
        {"index of the table templates (0x60D..0x610)", 0x602, false},
        {"the root folder", 0x122, false},
        {"not a folder id", 0x20004, false},
        {"asked for twice", 0x20002, false},
    };
    size_t renumbered = 0;
    std::map<uint32_t, std::string> made;
    for (const Case& c : folders) {
        // Distinct names: the readers' reports are by folder path.
        uint32_t nid = w->createFolder(w->ipmSubtreeNid(), {stringProperty(0x3001001F, utf8ToUtf16Test(c.what))}, c.wanted);
        EXPECT_EQ(nid == c.wanted, c.kept) << c.what;
        EXPECT_EQ(nid & 0x1F, 0x02u) << c.what;
        EXPECT_FALSE(made.count(nid)) << c.what;
        made[nid] = c.what;
        renumbered += !c.kept;
    }
    const Case messages[] = {
        {"free message id", 0x400004, true},
        {"free associated id", 0x400008, true},
        {"asked for twice", 0x400004, false},
        {"a message asking for a folder id", 0x20002, false},
    };
    for (const Case& c : messages) {
        TestMessage m;
        m.props = {stringProperty(0x0037001F, u"m")};
        bool associated = (c.wanted & 0x1F) == 0x08;
        uint32_t nid = w->addMessage(0x20002, m, associated, c.wanted);
        EXPECT_EQ(nid == c.wanted, c.kept) << c.what;
        EXPECT_EQ(nid & 0x1F, associated ? 0x08u : 0x04u) << c.what;
        renumbered += !c.kept;
    }
    EXPECT_EQ(w->renumberedNodes(), renumbered);
    // A fresh id never takes one reserved for later.
    w->reserveNodeIdsUpTo(0x900002);
    EXPECT_GT(w->createFolder(w->ipmSubtreeNid(), {stringProperty(0x3001001F, u"later")}), 0x900002u);
    EXPECT_EQ(w->createFolder(w->ipmSubtreeNid(), {stringProperty(0x3001001F, u"reserved")}, 0x900002), 0x900002u);
    w->finish();
    expectReadersAgree(file, dir, 3);

    auto r = PstReader::open(file);
    EXPECT_EQ(r->ipmSubtreeNid(), 0x10022u);
    std::vector<uint32_t> items = r->folder(0x20002).messageNids();
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ(std::count(items.begin(), items.end(), 0x400004u), 1);
    EXPECT_EQ(r->folder(0x20002).associatedMessageNids(), std::vector<uint32_t>{0x400008});
    PropertyList store = r->storeProperties();
    const Property* key = find(store, 0x0FF90102);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    const Property* views = find(store, 0x35E60102);
    ASSERT_TRUE(views && views->value.size() == 24);
    EXPECT_EQ(readU32(views->value, 20), 0x10042u);
}

TEST(PstWriter, RefusesUnusableIdsForItsOwnFolders)
{
    ScratchFolder dir;
    for (uint32_t bad : {0x602u, 0x122u, 0x8024u, 0x2u, 0x8062u}) {
        WriterOptions opts;
        opts.skeleton.ipmSubtree = bad;  // 0x8062: the same as Deleted Items
        EXPECT_THROW(PstWriter::create(dir / "bad.pst", opts), std::invalid_argument) << hex(bad);
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.pst"));
    }
}

// Search folders keep their criteria; contents tables take extra columns and
// the source row's values for them, but no column of a type no program knows
// (libpff cannot read a table that has one); store properties are kept beside
// the writer's own.
TEST(PstWriter, SearchFoldersColumnsAndStoreProperties)
{
    ScratchFolder dir;
    std::string file = dir / "whole.pst";
    auto w = PstWriter::create(file);
    uint32_t search = w->createSearchFolder(w->rootFolderNid(), {stringProperty(0x3001001F, u"Reminders")},
                                            {int32Property(0x660B0003, 7), stringProperty(0x6609001F, u"criteria")}, 0x80023);
    EXPECT_EQ(search, 0x80023u);
    uint32_t folder = w->createFolder(w->ipmSubtreeNid(), {stringProperty(0x3001001F, u"f")});
    PropertyName tableOnly = stringName(u"TableOnly");
    w->addContentsColumns(folder,
                          {makeProperty(0x0E300102, {}), makeProperty(0x80050003, {}, tableOnly), makeProperty(0x0037001E, {}),
                           makeProperty(0x0E31A903, {})},
                          false);
    TestMessage m;
    m.props = {stringProperty(0x0037001F, u"subject")};
    PropertyList row = {makeProperty(0x0E300102, Bytes{9, 9}), makeProperty(0x80050003, Bytes{5, 0, 0, 0}, tableOnly),
                        stringProperty(0x0037001F, u"stale row subject"), makeProperty(0x0E31A903, Bytes{1, 2, 3, 4})};
    w->addMessage(folder, m, false, 0, &row);
    PropertyList store = {int32Property(0x67FF0003, 0x12345678), makeProperty(0x0FF90102, Bytes(16, 0xEE)),
                          makeProperty(0x35E20102, Bytes(24, 0))};
    w->setStoreProperties(store);
    w->orderSubfolders(w->rootFolderNid(), {search, w->ipmSubtreeNid()});
    w->finish();
    expectReadersAgree(file, dir, 1);

    auto r = PstReader::open(file);
    std::vector<uint32_t> rootChildren = r->folder(0x122).subfolderNids();
    ASSERT_GE(rootChildren.size(), 2u);
    EXPECT_EQ(rootChildren[0], search);
    EXPECT_EQ(rootChildren[1], w->ipmSubtreeNid());
    Folder sf = r->folder(search);
    EXPECT_EQ(sf.name(), "Reminders");
    EXPECT_EQ(u32(sf.searchCriteria(), 0x660B0003), 7u);
    Folder f = r->folder(folder);
    uint16_t namedId = r->propertyId(tableOnly).value_or(0);
    ASSERT_NE(namedId, 0);
    PropertyList cells = *f.contentsRow(f.messageNids().at(0));
    ASSERT_TRUE(find(cells, 0x0E300102));
    EXPECT_EQ(find(cells, 0x0E300102)->value, (Bytes{9, 9})) << "a table-only value comes from the source row";
    EXPECT_EQ(u32(cells, makeTag(namedId, PropType::Int32)), 5u);
    EXPECT_EQ(valueOf(*find(cells, 0x0037001F)), utf16le(u"subject")) << "the message's own value wins";
    const PropertyList columns = f.contentsColumns(false);
    EXPECT_TRUE(find(columns, 0x0E300102));
    EXPECT_FALSE(find(columns, 0x0E31A903)) << "a column of an unknown type";
    PropertyList sp = r->storeProperties();
    EXPECT_EQ(u32(sp, 0x67FF0003), 0x12345678u) << "password kept";
    EXPECT_NE(find(sp, 0x0FF90102)->value, Bytes(16, 0xEE)) << "the record key is the writer's";
    EXPECT_TRUE(find(sp, 0x35E20102));
    EXPECT_EQ(u32(sp, 0x35DF0003) & 0x04, 0x04u) << "outbox entry id marked valid";
}

// A source's map is kept whole: every name at its own id (a gap stays a gap,
// and Outlook's default ids mean nothing here), a name added later takes the
// id after the highest, and the new store's own named columns follow the map.
TEST(PstWriter, AKeptNameMapKeepsEveryIdAndAddsAfterTheHighest)
{
    ScratchFolder dir;
    std::string file = dir / "names.pst";
    NameTable kept;
    kept.guids.push_back(numericName(0).guid);
    kept.names = {{0x8000, stringName(u"First")}, {0x8001, numericName(0x8510)},
                  {0x8012, stringName(u"Keywords")}, {0x8040, stringName(u"Last")}};
    auto w = PstWriter::create(file);
    w->keepNamedProperties(kept);
    TestMessage m;
    m.props = {stringProperty(0x0037001F, u"named"), makeProperty(0x9000001F, utf16le(u"last"), stringName(u"Last")),
               makeProperty(0x9001001F, utf16le(u"new"), stringName(u"Added"))};
    uint32_t nid = w->addMessage(w->ipmSubtreeNid(), m);
    EXPECT_THROW(w->keepNamedProperties(kept), std::logic_error);
    EXPECT_THROW(w->setEncoding(CryptMethod::Permute), std::logic_error);
    w->finish();
    expectReadersAgree(file, dir, 1, false);

    auto r = PstReader::open(file);
    const NameTable back = r->namedProperties();
    std::map<uint16_t, PropertyName> ids(back.names.begin(), back.names.end());
    for (const auto& [id, name] : kept.names) EXPECT_EQ(ids[id], name) << hex(id);
    EXPECT_FALSE(r->propertyName(0x8002)) << "a gap of the source stays free";
    EXPECT_GT(r->propertyId(stringName(u"Added")).value_or(0), 0x8040) << "after the highest id";
    size_t last = 0;
    for (const Property& p : r->message(nid)->properties())
        if (p.name && p.name->name == u"Last") {
            EXPECT_EQ(p.id(), 0x8040);
            ++last;
        }
    EXPECT_EQ(last, 1u);
    // The IPM subtree's contents table has Outlook's named columns, named as
    // Outlook names them, under this map's ids.
    const PropertyList columns = r->folder(w->ipmSubtreeNid()).contentsColumns(false);
    const Property* conflicting = find(columns, 0x8012000B);
    EXPECT_FALSE(conflicting) << "0x8012 is Keywords here, not Outlook's Boolean";
    size_t named = 0;
    for (const Property& c : columns)
        if (c.id() >= 0x8000) {
            ++named;
            ASSERT_TRUE(c.name) << hex(c.tag);
            EXPECT_TRUE(c.id() > 0x8040 || ids.count(c.id())) << hex(c.tag);
        }
    EXPECT_GT(named, 10u);
}

// Nodes taken over as they are replace the writer's own fixed ones or add
// internal ones; nodes whose content the writer builds are refused. The
// search activity list keeps the search folders asked for, in that order.
TEST(PstWriter, NodesTakenOverAndSearchLists)
{
    ScratchFolder dir;
    std::string file = dir / "nodes.pst";
    auto w = PstWriter::create(file);
    const RawNode internal{0xF01, {Bytes{1, 2, 3, 4}}, {RawNode{0x41, {Bytes(9000 - 8176, 7)}, {}}}};
    const RawNode fixed{0xE01, {Bytes{5, 6, 7, 8}}, {}};
    w->keepNode(internal);
    w->keepNode(fixed);
    for (uint32_t refused : {0x21u, 0x61u, 0x1E1u, 0x201u, 0x261u, 0x8022u, 0x60Du, 0x200024u})
        EXPECT_THROW(w->keepNode(RawNode{refused, {Bytes{1}}, {}}), std::invalid_argument) << hex(refused);
    EXPECT_THROW(w->keepNode(RawNode{0xF21, {Bytes{}}, {}}), std::invalid_argument) << "an empty block";
    // A heap whose page map claims 71 allocations in a 16-byte block: the
    // strict check of the file would fail on it.
    const Bytes damagedHeap{12, 0, 0xEC, 0x9C, 0x20, 0, 0, 0, 0, 0, 0, 0, 71, 0, 0, 0};
    EXPECT_THROW(w->keepNode(RawNode{0xF41, {damagedHeap}, {}}), FormatError);
    uint32_t search = w->createSearchFolder(w->rootFolderNid(), {stringProperty(0x3001001F, u"s")}, {}, 0x80023);
    // The domain's first ids read as the start of a heap (bytes 0C 00 EC 9C):
    // it is a list of ids all the same, and the strict check takes it so.
    const std::vector<uint32_t> domain{0x9CEC000C, 0x20, 0, 71, 0x8020, 0x8063};
    w->setSearchActivity({search, w->ipmSubtreeNid(), 0x2223, 0x90003}, domain);
    w->finish();
    expectReadersAgree(file, dir, 0, false);
    const pst::check::CheckResult checked = pst::check::checkPstFile(file);
    EXPECT_TRUE(checked.errors.empty()) << checked.errors.front();

    auto r = PstReader::open(file);
    for (const RawNode& node : {internal, fixed}) {
        std::optional<RawNode> back = r->rawNode(node.nid);
        ASSERT_TRUE(back) << hex(node.nid);
        EXPECT_EQ(back->blocks, node.blocks);
        ASSERT_EQ(back->subnodes.size(), node.subnodes.size());
        for (size_t i = 0; i < node.subnodes.size(); ++i) EXPECT_EQ(back->subnodes[i].blocks, node.subnodes[i].blocks);
    }
    auto nids = [&](uint32_t nid) {
        std::vector<uint32_t> out;
        Bytes all;
        const std::optional<RawNode> node = r->rawNode(nid);
        if (node)
            for (const Bytes& b : node->blocks) appendBytes(all, b);
        for (size_t at = 0; at + 4 <= all.size(); at += 4) out.push_back(readU32(all, at));
        return out;
    };
    EXPECT_FALSE(r->rawNode(0xF41)) << "the refused node";
    EXPECT_EQ(nids(Nid::SearchActivityList), (std::vector<uint32_t>{search, 0x2223}));
    EXPECT_EQ(nids(Nid::SearchDomainObject), domain);
}

TEST(PstWriter, FiveThousandRecipients)
{
    ScratchFolder dir;
    std::string file = dir / "recipients.pst";
    TestMessage m;
    m.props = {stringProperty(0x0037001F, u"to everyone")};
    for (int i = 0; i < 5000; ++i)
        m.recips.push_back({stringProperty(0x3001001F, u"Recipient " + utf8ToUtf16Test(std::to_string(i))),
                            int32Property(0x0C150003, 1 + i % 3), int32Property(0x0FFE0003, 6)});
    auto w = PstWriter::create(file);
    uint32_t nid = w->addMessage(w->ipmSubtreeNid(), m);
    w->finish();
    expectReadersAgree(file, dir, 1);
    auto recips = PstReader::open(file)->message(nid)->recipients();
    ASSERT_EQ(recips.size(), 5000u);
    EXPECT_EQ(valueOf(*find(recips[4999], 0x3001001F)), utf16le(u"Recipient 4999"));
    EXPECT_EQ(u32(recips[4999], 0x0C150003), 1u + 4999 % 3);
}

// Many folders (deep and wide) and a folder of many items: multi-block
// heaps, row matrices in subnodes, index levels in BTHs and B-trees.
void writeManyFoldersAndItems(int items, bool exports)
{
    ScratchFolder dir;
    std::string file = dir / "many.pst";
    auto w = PstWriter::create(file);
    uint32_t parent = w->ipmSubtreeNid();
    for (int depth = 0; depth < 20; ++depth) parent = w->createFolder(parent, "level " + std::to_string(depth), "");
    uint32_t wide = w->createFolder(w->ipmSubtreeNid(), "wide", "IPF.Note");
    for (int i = 0; i < 600; ++i) w->createFolder(wide, "child " + std::to_string(i), "IPF.Note");
    uint32_t big = w->createFolder(w->ipmSubtreeNid(), "big", "IPF.Note");
    for (int i = 0; i < items; ++i) {
        TestMessage m;
        m.props = {stringProperty(0x0037001F, u"item " + utf8ToUtf16Test(std::to_string(i))), int32Property(0x0E070003, i % 2)};
        w->addMessage(big, m);
    }
    TestMessage deep;
    deep.props = {stringProperty(0x0037001F, u"deep")};
    w->addMessage(parent, deep);
    w->finish();
    expectReadersAgree(file, dir, items + 1, exports);

    auto r = PstReader::open(file);
    Folder fb = r->folder(big);
    std::vector<uint32_t> nids = fb.messageNids();
    ASSERT_EQ(nids.size(), static_cast<size_t>(items));
    EXPECT_EQ(r->message(nids.back())->subject(), "item " + std::to_string(items - 1));
    EXPECT_EQ(u32(fb.properties(), 0x36030003), static_cast<uint32_t>(items / 2));
    EXPECT_EQ(r->folder(wide).subfolderNids().size(), 600u);

    // Every row is found through the row index's levels, and ids that are not
    // rows (below, between and above the real ones) are not.
    for (size_t i = 0; i < nids.size(); i += nids.size() > 5000 ? 7 : 1) {
        auto row = fb.contentsRow(nids[i]);
        ASSERT_TRUE(row) << "row " << i;
        ASSERT_EQ(valueOf(*find(*row, 0x0037001F)), utf16le(u"item " + utf8ToUtf16Test(std::to_string(i)))) << "row " << i;
    }
    std::vector<uint32_t> sorted = nids;
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t absent : {sorted.front() - 32, sorted.front() + 1, sorted.back() + 32, 0xFFFFFFE4u})
        EXPECT_FALSE(fb.contentsRow(absent)) << std::hex << absent;
    Folder fw = r->folder(wide);
    for (uint32_t child : fw.subfolderNids()) ASSERT_TRUE(fw.hierarchyRow(child)) << std::hex << child;
}

TEST(PstWriter, ManyFoldersAndItems) { writeManyFoldersAndItems(4000, true); }

// The same with 50,000 items; the exporting readers would take minutes here.
TEST(PstWriter, FiftyThousandItemFolder)
{
    if (sanitized()) GTEST_SKIP() << "too slow under the sanitizers";
    writeManyFoldersAndItems(50000, false);
}

TEST(PstWriter, HundredMebibyteAttachment)
{
    if (sanitized()) GTEST_SKIP() << "too slow under the sanitizers";
    ScratchFolder dir;
    std::string file = dir / "large.pst";
    const uint64_t size = 100ull << 20;
    auto source = std::make_shared<PatternSource>(size, 9);
    TestMessage m;
    m.props = {stringProperty(0x0037001F, u"large")};
    auto a = std::make_shared<TestAttachment>();
    a->props = {int32Property(0x37050003, 1), stringProperty(0x3707001F, u"large.bin"), streamProp(0x37010102, source)};
    m.atts = {a};
    auto w = PstWriter::create(file);
    uint32_t nid = w->addMessage(w->ipmSubtreeNid(), m);
    w->finish();
    expectReadersAgree(file, dir, 1);
    auto data = PstReader::open(file)->message(nid)->openAttachment(0)->data();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), size);
    Bytes chunk(1 << 20);
    for (uint64_t off = 0; off < size; off += chunk.size()) {
        ASSERT_EQ(data->read(off, chunk), chunk.size());
        for (size_t i = 0; i < chunk.size(); i += 4093)
            ASSERT_EQ(chunk[i], source->byteAt(off + i)) << "at " << off + i;
    }
}

} // namespace
} // namespace pst::testing
