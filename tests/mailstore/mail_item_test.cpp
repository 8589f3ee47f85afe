// Items and attachments over the PST library: names, flags, saving to files,
// and the copy that leaves out and adds attachments.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mailstore/store_session.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/property_access.h"
#include "tests/engine/test_mailbox.h"
#include "tests/pst/check/pst_patcher.h"
#include "tests/support/fixtures.h"

using testmail::Attachment;
using testmail::Folder;
using testmail::Message;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::unique_ptr<mailstore::MailItem> firstItem(mailstore::StoreSession& session)
{
    auto root = session.RootFolder();
    for (int32_t i = 1; i <= root->SubfolderCount(); ++i) {
        auto f = root->Subfolder(i);
        if (f->FolderName() == "Inbox") return f->Item(1);
    }
    return nullptr;
}

} // namespace

TEST(MailItem, AttachmentsSaveTheirContentAndCopiesChangeOnlyTheCopy)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "src.pst";
    const std::string big(300000, 'x');
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note",
                                            {Message{"with files", "<id@x>",
                                                     {Attachment{"a.txt", "alpha", false, false},
                                                      Attachment{"hidden.png", "png", true, false},
                                                      Attachment{"Forwarded", "", false, true},
                                                      Attachment{"big.bin", big, false, false}}}},
                                            {}}});
    mailstore::StoreSession session(mailstore::StoreSession::Role::Source);
    std::string error;
    ASSERT_TRUE(session.OpenStore(src, error)) << error;
    auto item = firstItem(session);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->ItemField(0x1035001F).value_or(""), "<id@x>");
    EXPECT_FALSE(item->ItemField(0x1035001E).has_value());

    mailstore::ItemCopy copy([](pst::MessageSource&) {});
    item->ItemCopyTo(copy);
    auto& list = copy.ItemAttachments();
    ASSERT_EQ(list.AttachmentsCount(), 4);
    auto a = list.AttachmentsItem(1);
    EXPECT_EQ(a->AttachmentDisplayName(), "a.txt");
    EXPECT_FALSE(a->AttachmentSkipFlag());
    EXPECT_TRUE(list.AttachmentsItem(2)->AttachmentSkipFlag());
    a->AttachmentSaveToFile(dir / "a.txt");
    EXPECT_EQ(readFile(dir / "a.txt"), "alpha");
    list.AttachmentsItem(4)->AttachmentSaveToFile(dir / "big.bin");
    EXPECT_EQ(readFile(dir / "big.bin"), big);
    auto embedded = list.AttachmentsItem(3);
    EXPECT_EQ(embedded->SaveFileName("Forwarded"), "Forwarded.msg");
    EXPECT_EQ(embedded->SaveFileName("old.MSG"), "old.MSG");
    embedded->AttachmentSaveToFile(dir / "Forwarded.msg");
    EXPECT_EQ(readFile(dir / "Forwarded.msg").substr(0, 4), "\xD0\xCF\x11\xE0");

    // Remove the first; later ones move down. Add a file after all others.
    list.AttachmentsRemove(1);
    EXPECT_EQ(list.AttachmentsItem(1)->AttachmentDisplayName(), "hidden.png");
    { std::ofstream(dir / "note.txt") << "note"; }
    list.AttachmentsAdd(mailstore::AttachmentFile::open(dir / "note.txt"), 1, 0, "a.txt", "a.txt.txt");
    ASSERT_EQ(copy.attachmentCount(), 4u);
    auto added = copy.attachment(3)->properties();
    EXPECT_EQ(pst::stringValue(added, 0x3001).value_or(""), "a.txt");
    EXPECT_EQ(pst::stringValue(added, 0x3707).value_or(""), "a.txt.txt");
    EXPECT_EQ(pst::stringValue(added, 0x3703).value_or(""), ".txt");
    EXPECT_EQ(pst::stringValue(added, 0x370E).value_or(""), "text/plain");
    EXPECT_EQ(pst::int32Value(added, 0x370B).value_or(99), 0u);
    const pst::Property* data = pst::findProperty(added, 0x37010102);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(pst::propertyBytes(*data), (pst::Bytes{'n', 'o', 't', 'e'}));
    EXPECT_THROW(list.AttachmentsRemove(9), std::out_of_range);
    // The source item still has all four.
    EXPECT_EQ(item->message().attachmentCount(), 4u);
}

TEST(MailItem, DisplayNameFallsBackToTheFileNames)
{
    testmail::ScratchDir dir;
    // An attachment with only a long file name, written by hand.
    class OnlyFileName : public pst::MessageSource {
    public:
        pst::PropertyList properties() override { return {pst::stringProperty(0x0037001F, "s")}; }
        std::vector<pst::PropertyList> recipients() override { return {}; }
        size_t attachmentCount() override { return 2; }
        std::unique_ptr<pst::AttachmentSource> attachment(size_t i) override
        {
            struct A : pst::AttachmentSource {
                pst::PropertyList p;
                pst::PropertyList properties() override { return p; }
                std::unique_ptr<pst::MessageSource> embeddedMessage() override { return nullptr; }
            };
            auto a = std::make_unique<A>();
            a->p.push_back(pst::int32Property(0x37050003, i == 0 ? 1 : 2));
            a->p.push_back(pst::stringProperty(i == 0 ? 0x3704001F : 0x3707001F, i == 0 ? "SHORT.TXT" : "linked.doc"));
            return a;
        }
    };
    {
        auto w = pst::PstWriter::create(dir / "f.pst");
        OnlyFileName m;
        w->addMessage(w->createFolder(w->ipmSubtreeNid(), "Inbox", "IPF.Note"), m);
        w->finish();
    }
    mailstore::StoreSession session(mailstore::StoreSession::Role::Source);
    std::string error;
    ASSERT_TRUE(session.OpenStore(dir / "f.pst", error)) << error;
    auto item = firstItem(session);
    mailstore::ItemCopy copy([](pst::MessageSource&) {});
    item->ItemCopyTo(copy);
    EXPECT_EQ(copy.ItemAttachments().AttachmentsItem(1)->AttachmentDisplayName(), "SHORT.TXT");
    auto linked = copy.ItemAttachments().AttachmentsItem(2);
    EXPECT_EQ(linked->AttachmentDisplayName(), "linked.doc");
    // A linked attachment has no content here: saving fails and leaves no file.
    EXPECT_THROW(linked->AttachmentSaveToFile(dir / "linked.doc"), std::exception);
    EXPECT_FALSE(std::filesystem::exists(dir / "linked.doc"));
}

namespace {

// The first item below `folder` with an embedded message among its
// attachments, and that attachment's 1-based index in the item's copy.
std::unique_ptr<mailstore::MailItem> itemWithEmbeddedMessage(mailstore::MailFolder& folder, int32_t& index)
{
    for (int32_t i = 1; i <= folder.ItemCount(); ++i) {
        auto item = folder.Item(i);
        for (size_t a = 0; a < item->message().attachmentCount(); ++a)
            if (item->message().openAttachment(a)->method() == pst::AttachMethod::EmbeddedMessage) {
                index = static_cast<int32_t>(a) + 1;
                return item;
            }
    }
    for (int32_t i = 1; i <= folder.SubfolderCount(); ++i)
        if (auto item = itemWithEmbeddedMessage(*folder.Subfolder(i), index)) return item;
    return nullptr;
}

// The middle 32 bytes of the largest value of the message (its body, most
// likely), to find the block that holds it.
pst::Bytes sliceOfLargestValue(pst::Message& message)
{
    pst::Bytes largest;
    for (const pst::Property& p : message.properties()) {
        pst::Bytes value = p.stream ? pst::readAll(*p.stream) : p.value;
        if (value.size() > largest.size()) largest = std::move(value);
    }
    if (largest.size() < 64) return {};
    return pst::Bytes(largest.begin() + static_cast<long>(largest.size() / 2),
                      largest.begin() + static_cast<long>(largest.size() / 2 + 32));
}

} // namespace

// An embedded message is read as it is written to its .msg file. Damage
// inside it is a SourceReadError (the copy then puts a note in its place),
// a failed write is not, and neither leaves a file behind. The same holds
// for the .msg file made on another thread through the file's second reader,
// which writes the same bytes.
TEST(MailItem, DamagedEmbeddedMessageIsToldFromAFailedWrite)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "box.pst";
    std::filesystem::copy_file(test_support::FixturePath("HiraokaHyperTools__pst_to_msg__msgInMsg.pst"), src);
    const std::string out = dir / "out";
    std::filesystem::create_directories(out);

    // elsewhere: the function AttachmentSaveElsewhere gives, called on a
    // thread of its own once the source is closed.
    auto saveEmbedded = [&](const std::string& pst, bool elsewhere) {
        std::function<void(mailstore::ContentSink&)> make;
        {
            mailstore::StoreSession session(mailstore::StoreSession::Role::Source);
            std::string error;
            if (!session.OpenStore(pst, error)) throw std::runtime_error(error);
            int32_t index = 0;
            auto item = itemWithEmbeddedMessage(*session.RootFolder(), index);
            if (!item) throw std::runtime_error("no embedded message");
            mailstore::ItemCopy copy([](pst::MessageSource&) {});
            item->ItemCopyTo(copy);
            auto attachment = copy.ItemAttachments().AttachmentsItem(index);
            if (!elsewhere) {
                attachment->AttachmentSaveToFile(out + "/embedded.msg");
                return;
            }
            make = attachment->AttachmentSaveElsewhere();
            if (!make) throw std::logic_error("no function to save it elsewhere");
        }
        mailstore::WriteNewFileAt(out + "/embedded.msg", [&](mailstore::NewFile& file) {
            std::exception_ptr thrown;
            std::thread([&] {
                try {
                    make(file);
                } catch (...) {
                    thrown = std::current_exception();
                }
            }).join();
            if (thrown) std::rethrow_exception(thrown);
        });
    };

    std::string saved[2];
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "elsewhere" : "in line");
        // A write that fails: the file may grow to 1 KiB only.
        {
            struct rlimit old {};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = old;
            small.rlim_cur = 1024;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            bool sourceError = false, otherError = false;
            try {
                saveEmbedded(src, elsewhere);
            } catch (const pst::SourceReadError&) {
                sourceError = true;
            } catch (const std::exception& e) {
                otherError = std::string(e.what()).find("embedded.msg") != std::string::npos;
            }
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
            EXPECT_FALSE(sourceError);
            EXPECT_TRUE(otherError);
            EXPECT_TRUE(std::filesystem::is_empty(out));
        }

        // The same, undamaged and unlimited, is saved.
        ASSERT_NO_THROW(saveEmbedded(src, elsewhere));
        saved[elsewhere] = readFile(out + "/embedded.msg");
        EXPECT_EQ(saved[elsewhere].substr(0, 4), "\xD0\xCF\x11\xE0");
        std::filesystem::remove(out + "/embedded.msg");
    }
    EXPECT_EQ(saved[0], saved[1]);

    // One block of the embedded message damaged (its CRC kept, so that the
    // reader finds it only when it reads that block).
    {
        pst::Bytes slice;
        {
            mailstore::StoreSession session(mailstore::StoreSession::Role::Source);
            std::string error;
            ASSERT_TRUE(session.OpenStore(src, error)) << error;
            int32_t index = 0;
            auto item = itemWithEmbeddedMessage(*session.RootFolder(), index);
            ASSERT_TRUE(item);
            auto embedded = item->message().openAttachment(static_cast<size_t>(index - 1))->openEmbeddedMessage();
            ASSERT_TRUE(embedded);
            slice = sliceOfLargestValue(*embedded);
        }
        ASSERT_FALSE(slice.empty());
        pst_check_test::PstPatcher patcher(src);
        ASSERT_TRUE(patcher.damageBlockHolding(slice));
        patcher.save(src);
    }
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "elsewhere" : "in line");
        EXPECT_THROW(saveEmbedded(src, elsewhere), pst::SourceReadError);
        EXPECT_TRUE(std::filesystem::is_empty(out));
    }
}
