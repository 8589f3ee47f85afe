// Damaged inputs: truncated files and changed bytes in each kind of structure
// (header, B-tree page, block trailer, heap, BTH, property and table context,
// data and subnode trees) give a FormatError that names the problem, for the
// file or for the damaged object only; never a crash, a hang or undefined
// behaviour (this suite also runs under ASan/UBSan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pst/io/block_cipher.h"
#include "pst/io/crc.h"
#include "pst/io/file_access.h"
#include "pst/ndb/header.h"
#include "pst/ltp/heap.h"
#include "pst/ndb/node.h"
#include "pst/ndb/node_database.h"
#include "pst/messaging/pst_reader.h"
#include "tests/pst/messaging/read_everything.h"
#include "tests/pst/messaging/recording_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace {

using pst::Bytes;

Bytes loadFixture(const std::string& name)
{
    std::ifstream in(test_support::FixturePath(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
    bool opened = false;
    std::string openError;
    std::optional<pst::FormatError> openFault;
    pst::testing::ReadSummary summary;
    std::string errors() const
    {
        std::string all = openError;
        for (const auto& e : summary.errorTexts) all += "\n" + e;
        return all;
    }
    bool failedSomewhere() const { return !opened || summary.errors > 0; }
    std::vector<pst::FormatError> faults() const
    {
        std::vector<pst::FormatError> all;
        if (openFault) all.push_back(*openFault);
        all.insert(all.end(), summary.faults.begin(), summary.faults.end());
        return all;
    }
};

// Opens and reads everything; only FormatError is an acceptable failure.
Outcome readOpened(const std::function<std::unique_ptr<pst::PstReader>()>& open)
{
    Outcome o;
    try {
        auto r = open();
        o.opened = true;
        o.summary = pst::testing::readEverything(*r);
    } catch (const pst::FormatError& e) {
        o.openError = e.what();
        o.openFault = e;
    }
    return o;
}

Outcome readBytes(Bytes bytes)
{
    return readOpened([&] { return pst::PstReader::openMemory(std::move(bytes)); });
}

// The same from a file on disk, whose runs of blocks are read with one
// scattered read straight into the reader's buffer.
Outcome readFromDisk(const Bytes& bytes)
{
    test_support::ScratchFolder dir;
    std::ofstream(dir / "input.pst", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return readOpened([&] { return pst::PstReader::open(dir / "input.pst"); });
}

// ---- Editing a file image in place, keeping or breaking its checksums ----

struct Image {
    Bytes bytes;
    pst::Header header;
    std::shared_ptr<pst::NodeDatabase> db;  // over the unchanged bytes, to find things

    explicit Image(const std::string& name) : bytes(loadFixture(name))
    {
        auto file = pst::memoryFile(bytes);
        header = pst::readHeader(*file);
        db = std::make_shared<pst::NodeDatabase>(file, header);
    }
    pst::BlockEntry block(uint64_t bid) const
    {
        auto e = db->findBlock(bid);
        if (!e) throw std::runtime_error("test: no block " + pst::hex(bid));
        return *e;
    }
    pst::Node node(uint32_t nid) const { return pst::Node::open(db, nid); }
    size_t trailerAt(const pst::BlockEntry& e) const
    {
        size_t t = header.blockTrailerSize();
        return static_cast<size_t>(e.ib) + ((e.cb + t + 63) & ~size_t{63}) - t;
    }
    // Changes a block's decoded data, re-encodes it and (optionally) fixes its CRC.
    void editBlock(uint64_t bid, const std::function<void(Bytes&)>& change, bool fixCrc = true)
    {
        pst::BlockEntry e = block(bid);
        Bytes data(bytes.begin() + static_cast<std::ptrdiff_t>(e.ib), bytes.begin() + static_cast<std::ptrdiff_t>(e.ib + e.cb));
        const bool external = !pst::isInternalBid(bid);
        if (external) pst::decodeBlock(data, header.crypt, e.bid);
        change(data);
        if (external) pst::encodeBlock(data, header.crypt, e.bid);
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(e.ib));
        if (fixCrc) pst::putU32(bytes, trailerAt(e) + (header.unicode() ? 4 : 8), pst::crc32Pst(data));
    }
    void editPage(uint64_t ib, const std::function<void(std::span<uint8_t>)>& change, bool fixCrc = true)
    {
        std::span<uint8_t> page(bytes.data() + ib, 512);
        change(page);
        const size_t body = header.unicode() ? 496 : 500;
        if (fixCrc) pst::putU32(page, header.unicode() ? 500 : 508, pst::crc32Pst(page.subspan(0, body)));
    }
    void fixHeaderCrcs()
    {
        pst::putU32(bytes, 4, pst::crc32Pst(std::span<const uint8_t>(bytes.data() + 8, 471)));
        if (header.unicode()) pst::putU32(bytes, 524, pst::crc32Pst(std::span<const uint8_t>(bytes.data() + 8, 516)));
    }
    size_t metaAt() const { return header.unicode() ? 488 : 496; }  // cEnt, cEntMax, cbEnt, cLevel
};

// Where allocation hid starts inside a decoded heap block.
size_t allocStart(const Bytes& heap, uint32_t hid)
{
    size_t ibHnpm = pst::readU16(heap, 0);
    return pst::readU16(heap, ibHnpm + 4 + (((hid >> 5) & 0x7FF) - 1) * 2);
}

constexpr uint32_t kMessage = 0x200024;   // the one message of both samples
constexpr uint32_t kTopHierarchy = 0x802D;  // hierarchy table of the IPM subtree

// The XBLOCK holding the attachment's 93,142 bytes.
uint64_t attachmentDataTree(const Image& img)
{
    pst::Node msg = img.node(kMessage);
    for (const auto& e : msg.subnodes().entries()) {
        if ((e.nid & 0x1F) != 0x05) continue;
        pst::Node att = msg.subnode(e.nid);
        for (const auto& v : att.subnodes().entries())
            if (pst::isInternalBid(v.bidData)) return v.bidData;
    }
    throw std::runtime_error("test: no data tree");
}

// Leaf i of that data tree. Blocks of a data tree read by large pieces are
// read together when they lie one after another, so damage in the middle of
// such a run must be reported for its own block.
uint64_t attachmentLeaf(const Image& img, size_t i)
{
    const pst::BlockEntry tree = img.block(attachmentDataTree(img));
    const size_t idSize = img.header.unicode() ? 8 : 4;
    const size_t at = static_cast<size_t>(tree.ib) + 8 + i * idSize;
    return idSize == 8 ? pst::readU64(img.bytes, at) : pst::readU32(img.bytes, at);
}
constexpr size_t kRunLeaf = 5;  // second of the third pair a 16 KiB reader reads together

// Moves a block's place in its block B-tree entry to `ib` (the page CRC fixed).
void moveBlockEntry(Image& m, uint64_t bid, uint64_t ib)
{
    const pst::BlockEntry e = m.block(bid);
    const size_t idSize = m.header.unicode() ? 8 : 4;
    Bytes pattern(2 * idSize);
    for (size_t i = 0; i < idSize; ++i) {
        pattern[i] = static_cast<uint8_t>(e.bid >> (8 * i));
        pattern[idSize + i] = static_cast<uint8_t>(e.ib >> (8 * i));
    }
    // Every block B-tree leaf page holding the entry (a file keeps stale
    // copies of pages it no longer uses), not the same bytes elsewhere.
    const size_t typeAt = m.header.unicode() ? 496 : 500;
    size_t moved = 0;
    for (auto it = m.bytes.begin();; ++it) {
        it = std::search(it, m.bytes.end(), pattern.begin(), pattern.end());
        if (it == m.bytes.end()) break;
        const size_t at = static_cast<size_t>(it - m.bytes.begin());
        const size_t page = at & ~size_t{511};
        if (page + 512 > m.bytes.size() || m.bytes[page + typeAt] != 0x80 || m.bytes[page + m.metaAt() + 3] != 0) continue;
        m.editPage(page, [&](std::span<uint8_t> p) {
            for (size_t i = 0; i < idSize; ++i) p[at % 512 + idSize + i] = static_cast<uint8_t>(ib >> (8 * i));
        });
        ++moved;
    }
    if (moved == 0) throw std::runtime_error("test: no block B-tree entry for " + pst::hex(bid));
}

using pst::ErrorCode;
using pst::ErrorPlace;

// Where a damage must be reported: the fields given must match, the others
// are not looked at.
using PlaceOf = std::function<ErrorPlace(const Image&)>;
PlaceOf fileAt(size_t unicode, size_t ansi)
{
    return [=](const Image& m) { return ErrorPlace::file(m.header.unicode() ? unicode : ansi); };
}
PlaceOf nodeAt(uint32_t nid)
{
    return [=](const Image&) { return ErrorPlace::node(nid); };
}
PlaceOf nbtRoot() { return [](const Image& m) { return ErrorPlace::block(m.header.nbtRoot.bid, m.header.nbtRoot.ib); }; }
PlaceOf bbtRoot() { return [](const Image& m) { return ErrorPlace::block(m.header.bbtRoot.bid, m.header.bbtRoot.ib); }; }

struct Damage {
    const char* what;
    std::function<void(Image&)> apply;
    const char* expected;  // part of the error text
    ErrorCode code;
    PlaceOf place;         // read from the undamaged image
};

const std::vector<Damage>& damages()
{
    static const std::vector<Damage> table = {
        // header
        {"magic", [](Image& m) { m.bytes[0] ^= 0xFF; }, "not a PST file (bad magic)",
         ErrorCode::NotPst, fileAt(0, 0)},
        {"header CRC range", [](Image& m) { m.bytes[100] ^= 1; }, "partial CRC mismatch",
         ErrorCode::BadCrc, fileAt(4, 4)},
        {"version", [](Image& m) { pst::putU16(m.bytes, 10, 99); m.fixHeaderCrcs(); }, "unsupported PST version 99",
         ErrorCode::Unsupported, fileAt(10, 10)},
        // No 4 KiB-page file is at hand to read: such files are refused by name.
        {"4 KiB-page version", [](Image& m) { pst::putU16(m.bytes, 10, 36); m.fixHeaderCrcs(); },
         "unsupported PST version 36 (4 KiB pages", ErrorCode::Unsupported, fileAt(10, 10)},
        {"encryption", [](Image& m) { m.bytes[m.header.unicode() ? 513 : 461] = 7; m.fixHeaderCrcs(); }, "unknown encryption",
         ErrorCode::BadValue, fileAt(513, 461)},
        {"file end beyond the data", [](Image& m) {
             if (m.header.unicode()) pst::putU64(m.bytes, 184, m.bytes.size() + 512);
             else pst::putU32(m.bytes, 168, static_cast<uint32_t>(m.bytes.size() + 512));
             m.fixHeaderCrcs(); }, "truncated",
         ErrorCode::Truncated, fileAt(184, 168)},
        // B-tree pages
        {"NBT root page byte", [](Image& m) { m.editPage(m.header.nbtRoot.ib, [](auto p) { p[3] ^= 0x40; }, false); }, "CRC mismatch",
         ErrorCode::BadCrc, nbtRoot()},
        {"NBT root entry count", [](Image& m) { m.editPage(m.header.nbtRoot.ib, [&](auto p) { p[m.metaAt()] = 0xFF; }); }, "do not fit",
         ErrorCode::OutOfRange, nbtRoot()},
        {"NBT root entry size", [](Image& m) { m.editPage(m.header.nbtRoot.ib, [&](auto p) { p[m.metaAt() + 2] = 4; }); }, "too small",
         ErrorCode::BadValue, nbtRoot()},
        {"BBT root page id", [](Image& m) { m.editPage(m.header.bbtRoot.ib, [&](auto p) { p[m.header.unicode() ? 504 : 504] ^= 0x10; }); }, "the page says",
         ErrorCode::Inconsistent, bbtRoot()},
        {"BBT root page type", [](Image& m) { m.editPage(m.header.bbtRoot.ib, [&](auto p) { p[m.header.unicode() ? 496 : 500] = 0x81; }); }, "wrong page type",
         ErrorCode::BadType, bbtRoot()},
        // block trailer and data
        {"block trailer size", [](Image& m) {
             auto e = m.block(m.node(0x21).bidData());
             pst::putU16(m.bytes, m.trailerAt(e), static_cast<uint16_t>(e.cb - 1)); }, "trailer size",
         ErrorCode::Inconsistent, [](const Image& m) {
             auto e = m.block(m.node(0x21).bidData());
             return ErrorPlace{e.ib, e.bid, 0x21}; }},
        {"block data byte", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) { d[20] ^= 0x08; }, false); }, "CRC mismatch",
         ErrorCode::BadCrc, [](const Image& m) { return ErrorPlace{std::nullopt, m.node(kMessage).bidData(), kMessage}; }},
        // heap
        {"heap signature", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) { d[2] = 0; }); }, "not a heap",
         ErrorCode::BadType, nodeAt(kMessage)},
        {"heap page map offset", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) { pst::putU16(d, 0, 0xFFF0); }); }, "page map offset",
         ErrorCode::OutOfRange, nodeAt(kMessage)},
        {"heap allocation bounds", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) {
             size_t map = pst::readU16(d, 0);
             pst::putU16(d, map + 6, 0xFFFF); }); }, "is invalid",
         ErrorCode::OutOfRange, nodeAt(kMessage)},
        // BTH
        {"BTH type", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) { d[allocStart(d, pst::readU32(d, 4))] = 0xB4; }); }, "bad B-tree header",
         ErrorCode::BadType, nodeAt(kMessage)},
        {"BTH key size", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) { d[allocStart(d, pst::readU32(d, 4)) + 1] = 3; }); }, "key size 3",
         ErrorCode::BadValue, nodeAt(kMessage)},
        {"BTH levels", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) { d[allocStart(d, pst::readU32(d, 4)) + 3] = 200; }); }, "levels",
         ErrorCode::BadValue, nodeAt(kMessage)},
        // property context
        {"PC record size", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) { d[allocStart(d, pst::readU32(d, 4)) + 2] = 5; }); }, "record sizes",
         ErrorCode::BadValue, nodeAt(kMessage)},
        {"PC value subnode", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) {
             size_t bth = allocStart(d, pst::readU32(d, 4));
             uint32_t root = pst::readU32(d, bth + 4);
             size_t leaf = allocStart(d, root), end = allocStart(d, root + 0x20);
             for (size_t r = leaf; r + 8 <= end; r += 8) {
                 uint16_t type = pst::readU16(d, r + 2);
                 bool variable = type == pst::PropType::Binary || type == pst::PropType::Unicode || type == pst::PropType::String8;
                 if (variable && (pst::readU32(d, r + 4) & 0x1F) != 0) {
                     pst::putU32(d, r + 4, 0x7FFFFFFF);
                     return;
                 }
             }
             throw std::runtime_error("test: no subnode value"); }); }, "subnode 0x7FFFFFFF is missing",
         ErrorCode::Missing, nodeAt(0x7FFFFFFF)},
        {"PC value heap id", [](Image& m) { m.editBlock(m.node(kMessage).bidData(), [](Bytes& d) {
             size_t bth = allocStart(d, pst::readU32(d, 4));
             size_t leaf = allocStart(d, pst::readU32(d, bth + 4));
             pst::putU16(d, leaf + 2, pst::PropType::Binary);
             pst::putU32(d, leaf + 4, 0x7FE0); }); }, "beyond the",
         ErrorCode::OutOfRange, nodeAt(kMessage)},
        // table context
        {"TC row layout", [](Image& m) { m.editBlock(m.node(kTopHierarchy).bidData(), [](Bytes& d) { pst::putU16(d, allocStart(d, pst::readU32(d, 4)) + 8, 0); }); }, "row layout",
         ErrorCode::BadValue, nodeAt(kTopHierarchy)},
        {"TC column offset", [](Image& m) { m.editBlock(m.node(kTopHierarchy).bidData(), [](Bytes& d) { pst::putU16(d, allocStart(d, pst::readU32(d, 4)) + 26, 0xFFF0); }); }, "outside the row",
         ErrorCode::OutOfRange, nodeAt(kTopHierarchy)},
        {"TC signature", [](Image& m) { m.editBlock(m.node(kTopHierarchy).bidData(), [](Bytes& d) { d[3] = pst::HeapSig::Properties; }); }, "not a table context",
         ErrorCode::BadType, nodeAt(kTopHierarchy)},
        // data tree
        {"XBLOCK type", [](Image& m) { m.editBlock(attachmentDataTree(m), [](Bytes& d) { d[0] = 0x03; }); }, "is not a data tree",
         ErrorCode::BadType, [](const Image& m) { return ErrorPlace::block(attachmentDataTree(m)); }},
        {"XBLOCK total size", [](Image& m) { m.editBlock(attachmentDataTree(m), [](Bytes& d) { pst::putU32(d, 4, pst::readU32(d, 4) + 1); }); }, "header says",
         ErrorCode::Inconsistent, [](const Image& m) { return ErrorPlace::block(attachmentDataTree(m)); }},
        {"XBLOCK entry count", [](Image& m) { m.editBlock(attachmentDataTree(m), [](Bytes& d) { pst::putU16(d, 2, 0x7FFF); }); }, "data tree entries",
         ErrorCode::OutOfRange, [](const Image& m) { return ErrorPlace::block(attachmentDataTree(m)); }},
        // data blocks read together
        {"data leaf CRC inside a run", [](Image& m) { m.editBlock(attachmentLeaf(m, kRunLeaf), [](Bytes& d) { d[100] ^= 0x20; }, false); }, "CRC mismatch",
         ErrorCode::BadCrc, [](const Image& m) { return ErrorPlace::block(attachmentLeaf(m, kRunLeaf)); }},
        {"data leaf trailer id inside a run", [](Image& m) {
             const pst::BlockEntry e = m.block(attachmentLeaf(m, kRunLeaf));
             const size_t bidAt = m.trailerAt(e) + (m.header.unicode() ? 8 : 4);
             if (m.header.unicode()) pst::putU64(m.bytes, bidAt, e.bid + 4);
             else pst::putU32(m.bytes, bidAt, static_cast<uint32_t>(e.bid + 4)); }, "the trailer says it is block",
         ErrorCode::Inconsistent, [](const Image& m) { return ErrorPlace::block(attachmentLeaf(m, kRunLeaf)); }},
        {"data leaf missing inside a run", [](Image& m) {
             m.editBlock(attachmentDataTree(m), [&](Bytes& d) {
                 const size_t at = 8 + kRunLeaf * (m.header.unicode() ? 8 : 4);
                 if (m.header.unicode()) pst::putU64(d, at, 0x7FFFFFF0);
                 else pst::putU32(d, at, 0x7FFFFFF0); }); }, "block 0x7FFFFFF0 is missing",
         ErrorCode::Missing, [](const Image&) { return ErrorPlace::block(0x7FFFFFF0); }},
        {"data leaf beyond the file inside a run", [](Image& m) { moveBlockEntry(m, attachmentLeaf(m, kRunLeaf), m.bytes.size() - 64); },
         "lies beyond the end of the file",
         ErrorCode::Truncated, [](const Image& m) { return ErrorPlace::block(attachmentLeaf(m, kRunLeaf)); }},
        // subnode tree
        {"SLBLOCK type", [](Image& m) { m.editBlock(m.node(kMessage).bidSub(), [](Bytes& d) { d[0] = 0x05; }); }, "not a subnode block",
         ErrorCode::BadType, [](const Image& m) { return ErrorPlace{std::nullopt, m.node(kMessage).bidSub(), kMessage}; }},
        {"SLBLOCK entry count", [](Image& m) { m.editBlock(m.node(kMessage).bidSub(), [](Bytes& d) { pst::putU16(d, 2, 0x7FFF); }); }, "subnode entries",
         ErrorCode::OutOfRange, [](const Image& m) { return ErrorPlace{std::nullopt, m.node(kMessage).bidSub(), kMessage}; }},
    };
    return table;
}

// The fault with the expected text has the expected code and place.
void expectFault(const std::vector<pst::FormatError>& faults, const std::string& text, ErrorCode code, const ErrorPlace& place)
{
    auto it = std::find_if(faults.begin(), faults.end(), [&](const auto& f) { return std::string(f.what()).find(text) != std::string::npos; });
    ASSERT_NE(it, faults.end());
    EXPECT_EQ(pst::errorCodeName(it->code()), std::string(pst::errorCodeName(code))) << it->what();
    if (place.offset) {
        EXPECT_EQ(it->where().offset, place.offset) << it->what();
    }
    if (place.blockId) {
        EXPECT_EQ(it->where().blockId, place.blockId) << it->what();
    }
    if (place.nodeId) {
        EXPECT_EQ(it->where().nodeId, place.nodeId) << it->what();
    }
}

class DamagedStructure : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedStructure, EachKindOfDamageIsNamed)
{
    const Outcome clean = readBytes(Image(GetParam()).bytes);
    ASSERT_TRUE(clean.opened) << clean.openError;
    ASSERT_EQ(clean.summary.errors, 0u) << clean.errors();
    for (const auto& d : damages()) {
        SCOPED_TRACE(d.what);
        Image img(GetParam());
        const ErrorPlace place = d.place(img);
        d.apply(img);
        Outcome o = readBytes(img.bytes);
        EXPECT_NE(o.errors().find(d.expected), std::string::npos) << "errors: " << o.errors();
        expectFault(o.faults(), d.expected, d.code, place);
        // Damage stays local: a damaged message or table leaves the rest readable.
        if (o.opened) {
            EXPECT_GE(o.summary.folders, 3u);
        }
        // From a file on disk, blocks read together land in the reader's
        // buffer directly: damage inside such a run is named the same there.
        if (std::string(d.what).find("inside a run") != std::string::npos) {
            SCOPED_TRACE("from disk");
            Outcome f = readFromDisk(img.bytes);
            EXPECT_NE(f.errors().find(d.expected), std::string::npos) << "errors: " << f.errors();
            expectFault(f.faults(), d.expected, d.code, place);
        }
    }
}

// A leaf of a run whose block lies elsewhere in the file (here a copy after
// the end) splits the run and is read from its own place: the data read is
// unchanged, from memory and from disk.
TEST_P(DamagedStructure, BlockOutsideARunReadsTheSame)
{
    const Outcome clean = readFromDisk(Image(GetParam()).bytes);
    ASSERT_EQ(clean.summary.errors, 0u) << clean.errors();
    Image img(GetParam());
    const uint64_t bid = attachmentLeaf(img, kRunLeaf);
    const pst::BlockEntry e = img.block(bid);
    const size_t total = img.trailerAt(e) + img.header.blockTrailerSize() - static_cast<size_t>(e.ib);
    const size_t to = (img.bytes.size() + 63) & ~size_t{63};
    const Bytes copy(img.bytes.begin() + static_cast<std::ptrdiff_t>(e.ib), img.bytes.begin() + static_cast<std::ptrdiff_t>(e.ib + total));
    img.bytes.resize(to);
    img.bytes.insert(img.bytes.end(), copy.begin(), copy.end());
    pst::putU16(img.bytes, to + total - img.header.blockTrailerSize() + 2, pst::blockSignature(to, e.bid));
    // The old place is wiped, so that reading it would be noticed.
    std::fill_n(img.bytes.begin() + static_cast<std::ptrdiff_t>(e.ib), e.cb, uint8_t{0});
    moveBlockEntry(img, bid, to);
    for (const Outcome& o : {readBytes(img.bytes), readFromDisk(img.bytes)}) {
        EXPECT_EQ(o.summary.errors, 0u) << o.errors();
        EXPECT_EQ(o.summary.dataBytes, clean.summary.dataBytes);
        EXPECT_EQ(o.summary.dataHash, clean.summary.dataHash);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, DamagedStructure,
                         ::testing::Values("emk__pstsdk__sample1.pst", "emk__pstsdk__sample2.pst"),
                         [](const auto& param) { return std::string(param.param).find("sample1") != std::string::npos ? "Unicode" : "Ansi"; });

using pst::testing::RecordingFile;

class RandomDamage : public ::testing::TestWithParam<const char*> {};

// Bytes changed at random inside the pages and blocks a full read touches.
// Without fixing the checksums every change must be detected; with fixed
// checksums the parsers above must cope with whatever they find.
TEST_P(RandomDamage, ChangesInLiveStructuresAreDetectedOrSurvived)
{
    const Bytes original = loadFixture(GetParam());
    auto rec = std::make_shared<RecordingFile>(original);
    {
        auto r = pst::PstReader::openFile(rec);
        auto s = pst::testing::readEverything(*r);
        ASSERT_EQ(s.errors, 0u);
    }
    const pst::Header header = pst::readHeader(*pst::memoryFile(original));
    std::vector<RecordingFile::Range> live;
    for (const auto& r : rec->ranges) {
        if (r.what == "block" || r.what == "B-tree page") live.push_back(r);
        // Blocks read together in one run: split from its end, where the last
        // block's trailer tells its size, back to its start.
        if (r.what != "blocks") continue;
        uint64_t end = r.offset + r.length;
        while (end > r.offset) {
            const size_t trailer = header.blockTrailerSize();
            ASSERT_GE(end - r.offset, trailer);
            const size_t cb = pst::readU16(original, end - trailer);
            const uint64_t size = (cb + trailer + 63) / 64 * 64;
            ASSERT_LE(size, end - r.offset) << "run at " << r.offset;
            live.push_back({end - size, size, "block"});
            end -= size;
        }
    }
    ASSERT_FALSE(live.empty());

    std::mt19937 rng(12345);
    const int rounds = std::getenv("PELLICOR_SANITIZED") ? 40 : 120;
    size_t survivedWithFixedCrc = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto& r = live[rng() % live.size()];
        Bytes b = original;
        const bool page = r.what == "B-tree page";
        // Checked bytes: a block's data and trailer, a page's body and trailer.
        size_t off;
        if (page) off = rng() % 512;
        else {
            size_t cb = pst::readU16(b, r.offset + r.length - header.blockTrailerSize());
            size_t pick = rng() % (cb + header.blockTrailerSize());
            off = pick < cb ? pick : r.length - header.blockTrailerSize() + (pick - cb);
        }
        b[r.offset + off] ^= static_cast<uint8_t>(1 + rng() % 255);
        Outcome o = readBytes(b);
        EXPECT_TRUE(o.failedSomewhere()) << r.what << " " << pst::atOffset(r.offset + off) << " changed unnoticed";

        // The same change inside the data with its CRC made valid again.
        if (page || off >= r.length - header.blockTrailerSize()) continue;
        Bytes c = original;
        c[r.offset + off] ^= static_cast<uint8_t>(1 + rng() % 255);
        size_t cb = pst::readU16(c, r.offset + r.length - header.blockTrailerSize());
        uint32_t crc = pst::crc32Pst(std::span<const uint8_t>(c.data() + r.offset, cb));
        pst::putU32(c, r.offset + r.length - header.blockTrailerSize() + (header.unicode() ? 4 : 8), crc);
        Outcome f = readBytes(c);
        if (!f.failedSomewhere()) ++survivedWithFixedCrc;
    }
    RecordProperty("survived_with_fixed_crc", static_cast<int>(survivedWithFixedCrc));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RandomDamage,
                         ::testing::Values("emk__pstsdk__sample1.pst", "emk__pstsdk__sample2.pst",
                                           "HiraokaHyperTools__pst_to_msg__alpha-beta-gamma-delta.pst",
                                           "HiraokaHyperTools__pst_to_msg__nonUnicodeCP932.pst",
                                           "simiden__pst2john__2003_high-encryption_quickquick.pst"),
                         [](const auto& param) {
                             std::string n = param.param;
                             n = n.substr(0, n.size() - 4);
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

class Truncation : public ::testing::TestWithParam<const char*> {};

// Cut at every page boundary: refused at open as truncated; and with the
// header's end-of-file moved to the cut (so that it opens), every read
// beyond the end is reported as truncated.
TEST_P(Truncation, AtEveryPageBoundary)
{
    const Bytes original = loadFixture(GetParam());
    auto rec = std::make_shared<RecordingFile>(original);
    {
        auto r = pst::PstReader::openFile(rec);
        pst::testing::readEverything(*r);
    }
    uint64_t lastNeeded = 0;
    for (const auto& r : rec->ranges) lastNeeded = std::max(lastNeeded, r.offset + r.length);

    const pst::Header header = pst::readHeader(*pst::memoryFile(original));
    for (size_t cut = 0; cut < original.size(); cut += 512) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Bytes b(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
        Outcome o = readBytes(b);
        ASSERT_FALSE(o.opened);
        EXPECT_NE(o.openError.find("truncated"), std::string::npos) << o.openError;
        ASSERT_TRUE(o.openFault);
        EXPECT_EQ(o.openFault->code(), ErrorCode::Truncated);

        if (cut < 4096) continue;  // no room for the header
        if (header.unicode()) pst::putU64(b, 184, cut);
        else pst::putU32(b, 168, static_cast<uint32_t>(cut));
        pst::putU32(b, 4, pst::crc32Pst(std::span<const uint8_t>(b.data() + 8, 471)));
        if (header.unicode()) pst::putU32(b, 524, pst::crc32Pst(std::span<const uint8_t>(b.data() + 8, 516)));
        Outcome p = readBytes(b);
        if (cut < lastNeeded) {
            EXPECT_NE(p.errors().find("truncated"), std::string::npos) << p.errors();
            const auto faults = p.faults();
            EXPECT_TRUE(std::any_of(faults.begin(), faults.end(), [](const auto& f) { return f.code() == ErrorCode::Truncated; }));
        } else {
            EXPECT_EQ(p.summary.errors, 0u) << p.errors();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, Truncation,
                         ::testing::Values("emk__pstsdk__sample1.pst", "emk__pstsdk__sample2.pst"),
                         [](const auto& param) { return std::string(param.param).find("sample1") != std::string::npos ? "Unicode" : "Ansi"; });

} // namespace

namespace {

struct CommandResult {
    int status = -1;
    std::string out;
};

CommandResult runCli(const std::string& args)
{
    const test_support::ProcessResult run = test_support::RunShell(test_support::ShellQuote(PELLICOR_CLI) + " inspect " + args);
    return {run.exitCode, run.out};
}

// Exit status 0 when the file reads, even with damaged items (which the
// report lists); 1 when it is not a PST; 2 on wrong usage.
TEST(InspectCommand, ExitStatusAndErrorList)
{
    const test_support::ScratchFolder scratch;
    const std::string& dir = scratch.path();
    auto write = [&](const std::string& name, const Bytes& b) {
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return test_support::ShellQuote(dir + "/" + name);
    };
    Image damaged("emk__pstsdk__sample1.pst");
    damaged.editBlock(damaged.node(kMessage).bidData(), [](Bytes& d) { d[2] = 0; });
    const std::string damagedPath = write("damaged.pst", damaged.bytes);

    CommandResult r = runCli("--json --items " + damagedPath);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"errors\": [\n  {\"where\": \"folder Sample1, message 0x200024\", \"what\": \"node 0x200024: not a heap"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"path\": [\"Sample1\"], \"container_class\": \"IPF.Note\", \"items\": 1"), std::string::npos) << r.out;
    r = runCli(damagedPath);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("1 errors:"), std::string::npos) << r.out;

    EXPECT_EQ(runCli(write("text.pst", Bytes(600, 'x'))).status, 1);
    EXPECT_EQ(runCli(test_support::ShellQuote(dir + "/missing.pst")).status, 1);
    EXPECT_EQ(runCli("").status, 2);
    EXPECT_EQ(runCli("--frobnicate " + damagedPath).status, 2);
    EXPECT_EQ(runCli("--codepage abc " + damagedPath).status, 2);
    EXPECT_EQ(runCli(damagedPath + " " + damagedPath).status, 2);
    std::filesystem::remove_all(dir);
}

} // namespace
