#include "cli/store_inspection.h"

#include <cstdio>
#include <exception>
#include <set>

#include "engine/file_digest.h"
#include "mailstore/store_session.h"

namespace cli {
namespace {

// Deeper folder trees are reported as a problem rather than followed, at
// the depth where a run leaves them out.
constexpr size_t kMaxFolderDepth = mailstore::kMaxFolderDepth;

std::string pathText(const std::vector<std::string>& path)
{
    std::string out;
    for (const auto& p : path) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string nidText(uint32_t nid)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", nid);
    return buf;
}

std::string sha256Of(pst::ByteSource& data, uint64_t size)
{
    engine::Sha256Digest digest;
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t off = 0;
    while (off < size) {
        const size_t n = data.read(off, buf);
        if (n == 0) throw pst::FormatError("attachment data ended after " + std::to_string(off) + " bytes");
        digest.update(buf.data(), n);
        off += n;
    }
    return digest.hexDigest();
}

class StoreWalk {
public:
    StoreWalk(pst::PstReader& reader, bool withMessages, InspectSink& sink)
        : reader_(reader), withMessages_(withMessages), sink_(sink)
    {
    }

    void run();

private:
    void problem(const std::string& where, const std::string& what) { problems_.push_back({where, what}); }
    std::optional<MessageReport> readMessage(pst::Message& msg, const std::string& where);
    void readAttachment(pst::Attachment& att, AttachmentReport& out, const std::string& where);
    // The messages of one folder: counts always, reports when asked for.
    std::vector<MessageReport> readMessages(pst::Folder& folder, const std::string& where, FolderCounts& counts);
    void walk(uint32_t nid, std::vector<std::string>& path, std::set<uint32_t>& seen);
    void readFolder(uint32_t nid, const std::string& parentWhere, std::vector<std::string>& path);

    pst::PstReader& reader_;
    const bool withMessages_;
    InspectSink& sink_;
    std::vector<InspectProblem> problems_;
    InspectTotals totals_;
};

std::optional<MessageReport> StoreWalk::readMessage(pst::Message& msg, const std::string& where)
{
    MessageReport r;
    try {
        r.subject = msg.subject();
        r.messageClass = msg.messageClass();
        r.messageId = msg.internetMessageId();
        r.size = msg.messageSize();
    } catch (const std::exception& e) {
        problem(where, e.what());
        return std::nullopt;
    }
    try {
        r.recipients = msg.recipients().size();
    } catch (const std::exception& e) {
        problem(where + ", recipients", e.what());
    }
    size_t count = 0;
    try {
        count = msg.attachmentCount();
    } catch (const std::exception& e) {
        problem(where + ", attachments", e.what());
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string attWhere = where + ", attachment " + std::to_string(i + 1);
        try {
            auto att = msg.openAttachment(i);
            AttachmentReport a;
            readAttachment(*att, a, attWhere);
            r.attachments.push_back(std::move(a));
        } catch (const std::exception& e) {
            problem(attWhere, e.what());
        }
    }
    return r;
}

void StoreWalk::readAttachment(pst::Attachment& att, AttachmentReport& a, const std::string& where)
{
    a.displayName = att.displayName();
    a.longFilename = att.longFilename();
    a.method = att.method();
    a.hidden = att.hidden();
    if (a.method == pst::AttachMethod::EmbeddedMessage) {
        auto inner = att.openEmbeddedMessage();
        if (auto m = readMessage(*inner, where + ", embedded message")) {
            a.size = m->size.value_or(0);
            a.message = std::make_unique<MessageReport>(std::move(*m));
        }
        return;
    }
    auto data = att.data();
    if (!data) {
        if (withMessages_) a.sha256 = engine::Sha256Digest().hexDigest();  // no data: the digest of nothing
        return;
    }
    a.size = data->size();
    if (withMessages_) a.sha256 = sha256Of(*data, a.size);
}

std::vector<MessageReport> StoreWalk::readMessages(pst::Folder& folder, const std::string& where, FolderCounts& counts)
{
    std::vector<MessageReport> out;
    std::vector<uint32_t> nids;
    try {
        nids = folder.messageNids();
    } catch (const std::exception& e) {
        problem(where + ", contents table", e.what());
        return out;
    }
    for (uint32_t nid : nids) {
        const std::string msgWhere = where + ", message " + nidText(nid);
        try {
            auto msg = reader_.message(nid);
            auto report = readMessage(*msg, msgWhere);
            if (!report) continue;
            counts.attachments += report->attachments.size();
            for (const auto& a : report->attachments) counts.attachmentBytes += a.size;
            if (withMessages_) out.push_back(std::move(*report));
        } catch (const std::exception& e) {
            problem(msgWhere, e.what());
        }
    }
    return out;
}

// Reads one folder into a report for the sink; path gets the folder's name.
void StoreWalk::readFolder(uint32_t nid, const std::string& parentWhere, std::vector<std::string>& path)
{
    FolderReport report;
    std::string name = "#" + nidText(nid);
    std::optional<pst::Folder> folder;
    try {
        folder = reader_.folder(nid);
        pst::PropertyList props = folder->properties();
        name = pst::stringValue(props, 0x3001).value_or("");
        report.containerClass = pst::stringValue(props, 0x3613);
    } catch (const std::exception& e) {
        problem(parentWhere + ", folder " + nidText(nid), e.what());
    }
    path.push_back(name);
    const std::string where = "folder " + pathText(path);
    if (folder) {
        try {
            report.counts.items = folder->itemCount();
        } catch (const std::exception& e) {
            problem(where + ", contents table", e.what());
        }
        report.messages = readMessages(*folder, where, report.counts);
    }
    totals_.folders++;
    totals_.items += report.counts.items;
    totals_.attachments += report.counts.attachments;
    totals_.attachmentBytes += report.counts.attachmentBytes;
    report.path = path;
    sink_.folder(report);
}

void StoreWalk::walk(uint32_t nid, std::vector<std::string>& path, std::set<uint32_t>& seen)
{
    std::vector<uint32_t> children;
    const std::string where = path.empty() ? "IPM subtree" : "folder " + pathText(path);
    try {
        children = reader_.folder(nid).subfolderNids();
    } catch (const std::exception& e) {
        problem(where + ", hierarchy table", e.what());
    }
    for (uint32_t child : children) {
        if (!seen.insert(child).second) {
            problem(where, "folder " + nidText(child) + " appears twice in the folder tree");
            continue;
        }
        readFolder(child, where, path);
        if (path.size() < kMaxFolderDepth) walk(child, path, seen);
        else problem("folder " + pathText(path), "folders nested too deeply");
        path.pop_back();
    }
}

void StoreWalk::run()
{
    StoreOverview store;
    store.format = reader_.format();
    store.crypt = reader_.crypt();
    try {
        store.displayName = reader_.displayName();
    } catch (const std::exception& e) {
        problem("message store", e.what());
    }
    const uint32_t top = reader_.ipmSubtreeNid();
    try {
        auto folder = reader_.folder(top);
        store.root.items = folder.itemCount();
        store.rootMessages = readMessages(folder, "IPM subtree", store.root);
    } catch (const std::exception& e) {
        problem("IPM subtree", e.what());
    }
    totals_.items += store.root.items;
    totals_.attachments += store.root.attachments;
    totals_.attachmentBytes += store.root.attachmentBytes;
    sink_.overview(store);

    std::set<uint32_t> seen{top};
    std::vector<std::string> path;
    walk(top, path, seen);
    sink_.finish(totals_, problems_);
}

} // namespace

void InspectStore(pst::PstReader& reader, bool withMessages, InspectSink& sink)
{
    StoreWalk(reader, withMessages, sink).run();
}

} // namespace cli
