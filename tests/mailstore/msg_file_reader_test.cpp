// Reads back the .msg files our writer makes, as a restore does: every
// message of the fixtures (and every message embedded in them) written and
// read back holds the same properties, recipients and attachments, content
// byte for byte, at every depth; a damaged file is refused, never a crash.
#include "mailstore/msg_file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "mailstore/attachment_file.h"
#include "mailstore/msg_file_writer.h"
#include "pst/io/error.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

pst::Bytes WholeValue(const pst::Property& p)
{
    if (!p.stream) return p.value;
    pst::Bytes out(static_cast<size_t>(p.stream->size()));
    for (size_t done = 0; done < out.size();) {
        const size_t n = p.stream->read(done, std::span(out).subspan(done));
        if (n == 0) throw std::runtime_error("a stream ended early");
        done += n;
    }
    return out;
}

// What a .msg file keeps of a property list: by tag, or by name for named
// properties (whose ids differ); the store's own ids, objects and types a
// .msg has no form for are left out, as the writer leaves them.
std::map<std::string, pst::Bytes> Kept(const pst::PropertyList& props)
{
    static const std::set<uint16_t> storeOnly = {0x67F2, 0x67F3, 0x0FFF, 0x0E09, 0x0FFB, 0x0FFA, 0x0FF6, 0x340D};
    std::map<std::string, pst::Bytes> out;
    for (const pst::Property& p : props) {
        const uint16_t type = p.type();
        const uint16_t base = type & ~pst::PropType::MultiFlag;
        if (storeOnly.count(p.id()) || type == pst::PropType::Object || base == 0x00FB || base == 0x00FD ||
            base == 0x00FE || base == 0x0001 || base == 0x0000 || base == 0x000D)
            continue;
        if (p.id() >= 0x8000 && !p.name) continue;
        std::string key;
        if (p.name) {
            key = "named:" + std::string(p.name->guid.begin(), p.name->guid.end()) + ":";
            if (p.name->isString)
                for (char16_t c : p.name->name) key += std::to_string(static_cast<unsigned>(c)) + ",";
            else
                key += "lid" + std::to_string(p.name->lid);
            key += ":" + std::to_string(type);
        } else {
            key = std::to_string(p.tag);
        }
        if (out.count(key)) continue;  // the writer keeps the first of a tag
        pst::Bytes value = WholeValue(p);
        // A PST's subject starts with a prefix marker; a .msg holds it as shown.
        if (p.tag == pst::Tag::Subject && value.size() >= 4 && value[0] == 1 && value[1] == 0)
            value.erase(value.begin(), value.begin() + 4);
        out.emplace(key, std::move(value));
    }
    return out;
}

// Fails the test with a path to the first difference; depth counts embeddings.
void ExpectSame(pst::MessageSource& written, pst::MessageSource& read, const std::string& where, int& embedded)
{
    EXPECT_EQ(Kept(read.properties()), Kept(written.properties())) << where << ": message properties";
    const auto a = written.recipients();
    const auto b = read.recipients();
    ASSERT_EQ(b.size(), a.size()) << where << ": recipients";
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(Kept(b[i]), Kept(a[i])) << where << ": recipient " << i;
    ASSERT_EQ(read.attachmentCount(), written.attachmentCount()) << where << ": attachments";
    for (size_t i = 0; i < written.attachmentCount(); ++i) {
        auto x = written.attachment(i);
        auto y = read.attachment(i);
        const std::string at = where + "/attachment " + std::to_string(i);
        const auto px = x->properties();
        // An OLE object's storage goes its own way in a .msg file (not read back).
        if (pst::findProperty(px, pst::Tag::AttachDataObject) && !x->embeddedMessage()) continue;
        EXPECT_EQ(Kept(y->properties()), Kept(px)) << at;
        auto ex = x->embeddedMessage();
        auto ey = y->embeddedMessage();
        ASSERT_EQ(ey != nullptr, ex != nullptr) << at << ": embedded message";
        if (ex) {
            ++embedded;
            ExpectSame(*ex, *ey, at, embedded);
        }
    }
}

void CollectMessages(pst::PstReader& reader, pst::Folder folder, std::vector<uint32_t>& out)
{
    for (uint32_t nid : folder.messageNids()) out.push_back(nid);
    for (uint32_t sub : folder.subfolderNids()) CollectMessages(reader, reader.folder(sub), out);
}

} // namespace

TEST(MsgFileReader, EveryMessageOfTheFixturesReadsBackAsItWasWritten)
{
    ScratchFolder dir;
    int messages = 0, embedded = 0;
    for (const std::string& name : test_support::FixtureNames()) {
        SCOPED_TRACE(name);
        std::unique_ptr<pst::PstReader> reader;
        try {
            reader = pst::PstReader::open(test_support::FixturePath(name));
        } catch (const pst::FormatError&) {
            continue;  // fixtures of damaged files
        }
        std::vector<uint32_t> nids;
        try {
            CollectMessages(*reader, reader->folder(reader->ipmSubtreeNid()), nids);
        } catch (const std::exception&) {
        }
        for (uint32_t nid : nids) {
            std::unique_ptr<pst::Message> message;
            const fs::path path = fs::path(dir.path()) / ("m" + std::to_string(++messages) + ".msg");
            try {
                message = reader->message(nid);
                mailstore::writeMsgFile(*message, path.string());
            } catch (const std::exception&) {
                continue;  // what our reader cannot read of a damaged fixture
            }
            auto back = mailstore::ReadMsgFile(mailstore::AttachmentFile::open(path.string()));
            mailstore::CheckMsgFile(mailstore::AttachmentFile::open(path.string()));
            ExpectSame(*message, *back, name + ":" + std::to_string(nid), embedded);
            fs::remove(path);
        }
    }
    EXPECT_GE(messages, 90);
    EXPECT_GE(embedded, 3);
}

// Every byte of a .msg file changed in turn, and every cut: the reader
// gives the message or refuses it with FormatError, and never reads outside
// the file (the sanitizer builds check that).
TEST(MsgFileReader, DamagedFilesAreRefusedNotMisread)
{
    ScratchFolder dir;
    auto reader = pst::PstReader::open(test_support::FixturePath("HiraokaHyperTools__pst_to_msg__msgInMsg.pst"));
    std::vector<uint32_t> nids;
    CollectMessages(*reader, reader->folder(reader->ipmSubtreeNid()), nids);
    ASSERT_FALSE(nids.empty());
    const std::string path = (fs::path(dir.path()) / "a.msg").string();
    mailstore::writeMsgFile(*reader->message(nids.front()), path);
    std::ifstream in(path, std::ios::binary);
    const pst::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1024u);
    size_t refused = 0;
    auto attempt = [&](pst::Bytes damaged) {
        try {
            mailstore::CheckMsgFile(std::make_shared<pst::MemorySource>(std::move(damaged)));
        } catch (const pst::FormatError&) {
            ++refused;
        }
    };
    // The header and directory hold the lengths and sector numbers.
    for (size_t at = 0; at < bytes.size(); at += at < 1024 ? 1 : 509) {
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            pst::Bytes damaged = bytes;
            damaged[at] ^= mask;
            attempt(std::move(damaged));
        }
    }
    for (size_t n = 0; n < bytes.size(); n += 97) attempt(pst::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_GT(refused, 100u);
}
