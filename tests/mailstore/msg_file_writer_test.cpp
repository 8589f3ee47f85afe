// Writes .msg files from messages built in memory and reads them back with
// independent readers: @kenjiuno/msgreader (node) for what a mail program
// sees, python3-olefile for the compound file's storages and streams.
#include "mailstore/msg_file_writer.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/messaging/message_source.h"
#include "pst/ltp/property.h"
#include "pst/messaging/property_access.h"

#include "pst/messaging/pst_reader.h"
#include "tests/mailstore/compound_file_check.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using pst::Bytes;
using pst::Property;
using pst::PropertyList;
using pst::PropertyName;

namespace {

// ---- building messages --------------------------------------------------

Bytes utf16(std::u16string_view s)
{
    // No terminator is appended, so the result matches the raw stream of a single string. Tests
    // that need the terminator add its two bytes themselves, as in subject.size() + 2.
    Bytes out;
    for (char16_t c : s) pst::appendU16(out, static_cast<uint16_t>(c));
    return out;
}

Property named(Property p, PropertyName name)
{
    // The id in the tag stays as the caller gave it. It acts as the id in the source store, and
    // the writer is expected to replace it by one from its own map, so 0x8123 for a numeric name
    // comes out as 0x8000.
    p.name = std::move(name);
    return p;
}
// PT_MV_UNICODE the way a property context holds it: count, offsets, items.
Property mvUnicode(uint32_t tag, const std::vector<std::u16string>& values)
{
    Bytes out;
    pst::appendU32(out, static_cast<uint32_t>(values.size()));
    // Offsets count from the start of the value, so the first item begins after the count and the
    // offset table. For {"Red", "Blue category"} that is 4 + 4 * 2 = 12, the second item starts at
    // 12 + 6 = 18, and the value ends at 18 + 26 = 44 bytes.
    uint32_t offset = 4 + 4 * static_cast<uint32_t>(values.size());
    for (const auto& v : values) {
        pst::appendU32(out, offset);
        offset += static_cast<uint32_t>(v.size() * 2);
    }
    for (const auto& v : values) pst::appendBytes(out, utf16(v));
    return {tag, out, nullptr, std::nullopt};
}

// The bytes stand in the order the file stores them: NamedPropertyMapListsEveryNameOnce compares
// them raw with the GUID stream.
constexpr pst::Guid kPsetidCommon = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// A set with a fixed index in the name map. The tests expect index 2 for it and no copy of its
// bytes in the GUID stream.
constexpr pst::Guid kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// A set with no built-in index, which forces the writer to list its GUID. The outer and the inner
// sample message both use it with the name "x-custom", which shows that they share one map.
constexpr pst::Guid kCustomSet = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                  0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};

// The false picks the numeric kind, so the lid counts and the name text stays empty. stringName
// does the reverse and leaves the lid 0.
PropertyName numericName(pst::Guid g, uint32_t lid) { return {g, false, lid, {}}; }
PropertyName stringName(pst::Guid g, std::u16string n) { return {g, true, 0, std::move(n)}; }

// Deterministic bytes computed on demand, so a large attachment costs no memory.
class PatternSource : public pst::ByteSource {
public:
    // The default failAt lies beyond any offset a test reaches, so such a source does not fail. A
    // smaller value makes reads that start there or later throw.
    explicit PatternSource(uint64_t size, uint64_t failAt = UINT64_MAX) : size_(size), failAt_(failAt) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        // Only the start of a read is compared with failAt. A read that begins below it is served
        // in full even if it runs past it, and the next one throws, so the writer has already
        // taken some data when the error comes.
        if (offset >= failAt_) throw pst::IoError("read error in test source");
        // Clamping offset to size_ keeps the unsigned subtraction from wrapping. At or past the
        // end n becomes 0, which tells the caller that the data is over.
        size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - std::min(offset, size_)));
        for (size_t i = 0; i < n; ++i) out[i] = byteAt(offset + i);
        return n;
    }
    // The value depends on the offset alone, so any split into reads gives the same bytes, and
    // fnvOfPattern can work out the expected hash without the writer. The product is 64 bits wide
    // and its bits 13 to 20 are kept: offset 0 gives 0, offset 1 gives 0xBB.
    static uint8_t byteAt(uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }

private:
    uint64_t size_;
    uint64_t failAt_;
};

// Messages hold attachments and attachments may hold a message, so one of the two types has to be
// declared ahead. A shared_ptr may point to a type that is not complete yet.
struct FakeMessage;

// A null embedded means an attachment with data or an object among its props; otherwise the
// attachment is a message, and FakeAttachmentSource hands out a view of it.
struct FakeAttachment {
    PropertyList props;
    std::shared_ptr<FakeMessage> embedded;
};

// The order of recipients and attachments matters: the position in the vector becomes the number
// in the storage name, so attachments[2] is looked up as __attach_version1.0_#00000002.
struct FakeMessage {
    PropertyList props;
    std::vector<PropertyList> recipients;
    std::vector<FakeAttachment> attachments;
};

// The MessageSource / AttachmentSource views over the fakes.
class FakeMessageSource : public pst::MessageSource {
public:
    // The view shares ownership of the message, so a source made from a temporary, as in
    // SetUpTestSuite, stays valid. Its getters return copies, and reading the same source twice
    // gives the same lists.
    explicit FakeMessageSource(std::shared_ptr<FakeMessage> m) : m_(std::move(m)) {}
    PropertyList properties() override { return m_->props; }
    std::vector<PropertyList> recipients() override { return m_->recipients; }
    size_t attachmentCount() override { return m_->attachments.size(); }
    std::unique_ptr<pst::AttachmentSource> attachment(size_t index) override;

private:
    std::shared_ptr<FakeMessage> m_;
};

class FakeAttachmentSource : public pst::AttachmentSource {
public:
    explicit FakeAttachmentSource(const FakeAttachment& a) : a_(a) {}
    PropertyList properties() override { return a_.props; }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override
    {
        // Null is the answer for an attachment that is no message. For an embedded one, the new
        // view shares ownership and may outlive this attachment view.
        if (!a_.embedded) return nullptr;
        return std::make_unique<FakeMessageSource>(a_.embedded);
    }

private:
    // A reference into the attachments vector of the FakeMessage, not a copy. The message must
    // stay alive, and its vector unchanged, while this view is in use.
    const FakeAttachment& a_;
};

std::unique_ptr<pst::AttachmentSource> FakeMessageSource::attachment(size_t index)
{
    // Defined outside the class because FakeAttachmentSource is declared after it. at() throws
    // std::out_of_range when the index is not below attachmentCount().
    return std::make_unique<FakeAttachmentSource>(m_->attachments.at(index));
}

PropertyList recipient(std::u16string name, std::u16string email, uint32_t type, uint32_t row)
{
    // The type is 1, 2 or 3, which msgreader reports as to, cc and bcc. The last property is a row
    // id of the source store; it is there so that the tests can check that the writer leaves it
    // out.
    return {pst::int32Property(0x30000003, row), pst::stringProperty(0x3001001F, name), pst::stringProperty(0x3003001F, email),
            pst::stringProperty(0x3002001F, u"SMTP"), pst::int32Property(0x0C150003, type), pst::int32Property(0x67F20003, row + 100)};
}

PropertyList byValue(std::u16string longName, Bytes data)
{
    // The data property has to stay last, because callers swap it through props.back() for a
    // streamed one. Items of a braced list are evaluated left to right, so data.size() is read
    // before data is moved away.
    return {pst::stringProperty(0x3707001F, longName), pst::stringProperty(0x3001001F, longName), pst::int32Property(0x37050003, 1),
            pst::int32Property(0x0E200003, static_cast<uint32_t>(data.size())), pst::makeProperty(0x37010102, std::move(data))};
}

Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A small compound file (an OLE object's storage) made with libgsf.
Bytes makeCompoundFile()
{
    gsf_init();
    GsfOutput* mem = gsf_output_memory_new();
    GsfOutfile* root = gsf_outfile_msole_new(mem);
    // The first eight bytes all differ, so a class id copied with a wrong byte order shows up in
    // the text olefile prints for it.
    const guint8 clsid[16] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 1, 2, 3, 4, 5, 6, 7, 8};
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root), clsid);
    GsfOutput* contents = gsf_outfile_new_child(root, "Contents", FALSE);
    std::string text(5000, 'o');  // above the small-stream limit
    gsf_output_write(contents, text.size(), reinterpret_cast<const guint8*>(text.data()));
    gsf_output_close(contents);
    g_object_unref(contents);
    GsfOutput* dir = gsf_outfile_new_child(root, "Inner", TRUE);
    // The octal escape takes at most three digits, so it ends before the C. A hexadecimal escape
    // would take that letter in as another digit. With three bytes this stream falls below the
    // small-stream limit, so the object holds both kinds of stream.
    GsfOutput* small = gsf_outfile_new_child(GSF_OUTFILE(dir), "\001CompObj", FALSE);
    gsf_output_write(small, 3, reinterpret_cast<const guint8*>("abc"));
    gsf_output_close(small);
    g_object_unref(small);
    gsf_output_close(dir);
    g_object_unref(dir);
    // The children are closed before their parents, and the root last of all: closing it completes
    // the compound file in mem. The bytes are read after this point.
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem));
    // The bytes belong to mem, so they are copied before it is released.
    Bytes out(bytes, bytes + gsf_output_size(mem));
    g_object_unref(mem);  // closed with the root
    return out;
}

// 3145745 bytes. The 17 extra bytes make the size no multiple of a sector, so the last sector is
// partly filled and a size rounded up to whole sectors would be noticed.
constexpr uint64_t kBigSize = 3 * 1024 * 1024 + 17;

// The message every reading test writes: bodies, three recipients, named
// and multi-valued properties, by-value attachments (one large, streamed),
// an embedded message with its own attachment, and two OLE attachments.
std::shared_ptr<FakeMessage> sampleMessage()
{
    // The inner message gives "x-custom" the id 0x8007 while the outer one gives it 0x8125. Both
    // must end up as 0x8002 in the file, which shows that names decide the new id and not the old
    // ids.
    auto inner = std::make_shared<FakeMessage>();
    inner->props = {pst::stringProperty(0x001A001F, u"IPM.Note"), pst::stringProperty(0x0037001F, u"Inner subject"),
                    pst::stringProperty(0x1000001F, u"Inner body"),
                    named(pst::stringProperty(0x8007001F, u"inner custom"), stringName(kCustomSet, u"x-custom"))};
    inner->recipients = {recipient(u"Dave", u"dave@example.org", 1, 0)};
    inner->attachments = {{byValue(u"inner.txt", ascii("inner attachment bytes")), nullptr}};

    auto m = std::make_shared<FakeMessage>();
    // The value is empty and the stream carries the data, so this attachment tests the streamed
    // path while the others are held in memory.
    Property big{0x37010102, {}, std::make_shared<PatternSource>(kBigSize), std::nullopt};
    // The order of the named properties fixes the ids the tests expect: 0x8123 becomes 0x8000,
    // 0x8124 becomes 0x8001 and 0x8125 becomes 0x8002. A named property put in before them would
    // shift all of these.
    m->props = {
        pst::stringProperty(0x001A001F, u"IPM.Note"),
        pst::stringProperty(0x0037001F, u"\u0001\u0005RE: Quarterly numbers \u2713"),
        pst::stringProperty(0x1000001F, u"Hello body\r\nsecond line"),
        pst::makeProperty(0x10130102, ascii("<html><body>Hello</body></html>")),
        pst::int32Property(0x0E070003, 0x11),
        pst::int32Property(0x67F20003, 0x1234),     // PST row id: left out
        pst::makeProperty(0x0FFF0102, ascii("entry id")),  // only meaningful in the source store: left out
        named(pst::int32Property(0x81230003, 42), numericName(kPsetidCommon, 0x8580)),
        named(mvUnicode(0x8124101F, {u"Red", u"Blue category"}), stringName(kPsPublicStrings, u"Keywords")),
        named(pst::stringProperty(0x8125001F, u"outer custom"), stringName(kCustomSet, u"x-custom")),
        pst::int32Property(0x85000003, 7),          // an id with no name cannot be mapped: left out
        pst::makeProperty(0x68001003, {1, 0, 0, 0, 2, 0, 0, 0}),                       // PT_MV_LONG
        pst::makeProperty(0x68011102, {2, 0, 0, 0, 12, 0, 0, 0, 15, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}),  // PT_MV_BINARY
    };
    m->recipients = {recipient(u"Alice", u"alice@example.org", 1, 0),
                     recipient(u"Bob", u"bob@example.org", 2, 1),
                     recipient(u"Carol", u"carol@example.org", 3, 2)};

    FakeAttachment small{byValue(u"r\u00e9sum\u00e9.txt", ascii("plain attachment content\n")), nullptr};
    PropertyList bigProps = byValue(u"big.bin", {});
    // Replaces the empty in-memory data, the last item byValue makes, by the streamed property
    // with the same tag.
    bigProps.back() = big;
    FakeAttachment embedded{{pst::stringProperty(0x3001001F, u"Forwarded"), pst::int32Property(0x37050003, 5)}, inner};
    FakeAttachment ole{{pst::stringProperty(0x3001001F, u"Picture"), pst::int32Property(0x37050003, 6),
                        pst::makeProperty(0x3701000D, makeCompoundFile())},
                       nullptr};
    // The property has the object type but its bytes are no compound file. The writer has to keep
    // them as 0x37010102 and leave the object tag out, which attachment 4 is checked for.
    FakeAttachment notOle{{pst::stringProperty(0x3001001F, u"Damaged object"), pst::int32Property(0x37050003, 6),
                           pst::makeProperty(0x3701000D, ascii("not a compound file"))},
                          nullptr};
    // Tests address these by position, attachment0 to attachment4 in the msgreader output and
    // #00000000 to #00000004 in storage names, so new ones belong at the end. The counts of 5 in
    // the header checks change with them.
    m->attachments = {small, {bigProps, nullptr}, embedded, ole, notOle};
    return m;
}

// ---- running the independent readers ----------------------------------

using test_support::ScratchFolder;

std::vector<std::string> entries(const ScratchFolder& dir)
{
    std::vector<std::string> out;
    // Directory iteration has no fixed order, so callers sort the names or just count them.
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    return out;
}

// The program's exit status and everything it printed.
test_support::ProcessResult run(const std::vector<std::string>& argv,
                                const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    test_support::ProcessOptions options = test_support::ErrorIntoOutput();
    options.environment = environment;
    return test_support::Run(argv, options);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void writeText(const fs::path& path, const std::string& text)
{
    // The stream is a temporary that is flushed and closed at the end of the statement, so a
    // script is complete on disk before the interpreter starts.
    std::ofstream(path, std::ios::binary) << text;
}

// Prints what msgreader sees, one JSON value per line.
constexpr const char* kMsgReaderScript = R"JS(
const MsgReader = require('@kenjiuno/msgreader').default;
const fs = require('fs');
const reader = new MsgReader(fs.readFileSync(process.argv[2]));
reader.parserConfig = { includeRawProps: true };
const data = reader.getFileData();
if (data.error) { console.log('error ' + data.error); process.exit(1); }
function fnv(bytes) { let h = 0x811c9dc5; for (const b of bytes) { h ^= b; h = Math.imul(h, 0x01000193) >>> 0; } return h >>> 0; }
function out(key, value) { console.log(key + ' ' + JSON.stringify(value)); }
function dump(prefix, f) {
  out(prefix + 'subject', f.subject);
  out(prefix + 'body', f.body);
  for (const r of f.recipients) out(prefix + 'recipient', [r.name, r.email, r.recipType]);
  f.attachments.forEach((a, i) => {
    if (a.innerMsgContent) {
      out(prefix + 'attachment' + i, ['embedded', a.name]);
      dump(prefix + 'attachment' + i + '/', a.innerMsgContentFields);
    } else {
      const c = reader.getAttachment(a).content;
      out(prefix + 'attachment' + i, [a.fileName || a.name || null, c ? c.length : -1, c ? fnv(c) : 0]);
    }
  });
  for (const p of f.rawProps || [])
    if (p.propertyName !== undefined || p.propertyLid !== undefined)
      out(prefix + 'named', [p.propertyTag, p.propertyLid || null, p.propertyName || null,
                             typeof p.value === 'string' || typeof p.value === 'number' ? p.value : null]);
}
dump('', data);
)JS";

// Lists every storage (with its class id) and stream (with size and, when
// small, its bytes in hex) of a compound file.
constexpr const char* kOlefileScript = R"PY(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
print("storage", "", ole.root.clsid)
for entry in ole.listdir(streams=True, storages=True):
    path = "/".join(entry)
    if ole.get_type(path) == olefile.STGTY_STREAM:
        data = ole.openstream(path).read()
        print("stream", path, len(data), data.hex() if len(data) <= 65536 else "-")
    else:
        print("storage", path, ole.getclsid(path))
)PY";

std::string nodeModules() { return std::string(PELLICOR_SOURCE_DIR) + "/tests/npm/node_modules"; }

// msgreader's view: key -> JSON values (a key may repeat).
std::multimap<std::string, std::string> readWithMsgReader(const fs::path& msg, const fs::path& scratch)
{
    fs::path script = scratch / "dump_msg.js";
    writeText(script, kMsgReaderScript);
    // The script lies in the scratch folder, where node's usual search upwards for node_modules
    // would not find the package. NODE_PATH points it to the modules of the source tree.
    test_support::ProcessResult r = run({"node", script.string(), msg.string()}, {{"NODE_PATH", nodeModules()}});
    // ASSERT macros return without a value and so cannot be used in a function that returns one.
    // After a failure the function goes on with the lines it got, and r.out shows the script's
    // error.
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::multimap<std::string, std::string> out;
    for (const std::string& line : lines(r.out)) {
        // The keys have no spaces but the JSON values may, so the line is split at the first space
        // alone. A line with no space is no key and value pair and is skipped.
        size_t space = line.find(' ');
        if (space != std::string::npos) out.emplace(line.substr(0, space), line.substr(space + 1));
    }
    return out;
}

std::vector<std::string> valuesOf(const std::multimap<std::string, std::string>& m, const std::string& key)
{
    std::vector<std::string> out;
    // Equal keys in a multimap keep their order of insertion, so the values come back in the order
    // msgreader printed them. A key that is absent gives an empty vector, which lets callers
    // compare sizes with 0.
    auto [b, e] = m.equal_range(key);
    for (auto it = b; it != e; ++it) out.push_back(it->second);
    return out;
}

// A stream fills size and data, a storage fills clsid. For a stream above 65536 bytes the script
// sends "-" instead of hex, so data stays empty and size alone can be checked.
struct OleEntry {
    bool isStream = false;
    uint64_t size = 0;
    Bytes data;
    std::string clsid;
};

// Asks the same interpreter that readWithOlefile runs, so a module installed for another Python
// does not count.
bool haveOlefile() { return run({"/usr/bin/python3", "-c", "import olefile"}).exitCode == 0; }

std::map<std::string, OleEntry> readWithOlefile(const fs::path& msg, const fs::path& scratch)
{
    fs::path script = scratch / "dump_ole.py";
    writeText(script, kOlefileScript);
    test_support::ProcessResult r = run({"/usr/bin/python3", script.string(), msg.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::map<std::string, OleEntry> out;
    for (const std::string& line : lines(r.out)) {
        std::istringstream in(line);
        std::string kind, path;
        in >> kind;
        // Eats the one space after the kind. The root storage has an empty path and prints two
        // spaces in a row, so getline then yields "" as it should, where the >> operator would
        // skip both spaces and take the class id for the path.
        in.get();
        std::getline(in, path, ' ');
        OleEntry e;
        if (kind == "stream") {
            // For an empty stream the script prints nothing after the size, so reading hex fails
            // and leaves it empty; the loop then adds no bytes.
            std::string hex;
            in >> e.size >> hex;
            e.isStream = true;
            if (hex != "-")
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    e.data.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        } else {
            in >> e.clsid;
        }
        out[path] = e;
    }
    return out;
}

// Property stream entries: tag -> (flags, 8 value bytes).
std::map<uint32_t, std::pair<uint32_t, Bytes>> propertyEntries(const Bytes& stream, size_t headerSize)
{
    std::map<uint32_t, std::pair<uint32_t, Bytes>> out;
    // The stream is a header followed by 16-byte entries. The header is 32 bytes for the top
    // message, 24 for an embedded one and 8 for a recipient or an attachment, so a wrong
    // headerSize also tends to fail here.
    EXPECT_EQ((stream.size() - headerSize) % 16, 0u);
    for (size_t off = headerSize; off + 16 <= stream.size(); off += 16) {
        uint32_t tag = pst::readU32(stream, off);
        EXPECT_EQ(out.count(tag), 0u) << "tag written twice: " << std::hex << tag;
        // An entry is the tag, the flags at byte 4 and eight value bytes at byte 8. Fixed-size
        // values such as an int32 sit in those bytes; for strings and binary data the tests read
        // the length from them.
        out[tag] = {pst::readU32(stream, off + 4), Bytes(stream.begin() + off + 8, stream.begin() + off + 16)};
    }
    return out;
}

uint32_t fnv(pst::ByteView bytes)
{
    uint32_t h = 0x811c9dc5;
    // The multiplication wraps at 32 bits, as Math.imul does in the script, so the numbers from
    // both sides can be compared as text.
    for (uint8_t b : bytes) h = (h ^ b) * 0x01000193u;
    return h;
}

uint32_t fnvOfPattern(uint64_t size)
{
    // Hashes byte by byte in the same way as fnv, so the expected value for the 3 MB attachment
    // needs no buffer.
    uint32_t h = 0x811c9dc5;
    for (uint64_t i = 0; i < size; ++i) h = (h ^ PatternSource::byteAt(i)) * 0x01000193u;
    return h;
}

// ---- tests --------------------------------------------------------------

class MsgFileWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The sample is written once and each reader runs over it once, as starting node and
        // Python for each test would be slow. The tests that follow work on seen_ and ole_.
        // Without olefile ole_ stays empty, and the tests that use it skip themselves.
        dir_ = new ScratchFolder;
        msg_ = fs::path(dir_->path()) / "sample.msg";
        FakeMessageSource source(sampleMessage());
        mailstore::writeMsgFile(source, msg_.string());
        seen_ = readWithMsgReader(msg_, dir_->path());
        if (haveOlefile()) ole_ = readWithOlefile(msg_, dir_->path());
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static ScratchFolder* dir_;
    static fs::path msg_;
    static std::multimap<std::string, std::string> seen_;   // msgreader's view
    static std::map<std::string, OleEntry> ole_;            // olefile's view
};
ScratchFolder* MsgFileWriterTest::dir_ = nullptr;
fs::path MsgFileWriterTest::msg_;
std::multimap<std::string, std::string> MsgFileWriterTest::seen_;
std::map<std::string, OleEntry> MsgFileWriterTest::ole_;

TEST_F(MsgFileWriterTest, MsgReaderSeesSubjectBodiesAndRecipients)
{
    const auto& seen = seen_;
    // JSON.stringify leaves the check mark as it is, so the UTF-8 text can be compared directly.
    // The two marker characters at the start of the sample's subject must not appear.
    EXPECT_EQ(valuesOf(seen, "subject"), std::vector<std::string>{"\"RE: Quarterly numbers \u2713\""});
    EXPECT_EQ(valuesOf(seen, "body"), std::vector<std::string>{"\"Hello body\\r\\nsecond line\""});
    EXPECT_EQ(valuesOf(seen, "recipient"),
              (std::vector<std::string>{R"(["Alice","alice@example.org","to"])", R"(["Bob","bob@example.org","cc"])",
                                        R"(["Carol","carol@example.org","bcc"])"}));
}

TEST_F(MsgFileWriterTest, MsgReaderSeesAttachmentsWithTheirBytes)
{
    const auto& seen = seen_;
    const Bytes small = ascii("plain attachment content\n");
    EXPECT_EQ(valuesOf(seen, "attachment0"),
              std::vector<std::string>{"[\"r\u00e9sum\u00e9.txt\"," + std::to_string(small.size()) + "," +
                                       std::to_string(fnv(small)) + "]"});
    EXPECT_EQ(valuesOf(seen, "attachment1"),
              std::vector<std::string>{"[\"big.bin\"," + std::to_string(kBigSize) + "," +
                                       std::to_string(fnvOfPattern(kBigSize)) + "]"});
    // The object that is no compound file is kept as binary data.
    const Bytes damaged = ascii("not a compound file");
    // The attachment has no long file name, so the script falls back to the display name.
    EXPECT_EQ(valuesOf(seen, "attachment4"),
              std::vector<std::string>{"[\"Damaged object\"," + std::to_string(damaged.size()) + "," +
                                       std::to_string(fnv(damaged)) + "]"});
}

TEST_F(MsgFileWriterTest, MsgReaderSeesTheEmbeddedMessageAndItsAttachment)
{
    const auto& seen = seen_;
    EXPECT_EQ(valuesOf(seen, "attachment2"), std::vector<std::string>{R"(["embedded","Forwarded"])"});
    EXPECT_EQ(valuesOf(seen, "attachment2/subject"), std::vector<std::string>{"\"Inner subject\""});
    EXPECT_EQ(valuesOf(seen, "attachment2/body"), std::vector<std::string>{"\"Inner body\""});
    EXPECT_EQ(valuesOf(seen, "attachment2/recipient"),
              std::vector<std::string>{R"(["Dave","dave@example.org","to"])"});
    const Bytes inner = ascii("inner attachment bytes");
    EXPECT_EQ(valuesOf(seen, "attachment2/attachment0"),
              std::vector<std::string>{"[\"inner.txt\"," + std::to_string(inner.size()) + "," +
                                       std::to_string(fnv(inner)) + "]"});
}

TEST_F(MsgFileWriterTest, MsgReaderResolvesNamedPropertiesThroughTheFilesOwnMap)
{
    const auto& seen = seen_;
    // Ids are handed out from 0x8000 in the order names are met.
    auto top = valuesOf(seen, "named");
    // The value is the new tag, id 0x8000 with type 0003, then the lid in hex, no name, and 42.
    // The list is searched and not compared whole, because the message has other named properties
    // that may print lines too.
    EXPECT_NE(std::find(top.begin(), top.end(), R"(["80000003","00008580",null,42])"), top.end()) << ::testing::PrintToString(top);
    EXPECT_NE(std::find(top.begin(), top.end(), R"(["8002001f",null,"x-custom","outer custom"])"), top.end())
        << ::testing::PrintToString(top);
    // The embedded message shares the map: the same name has the same id.
    EXPECT_EQ(valuesOf(seen, "attachment2/named"),
              std::vector<std::string>{R"(["8002001f",null,"x-custom","inner custom"])"});
}

TEST_F(MsgFileWriterTest, CompoundFileHoldsTheExpectedStoragesAndStreams)
{
    if (!haveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
    // Not const, because looking up with [] needs to insert: a path the file lacks gives an empty
    // entry that stays in the shared map. Whether a storage or stream exists is therefore asked
    // with count.
    auto& ole = ole_;
    ASSERT_TRUE(ole.count("__properties_version1.0"));
    EXPECT_EQ(ole[""].clsid, "00020D0B-0000-0000-C000-000000000046");

    // Top level: 32-byte header with the counts, the Unicode flag, no store-only properties.
    const Bytes& top = ole["__properties_version1.0"].data;
    ASSERT_GE(top.size(), 32u);
    EXPECT_EQ(pst::readU32(top, 8), 3u);    // next recipient id
    EXPECT_EQ(pst::readU32(top, 12), 5u);   // next attachment id
    EXPECT_EQ(pst::readU32(top, 16), 3u);
    EXPECT_EQ(pst::readU32(top, 20), 5u);
    auto entries = propertyEntries(top, 32);
    // The sample message does not contain this property; the writer adds it to say that the
    // strings are Unicode.
    ASSERT_TRUE(entries.count(0x340D0003));
    EXPECT_EQ(pst::readU32(entries[0x340D0003].second, 0), 0x00040000u);
    EXPECT_EQ(entries.count(0x67F20003), 0u);
    EXPECT_EQ(entries.count(0x0FFF0102), 0u);
    EXPECT_EQ(entries.count(0x85000003), 0u);
    EXPECT_EQ(pst::readU32(entries[0x0E070003].second, 0), 0x11u);
    EXPECT_EQ(entries[0x0E070003].first, 6u);

    // Strings: the stream has no terminator, the size counts one; the PST's
    // subject prefix marker is gone.
    const Bytes subject = utf16(u"RE: Quarterly numbers \u2713");
    EXPECT_EQ(ole["__substg1.0_0037001F"].data, subject);
    // 23 characters make 46 bytes in the stream, and the entry says 48. The HTML body is binary,
    // so its entry gives the plain 31 bytes.
    EXPECT_EQ(pst::readU32(entries[0x0037001F].second, 0), subject.size() + 2);
    EXPECT_EQ(pst::readU32(entries[0x10130102].second, 0), 31u);

    // Multi-valued string (named, now 0x8001): a length stream and one stream per value.
    ASSERT_TRUE(entries.count(0x8001101F));
    // The entry gives the size of the length stream, 4 bytes for each of the two values, and not
    // the size of the strings.
    EXPECT_EQ(pst::readU32(entries[0x8001101F].second, 0), 8u);
    const Bytes& lengths = ole["__substg1.0_8001101F"].data;
    ASSERT_EQ(lengths.size(), 8u);
    EXPECT_EQ(pst::readU32(lengths, 0), 8u);     // "Red" + terminator
    EXPECT_EQ(pst::readU32(lengths, 4), 28u);    // "Blue category" + terminator
    Bytes red = utf16(u"Red");
    // Unlike the stream of a single string, the stream of one value in a multi-valued string does
    // contain the terminator, and its 8 bytes agree with the first length.
    red.insert(red.end(), {0, 0});
    EXPECT_EQ(ole["__substg1.0_8001101F-00000000"].data, red);
    EXPECT_EQ(ole["__substg1.0_8001101F-00000001"].size, 28u);

    // Multi-valued fixed-size values are packed in one stream; binary ones
    // get 8-byte length entries and no terminators.
    EXPECT_EQ(ole["__substg1.0_68001003"].data, (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(pst::readU32(entries[0x68001003].second, 0), 8u);
    // The values are 3 and 2 bytes long. In each 8-byte entry the length comes first and four zero
    // bytes follow, so two values make 16 bytes.
    EXPECT_EQ(ole["__substg1.0_68011102"].data, (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pst::readU32(entries[0x68011102].second, 0), 16u);
    EXPECT_EQ(ole["__substg1.0_68011102-00000000"].data, ascii("abc"));
    EXPECT_EQ(ole["__substg1.0_68011102-00000001"].data, ascii("de"));

    // Recipients: 8-byte header, row ids left out.
    auto recipient = propertyEntries(ole["__recip_version1.0_#00000002/__properties_version1.0"].data, 8);
    EXPECT_EQ(pst::readU32(recipient[0x0C150003].second, 0), 3u);
    EXPECT_EQ(recipient.count(0x67F20003), 0u);

    // The embedded message: a storage with a 24-byte header and an object entry.
    auto attach2 = propertyEntries(ole["__attach_version1.0_#00000002/__properties_version1.0"].data, 8);
    ASSERT_TRUE(attach2.count(0x3701000D));
    // A storage has no byte length, so the size field holds this fixed value for an embedded
    // message and for an OLE object alike.
    EXPECT_EQ(pst::readU32(attach2[0x3701000D].second, 0), 0xFFFFFFFFu);
    const Bytes& inner = ole["__attach_version1.0_#00000002/__substg1.0_3701000D/__properties_version1.0"].data;
    ASSERT_GE(inner.size(), 24u);
    // The counts sit at the same offsets as in the top header, here one recipient and one
    // attachment. This header is 8 bytes shorter, so entries start at 24 and not at 32.
    EXPECT_EQ(pst::readU32(inner, 16), 1u);
    EXPECT_EQ(pst::readU32(inner, 20), 1u);
    EXPECT_EQ((inner.size() - 24) % 16, 0u);
    EXPECT_TRUE(ole.count("__attach_version1.0_#00000002/__substg1.0_3701000D/__attach_version1.0_#00000000/"
                          "__substg1.0_37010102"));
    // The name map exists once, at the top of the file. A second one inside the embedded message
    // would contradict the shared ids that msgreader sees.
    EXPECT_FALSE(ole.count("__attach_version1.0_#00000002/__substg1.0_3701000D/__nameid_version1.0"));

    // The OLE object became a nested storage, class ids and streams kept.
    const std::string oleRoot = "__attach_version1.0_#00000003/__substg1.0_3701000D";
    ASSERT_TRUE(ole.count(oleRoot));
    EXPECT_FALSE(ole[oleRoot].isStream);
    // olefile prints the first three fields as little-endian numbers, so the bytes 10 20 30 40
    // read 40302010, while the last eight bytes keep their order.
    EXPECT_EQ(ole[oleRoot].clsid, "40302010-6050-8070-0102-030405060708");
    EXPECT_EQ(ole[oleRoot + "/Contents"].size, 5000u);
    EXPECT_EQ(ole[oleRoot + "/Inner/\001CompObj"].data, ascii("abc"));
    auto attach3 = propertyEntries(ole["__attach_version1.0_#00000003/__properties_version1.0"].data, 8);
    EXPECT_EQ(pst::readU32(attach3[0x3701000D].second, 0), 0xFFFFFFFFu);
    auto attach4 = propertyEntries(ole["__attach_version1.0_#00000004/__properties_version1.0"].data, 8);
    EXPECT_EQ(attach4.count(0x3701000D), 0u);
    EXPECT_EQ(pst::readU32(attach4[0x37010102].second, 0), 19u);

    // The large attachment is whole.
    EXPECT_EQ(ole["__attach_version1.0_#00000001/__substg1.0_37010102"].size, kBigSize);
}

TEST_F(MsgFileWriterTest, NamedPropertyMapListsEveryNameOnce)
{
    if (!haveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
    auto& ole = ole_;
    const std::string dir = "__nameid_version1.0/";
    // One GUID outside the two built-in sets: PSETID_Common, then the custom set.
    Bytes guids(kPsetidCommon.begin(), kPsetidCommon.end());
    guids.insert(guids.end(), kCustomSet.begin(), kCustomSet.end());
    EXPECT_EQ(ole[dir + "__substg1.0_00020102"].data, guids);
    const Bytes& entries = ole[dir + "__substg1.0_00030102"].data;
    ASSERT_EQ(entries.size(), 24u);
    // 0x8000: numeric 0x8580 in GUID index 3.
    EXPECT_EQ(pst::readU32(entries, 0), 0x8580u);
    // The upper 16 bits hold the property's number counted from 0x8000, the bits below hold the
    // GUID index, and the lowest bit is 1 for a string name. This one comes to 6.
    EXPECT_EQ(pst::readU32(entries, 4), (0u << 16) | (3u << 1) | 0u);
    // 0x8001: string "Keywords" in PS_PUBLIC_STRINGS (index 2), at offset 0 of the string stream.
    EXPECT_EQ(pst::readU32(entries, 8), 0u);
    // Property 1, GUID index 2 and a string name give 0x00010005. Because the set is built in,
    // index 2 does not refer to the GUID stream.
    EXPECT_EQ(pst::readU32(entries, 12), (1u << 16) | (2u << 1) | 1u);
    // 0x8002: string "x-custom" in the custom set (index 4), after "Keywords" (4 + 16 bytes).
    EXPECT_EQ(pst::readU32(entries, 16), 20u);
    EXPECT_EQ(pst::readU32(entries, 20), (2u << 16) | (4u << 1) | 1u);
    const Bytes& strings = ole[dir + "__substg1.0_00040102"].data;
    // Each name is stored as a 4-byte length and its UTF-16 text. Both names have 8 characters,
    // hence 4 + 16 bytes for "Keywords" and the same again for "x-custom", 40 in all. The length
    // counts bytes, not characters.
    ASSERT_EQ(strings.size(), 20u + 4u + 16u);
    EXPECT_EQ(pst::readU32(strings, 20), 16u);
    EXPECT_EQ(Bytes(strings.begin() + 24, strings.end()), utf16(u"x-custom"));
    // Every entry is also in exactly one hash bucket stream.
    size_t bucketBytes = 0;
    for (const auto& [path, e] : ole)
        if (path.rfind(dir + "__substg1.0_10", 0) == 0) bucketBytes += e.size;
    // The bucket streams repeat the 8-byte entries, so with three names both sides come to 24
    // bytes. A name left out of its bucket or put into two would change the sum.
    EXPECT_EQ(bucketBytes, entries.size());
}

// Shapes at the writer's edges, read strictly: thousands of recipients (a
// mini stream written in many runs, a large directory) and messages embedded
// in embedded messages (storages nested deep).
TEST(MsgFileWriterShapes, ManyRecipientsAndNestedEmbeddedMessagesAreWellFormed)
{
    ScratchFolder dir;
    auto many = std::make_shared<FakeMessage>();
    many->props = {pst::stringProperty(0x0037001F, u"to everyone")};
    for (uint32_t i = 0; i < 5000; ++i) {
        const std::u16string n = u"person" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
        // The types go round 1, 2, 3. The last row is 4999, which is 0x1387, the storage number
        // the first case looks for.
        many->recipients.push_back(recipient(n, n + u"@example.org", 1 + i % 3, i));
    }
    auto nested = std::make_shared<FakeMessage>();
    nested->props = {pst::stringProperty(0x0037001F, u"level 0")};
    // A raw pointer to the message that gets the next level. It stays valid because each inner
    // message is stored in its parent's attachments before the pointer moves on to it.
    FakeMessage* at = nested.get();
    for (int level = 1; level <= 5; ++level) {
        auto inner = std::make_shared<FakeMessage>();
        inner->props = {pst::stringProperty(0x0037001F, u"level " + std::u16string(1, static_cast<char16_t>(u'0' + level)))};
        // The sizes run from 4300 to 5500 bytes, above the 4096-byte small-stream limit, so the
        // data goes into regular sectors.
        inner->attachments = {{byValue(u"data.bin", Bytes(300u * level + 4000u, static_cast<uint8_t>(level))), nullptr}};
        // This assignment replaces the whole list, including the data.bin set one round before. In
        // the finished chain the levels above hold one embedded message each, and data.bin of 5500
        // bytes remains at level 5, where the expected path ends.
        at->attachments = {{{pst::stringProperty(0x3001001F, u"Forwarded"), pst::int32Property(0x37050003, 5)}, inner}};
        at = inner.get();
    }
    struct Case {
        const char* what;
        std::shared_ptr<FakeMessage> message;
        std::string innermost;  // a path the file must hold
    } cases[] = {
        {"5000 recipients", many, "__recip_version1.0_#00001387/__substg1.0_3001001F"},
        {"embedded five deep", nested,
         "__attach_version1.0_#00000000/__substg1.0_3701000D/__attach_version1.0_#00000000/__substg1.0_3701000D/"
         "__attach_version1.0_#00000000/__substg1.0_3701000D/__attach_version1.0_#00000000/__substg1.0_3701000D/"
         "__attach_version1.0_#00000000/__substg1.0_3701000D/__attach_version1.0_#00000000/__substg1.0_37010102"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path msg = fs::path(dir.path()) / (std::string(c.what) + ".msg");
        FakeMessageSource source(c.message);
        mailstore::writeMsgFile(source, msg.string());
        std::ifstream in(msg, std::ios::binary);
        const Bytes bytes(std::istreambuf_iterator<char>(in), {});
        const auto report = test_support::CheckCompoundFile(bytes);
        std::string problems;
        for (const auto& p : report.problems) problems += p + "\n";
        EXPECT_TRUE(report.problems.empty()) << problems;
        EXPECT_TRUE(report.entries.count(c.innermost)) << c.innermost;

        const auto seen = readWithMsgReader(msg, dir.path());
        EXPECT_EQ(valuesOf(seen, "recipient").size(), c.message->recipients.size());
        std::string prefix;
        // Follows the first attachment down while it is a message and adds "attachment0/" to the
        // prefix at each step. The nested case finds six subjects, level 0 to level 5. The other
        // case has no attachments and stops after one.
        for (FakeMessage* m = c.message.get(); m; m = m->attachments.empty() ? nullptr : m->attachments[0].embedded.get()) {
            EXPECT_EQ(valuesOf(seen, prefix + "subject").size(), 1u) << prefix;
            prefix += "attachment0/";
        }
    }
}

// msgreader's line for a by-value attachment read from a PST.
std::string attachmentLine(pst::Attachment& a)
{
    // The same choice of name as in the script, the file name first and the display name if there
    // is none.
    std::string name = a.longFilename().empty() ? a.displayName() : a.longFilename();
    uint32_t h = 0x811c9dc5;
    uint64_t size = 0;
    if (std::shared_ptr<pst::ByteSource> data = a.data()) {
        std::vector<uint8_t> buf(64 * 1024);
        // The running size is also the offset of the next read, and a read of 0 bytes ends the
        // loop. The hash is built up as in fnv, so the 64 KB blocks do not affect it.
        for (size_t n; (n = data->read(size, buf)) > 0; size += n)
            for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 0x01000193u;
    }
    // The fixtures' names need no JSON escapes.
    return "[\"" + name + "\"," + std::to_string(size) + "," + std::to_string(h) + "]";
}

// Messages of every folder below the IPM subtree, depth first.
void collectMessages(pst::PstReader& reader, pst::Folder folder, std::vector<uint32_t>& out)
{
    for (uint32_t nid : folder.messageNids()) out.push_back(nid);
    for (uint32_t sub : folder.subfolderNids()) collectMessages(reader, reader.folder(sub), out);
}

// Embedded messages of real files, read by our reader, written as .msg and
// read back by msgreader: subject, recipients, attachments and their bytes.
TEST(MsgFileWriterFixtures, EmbeddedMessagesOfRealFilesReadBack)
{
    ScratchFolder dir;
    int embeddedSeen = 0;
    for (const char* name : {"emk__pstsdk__submessage.pst", "HiraokaHyperTools__pst_to_msg__msgInMsg.pst",
                             "HiraokaHyperTools__pst_to_msg__alpha-beta-gamma-delta.pst"}) {
        SCOPED_TRACE(name);
        auto reader = pst::PstReader::open(test_support::FixturePath(name));
        std::vector<uint32_t> nids;
        collectMessages(*reader, reader->folder(reader->ipmSubtreeNid()), nids);
        for (uint32_t nid : nids) {
            auto message = reader->message(nid);
            for (size_t i = 0; i < message->attachmentCount(); ++i) {
                auto attachment = message->openAttachment(i);
                if (attachment->method() != pst::AttachMethod::EmbeddedMessage) continue;
                auto embedded = attachment->openEmbeddedMessage();
                ASSERT_TRUE(embedded);
                ++embeddedSeen;
                // The number keeps the names distinct, which is needed because writeMsgFile
                // refuses a target that exists.
                fs::path msg = fs::path(dir.path()) / ("embedded" + std::to_string(embeddedSeen) + ".msg");
                mailstore::writeMsgFile(*embedded, msg.string());

                auto seen = readWithMsgReader(msg, dir.path());
                EXPECT_EQ(valuesOf(seen, "subject"), std::vector<std::string>{"\"" + embedded->subject() + "\""});
                EXPECT_EQ(valuesOf(seen, "recipient").size(), embedded->recipients().size());
                for (size_t j = 0; j < embedded->attachmentCount(); ++j) {
                    auto inner = embedded->openAttachment(j);
                    auto line = valuesOf(seen, "attachment" + std::to_string(j));
                    ASSERT_EQ(line.size(), 1u);
                    // For an embedded message the script prints its name and no size or hash, so
                    // the subject one level down is compared instead of the line.
                    if (inner->method() == pst::AttachMethod::EmbeddedMessage) {
                        auto innerMessage = inner->openEmbeddedMessage();
                        EXPECT_EQ(valuesOf(seen, "attachment" + std::to_string(j) + "/subject"),
                                  std::vector<std::string>{"\"" + innerMessage->subject() + "\""});
                    } else {
                        EXPECT_EQ(line[0], attachmentLine(*inner));
                    }
                }
            }
        }
    }
    // Without this the test would pass without checking anything if the fixtures were read as
    // having no embedded messages.
    EXPECT_GE(embeddedSeen, 3);
}

TEST(MsgFileWriterFailure, FailuresLeaveNoFileBehind)
{
    ScratchFolder dir;
    // A source whose attachment data breaks off halfway.
    auto m = std::make_shared<FakeMessage>();
    m->props = {pst::stringProperty(0x0037001F, u"broken")};
    PropertyList props = byValue(u"broken.bin", {});
    // The source claims 1048576 bytes and fails for reads from 300000 on, so the error reaches the
    // writer after part of the attachment has been delivered.
    props.back() = Property{0x37010102, {}, std::make_shared<PatternSource>(1 << 20, 300000), std::nullopt};
    m->attachments = {{props, nullptr}};
    FakeMessageSource broken(m);

    // Values that do not match their type.
    auto badOffsets = std::make_shared<FakeMessage>();
    // The value is 14 bytes long: a count of 2, the offsets 12 and 200, and two bytes of text. The
    // second offset points far beyond the end and has to be refused before anything is read there.
    badOffsets->props = {pst::makeProperty(0x6802101F, {2, 0, 0, 0, 12, 0, 0, 0, 200, 0, 0, 0, 'a', 0})};
    FakeMessageSource badMultiValue(badOffsets);
    auto shortInt = std::make_shared<FakeMessage>();
    // Type 0003 needs four bytes and gets two, which the writer must report and not fill up.
    shortInt->props = {pst::makeProperty(0x0E070003, {1, 0})};
    FakeMessageSource badFixed(shortInt);

    auto good = std::make_shared<FakeMessage>();
    good->props = {pst::stringProperty(0x0037001F, u"fine")};
    FakeMessageSource fine(good);

    // This folder and existing.msg are the whole content that is expected after each case below,
    // so nothing else may be created in the scratch folder before the loop ends.
    fs::create_directories(fs::path(dir.path()) / "a-directory");
    writeText(fs::path(dir.path()) / "existing.msg", "old content");

    struct Case {
        const char* what;
        // A reference, so the cases share their sources and some are read twice. That works
        // because the fakes keep no read position.
        pst::MessageSource& source;
        fs::path target;
        std::string messagePart;
    } cases[] = {
        {"folder does not exist", fine, fs::path(dir.path()) / "missing" / "x.msg", "missing/x.msg"},
        {"target is a folder", fine, fs::path(dir.path()) / "a-directory", "a-directory"},
        {"source fails while streaming", broken, fs::path(dir.path()) / "broken.msg", "read error in test source"},
        {"source fails, old file kept", broken, fs::path(dir.path()) / "existing.msg", "read error in test source"},
        {"multi-valued offsets out of range", badMultiValue, fs::path(dir.path()) / "bad.msg", "property 0x6802101F"},
        {"fixed-size value of the wrong size", badFixed, fs::path(dir.path()) / "bad.msg", "property 0x0E070003 has 2 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            mailstore::writeMsgFile(c.source, c.target.string());
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // The text has to name the cause: the path for a bad target, the source's own message
            // for a failed read, the property tag for a malformed value.
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
        auto names = entries(dir);
        std::sort(names.begin(), names.end());
        // Checked after each case, so a partly written file or a temporary one left in the folder
        // is caught at the case that caused it.
        EXPECT_EQ(names, (std::vector<std::string>{"a-directory", "existing.msg"}));
    }
    std::ifstream in(fs::path(dir.path()) / "existing.msg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old content");

    // Nothing is ever replaced, not even by a good write, nor followed.
    EXPECT_THROW(mailstore::writeMsgFile(fine, (fs::path(dir.path()) / "existing.msg").string()), pst::IoError);
    // 11 bytes is the length of "old content", so the refused write has neither shortened nor
    // replaced the file. The same check after the symbolic link shows that its target was not
    // written through it.
    EXPECT_EQ(fs::file_size(fs::path(dir.path()) / "existing.msg"), 11u);
    fs::create_symlink(fs::path(dir.path()) / "existing.msg", fs::path(dir.path()) / "link.msg");
    EXPECT_THROW(mailstore::writeMsgFile(fine, (fs::path(dir.path()) / "link.msg").string()), pst::IoError);
    EXPECT_EQ(fs::file_size(fs::path(dir.path()) / "existing.msg"), 11u);
    EXPECT_EQ(entries(dir).size(), 3u);
    mailstore::writeMsgFile(fine, (fs::path(dir.path()) / "new.msg").string());
    // The same source succeeds with a new name, so the refusals came from the targets. A compound
    // file consists of whole 512-byte sectors, and the folder now holds the new file besides the
    // three earlier entries.
    EXPECT_EQ(fs::file_size(fs::path(dir.path()) / "new.msg") % 512, 0u);
    EXPECT_EQ(entries(dir).size(), 4u);
}

} // namespace
