#pragma once
// Small mailboxes written with the PST writer for the run's tests: folders,
// items with message ids, and attachments (by value, hidden, embedded).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "pst/messaging/message_source.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/pst_writer.h"
#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace testmail {

struct Attachment {
    std::string name;           // display and long file name
    std::string content;        // by-value bytes
    bool hidden = false;        // PR_ATTACHMENT_HIDDEN
    bool embedded = false;      // an embedded message (subject = name) instead of bytes
    bool linked = false;        // a link to a file (by reference), no bytes
};

struct Message {
    std::string subject;
    std::string messageId;      // PR_INTERNET_MESSAGE_ID; empty: none
    std::vector<Attachment> attachments;
    uint64_t deliveryTime = 0;  // PR_MESSAGE_DELIVERY_TIME as a FILETIME; 0: none
    std::string body{};         // PR_BODY; empty: "Body of " and the subject
};

struct Folder {
    std::string name;
    std::string folderClass = "IPF.Note";
    std::vector<Message> messages;
    std::vector<Folder> children;
};


class MessageSource;

class AttachmentSource : public pst::AttachmentSource {
public:
    explicit AttachmentSource(const Attachment& a) : a_(a) {}
    pst::PropertyList properties() override
    {
        pst::PropertyList props;
        props.push_back(pst::int32Property(0x37050003, a_.embedded ? 5 : a_.linked ? 2 : 1));
        props.push_back(pst::stringProperty(0x3001001F, a_.name));
        if (a_.linked) {
            props.push_back(pst::stringProperty(0x370D001F, "/srv/share/" + a_.name));  // PR_ATTACH_LONG_PATHNAME
        } else if (!a_.embedded) {
            props.push_back(pst::stringProperty(0x3707001F, a_.name));
            pst::Property data;
            data.tag = 0x37010102;
            data.value.assign(a_.content.begin(), a_.content.end());
            props.push_back(std::move(data));
        }
        props.push_back(pst::int32Property(0x370B0003, 0xFFFFFFFF));
        if (a_.hidden) props.push_back(pst::boolProperty(0x7FFE000B, true));
        return props;
    }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override;

private:
    Attachment a_;
};

class MessageSource : public pst::MessageSource {
public:
    explicit MessageSource(const Message& m) : m_(m) {}
    pst::PropertyList properties() override
    {
        pst::PropertyList props;
        props.push_back(pst::stringProperty(0x001A001F, "IPM.Note"));
        props.push_back(pst::stringProperty(0x0037001F, m_.subject));
        props.push_back(pst::stringProperty(0x1000001F, m_.body.empty() ? "Body of " + m_.subject : m_.body));
        if (!m_.messageId.empty()) props.push_back(pst::stringProperty(0x1035001F, m_.messageId));
        props.push_back(pst::int32Property(0x0E070003, 1));
        if (m_.deliveryTime) {
            pst::Property t;
            t.tag = 0x0E060040;
            pst::appendU64(t.value, m_.deliveryTime);
            props.push_back(std::move(t));
        }
        return props;
    }
    std::vector<pst::PropertyList> recipients() override
    {
        pst::PropertyList r;
        r.push_back(pst::int32Property(0x0C150003, 1));
        r.push_back(pst::stringProperty(0x3001001F, "Ann Example"));
        r.push_back(pst::stringProperty(0x3003001F, "ann@example.org"));
        r.push_back(pst::stringProperty(0x3002001F, "SMTP"));
        return {r};
    }
    size_t attachmentCount() override { return m_.attachments.size(); }
    std::unique_ptr<pst::AttachmentSource> attachment(size_t i) override
    {
        return std::make_unique<AttachmentSource>(m_.attachments.at(i));
    }

private:
    Message m_;
};

inline std::unique_ptr<pst::MessageSource> AttachmentSource::embeddedMessage()
{
    if (!a_.embedded) return nullptr;
    return std::make_unique<MessageSource>(Message{a_.name, "", {}});
}

inline void writeFolder(pst::PstWriter& w, uint32_t nid, const Folder& f)
{
    for (const auto& m : f.messages) {
        MessageSource src(m);
        w.addMessage(nid, src);
    }
    for (const auto& c : f.children) writeFolder(w, w.createFolder(nid, c.name, c.folderClass), c);
}

// Makes folderNid the store's Junk E-mail, as Outlook names it: the fifth
// entry id of the root folder's PidTagAdditionalRenEntryIds.
inline void designateJunkEmail(pst::PstWriter& w, uint32_t folderNid)
{
    pst::Bytes entryId(4, 0);
    entryId.insert(entryId.end(), w.recordKey().begin(), w.recordKey().end());
    pst::appendU32(entryId, folderNid);
    pst::Property ids;
    ids.tag = 0x36D81102;
    const uint32_t count = 5, start = 4 + 4 * count;
    pst::appendU32(ids.value, count);
    for (uint32_t i = 0; i < count; ++i) pst::appendU32(ids.value, start);  // four empty ones, then Junk E-mail
    ids.value.insert(ids.value.end(), entryId.begin(), entryId.end());
    w.setFolderProperties(w.rootFolderNid(), {ids});
}

// Writes a mailbox: rootMessages directly in the IPM subtree, then the
// top-level folders. A top-level folder named "Deleted Items" fills the
// store's own Deleted Items folder.
inline void writeMailbox(const std::string& path, const std::vector<Message>& rootMessages,
                         const std::vector<Folder>& topLevel)
{
    auto w = pst::PstWriter::create(path);
    for (const auto& m : rootMessages) {
        MessageSource src(m);
        w->addMessage(w->ipmSubtreeNid(), src);
    }
    for (const auto& f : topLevel) {
        if (f.name == "Deleted Items") writeFolder(*w, w->deletedItemsNid(), f);
        else writeFolder(*w, w->createFolder(w->ipmSubtreeNid(), f.name, f.folderClass), f);
    }
    w->finish();
}

// A fresh folder below the system's temporary folder, removed at the end.
using ScratchDir = test_support::ScratchFolder;

// Runs a shell command line; gives its standard output and exit status (its
// standard error goes to the test's).
inline std::string runShell(const std::string& command, int* status = nullptr)
{
    const test_support::ProcessResult r = test_support::RunShell(command);
    std::cerr << r.err;
    if (status) *status = r.exitCode;
    return r.out;
}

inline std::string sha256File(const std::string& path)
{
    const std::string out = test_support::Run({"sha256sum", path}).out;
    return out.substr(0, out.find(' '));
}

} // namespace testmail
