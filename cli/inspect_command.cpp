// pellicor-cli inspect FILE.pst [--items] [--json] [--codepage N]
// Reports what the PST library reads in a file: format, encryption, store
// name, the folder tree below the IPM subtree with items, attachments and
// attachment bytes per folder, and totals. Damaged folders, items and
// attachments are listed as errors; the rest of the file is still reported.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "pst/messaging/pst_reader.h"

namespace cli {
namespace {

// ---- SHA-256 (FIPS 180-4), for attachment digests ----

class Sha256 {
public:
    void update(const uint8_t* data, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            block_[used_++] = data[i];
            if (used_ == 64) {
                compress();
                used_ = 0;
            }
        }
        length_ += n;
    }
    std::string hexDigest()
    {
        uint64_t bits = length_ * 8;
        uint8_t pad = 0x80;
        update(&pad, 1);
        uint8_t zero = 0;
        while (used_ != 56) update(&zero, 1);
        for (int i = 7; i >= 0; --i) {
            uint8_t b = static_cast<uint8_t>(bits >> (8 * i));
            update(&b, 1);
        }
        std::string out;
        char buf[9];
        for (uint32_t v : h_) {
            std::snprintf(buf, sizeof buf, "%08x", v);
            out += buf;
        }
        return out;
    }

private:
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void compress()
    {
        static constexpr uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t{block_[4 * i]} << 24) | (uint32_t{block_[4 * i + 1]} << 16) |
                   (uint32_t{block_[4 * i + 2]} << 8) | block_[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d; h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
    }
    std::array<uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> block_{};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

// ---- JSON output ----

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));  // UTF-8 passes through
            }
        }
    }
    return out + "\"";
}

std::string jsonOptional(const std::optional<std::string>& s) { return s ? jsonString(*s) : "null"; }

// ---- What is read ----

struct AttachmentReport;

struct MessageReport {
    std::string subject, messageClass;
    std::optional<std::string> messageId;
    size_t recipients = 0;
    std::optional<uint32_t> size;
    std::vector<AttachmentReport> attachments;
};

struct AttachmentReport {
    std::string displayName, longFilename;
    uint32_t method = 0;
    bool hidden = false;
    uint64_t size = 0;
    std::optional<std::string> sha256;
    std::unique_ptr<MessageReport> message;
};

struct Totals {
    uint64_t folders = 0, items = 0, attachments = 0, attachmentBytes = 0;
};

class Inspector {
public:
    Inspector(pst::PstReader& reader, bool items, bool json) : reader_(reader), items_(items), json_(json) {}
    int run(const std::string& path);

private:
    void error(const std::string& where, const std::string& what) { errors_.push_back({where, what}); }
    std::optional<MessageReport> readMessage(pst::Message& msg, const std::string& where);
    void readAttachment(pst::Attachment& att, AttachmentReport& out, const std::string& where, int depth);
    // The messages of one folder: counts always, reports with --items.
    std::vector<MessageReport> readMessages(pst::Folder& folder, const std::string& where, uint64_t& attachments,
                                            uint64_t& bytes);
    void walk(uint32_t nid, std::vector<std::string>& path, std::set<uint32_t>& seen, bool& firstFolder);

    void writeMessageJson(const MessageReport& m, int indent);
    void writeMessageText(const MessageReport& m, int indent);

    pst::PstReader& reader_;
    bool items_, json_;
    std::vector<std::pair<std::string, std::string>> errors_;
    Totals totals_;
};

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

std::optional<MessageReport> Inspector::readMessage(pst::Message& msg, const std::string& where)
{
    MessageReport r;
    try {
        r.subject = msg.subject();
        r.messageClass = msg.messageClass();
        r.messageId = msg.internetMessageId();
        r.size = msg.messageSize();
    } catch (const std::exception& e) {
        error(where, e.what());
        return std::nullopt;
    }
    try {
        r.recipients = msg.recipients().size();
    } catch (const std::exception& e) {
        error(where + ", recipients", e.what());
    }
    size_t count = 0;
    try {
        count = msg.attachmentCount();
    } catch (const std::exception& e) {
        error(where + ", attachments", e.what());
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string attWhere = where + ", attachment " + std::to_string(i + 1);
        try {
            auto att = msg.openAttachment(i);
            AttachmentReport a;
            readAttachment(*att, a, attWhere, msg.depth());
            r.attachments.push_back(std::move(a));
        } catch (const std::exception& e) {
            error(attWhere, e.what());
        }
    }
    return r;
}

void Inspector::readAttachment(pst::Attachment& att, AttachmentReport& a, const std::string& where, int)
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
        if (items_) a.sha256 = Sha256().hexDigest();  // no data: the digest of nothing
        return;
    }
    a.size = data->size();
    if (!items_) return;
    Sha256 sha;
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t off = 0;
    while (off < a.size) {
        size_t n = data->read(off, buf);
        if (n == 0) throw pst::FormatError("attachment data ended after " + std::to_string(off) + " bytes");
        sha.update(buf.data(), n);
        off += n;
    }
    a.sha256 = sha.hexDigest();
}

std::vector<MessageReport> Inspector::readMessages(pst::Folder& folder, const std::string& where,
                                                   uint64_t& attachments, uint64_t& bytes)
{
    std::vector<MessageReport> out;
    std::vector<uint32_t> nids;
    try {
        nids = folder.messageNids();
    } catch (const std::exception& e) {
        error(where + ", contents table", e.what());
        return out;
    }
    for (uint32_t nid : nids) {
        const std::string msgWhere = where + ", message " + nidText(nid);
        try {
            auto msg = reader_.message(nid);
            auto report = readMessage(*msg, msgWhere);
            if (!report) continue;
            attachments += report->attachments.size();
            for (const auto& a : report->attachments) bytes += a.size;
            if (items_) out.push_back(std::move(*report));
        } catch (const std::exception& e) {
            error(msgWhere, e.what());
        }
    }
    return out;
}

void Inspector::writeMessageJson(const MessageReport& m, int indent)
{
    std::string pad(indent, ' ');
    std::printf("{\"subject\": %s, \"message_class\": %s, \"message_id\": %s, \"recipients\": %zu, \"size\": %s, \"attachments\": [",
                jsonString(m.subject).c_str(), jsonString(m.messageClass).c_str(), jsonOptional(m.messageId).c_str(),
                m.recipients, m.size ? std::to_string(*m.size).c_str() : "null");
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        const auto& a = m.attachments[i];
        std::printf("%s\n%s  {\"display_name\": %s, \"long_filename\": %s, \"method\": %u, \"hidden\": %s, \"size\": %llu, \"sha256\": %s",
                    i ? "," : "", pad.c_str(), jsonString(a.displayName).c_str(), jsonString(a.longFilename).c_str(), a.method,
                    a.hidden ? "true" : "false", static_cast<unsigned long long>(a.size), jsonOptional(a.sha256).c_str());
        if (a.message) {
            std::printf(", \"message\": ");
            writeMessageJson(*a.message, indent + 4);
        }
        std::printf("}");
    }
    std::printf("%s]}", m.attachments.empty() ? "" : ("\n" + pad).c_str());
}

std::string humanBytes(uint64_t n)
{
    char buf[32];
    if (n < 1024) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
    else if (n < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", n / 1024.0);
    else if (n < 1024ull * 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f MiB", n / 1048576.0);
    else std::snprintf(buf, sizeof buf, "%.2f GiB", n / 1073741824.0);
    return buf;
}

void Inspector::writeMessageText(const MessageReport& m, int indent)
{
    std::string pad(indent, ' ');
    std::printf("%s- %s [%s]%s, %zu recipients, %zu attachments\n", pad.c_str(), m.subject.c_str(), m.messageClass.c_str(),
                m.size ? (", " + humanBytes(*m.size)).c_str() : "", m.recipients, m.attachments.size());
    for (const auto& a : m.attachments) {
        const std::string& name = a.longFilename.empty() ? a.displayName : a.longFilename;
        std::printf("%s    * %s (method %u%s), %s\n", pad.c_str(), name.c_str(), a.method, a.hidden ? ", hidden" : "",
                    humanBytes(a.size).c_str());
        if (a.message) writeMessageText(*a.message, indent + 6);
    }
}

void Inspector::walk(uint32_t nid, std::vector<std::string>& path, std::set<uint32_t>& seen, bool& firstFolder)
{
    std::vector<uint32_t> children;
    std::string where = path.empty() ? "IPM subtree" : "folder " + pathText(path);
    try {
        children = reader_.folder(nid).subfolderNids();
    } catch (const std::exception& e) {
        error(where + ", hierarchy table", e.what());
    }
    for (uint32_t child : children) {
        if (!seen.insert(child).second) {
            error(where, "folder " + nidText(child) + " appears twice in the folder tree");
            continue;
        }
        std::string name = "#" + nidText(child);
        std::optional<std::string> containerClass;
        uint32_t itemCount = 0;
        std::optional<pst::Folder> folder;
        try {
            folder = reader_.folder(child);
            pst::PropertyList props = folder->properties();
            name = pst::stringValue(props, 0x3001).value_or("");
            containerClass = pst::stringValue(props, 0x3613);
        } catch (const std::exception& e) {
            error(where + ", folder " + nidText(child), e.what());
        }
        path.push_back(name);
        const std::string folderWhere = "folder " + pathText(path);
        uint64_t attachments = 0, bytes = 0;
        std::vector<MessageReport> messages;
        if (folder) {
            try {
                itemCount = folder->itemCount();
            } catch (const std::exception& e) {
                error(folderWhere + ", contents table", e.what());
            }
            messages = readMessages(*folder, folderWhere, attachments, bytes);
        }
        totals_.folders++;
        totals_.items += itemCount;
        totals_.attachments += attachments;
        totals_.attachmentBytes += bytes;
        if (json_) {
            std::printf("%s\n  {\"path\": [", firstFolder ? "" : ",");
            for (size_t i = 0; i < path.size(); ++i) std::printf("%s%s", i ? ", " : "", jsonString(path[i]).c_str());
            std::printf("], \"container_class\": %s, \"items\": %u, \"attachments\": %llu, \"attachment_bytes\": %llu",
                        jsonOptional(containerClass).c_str(), itemCount, static_cast<unsigned long long>(attachments),
                        static_cast<unsigned long long>(bytes));
            if (items_) {
                std::printf(", \"messages\": [");
                for (size_t i = 0; i < messages.size(); ++i) {
                    std::printf("%s\n    ", i ? "," : "");
                    writeMessageJson(messages[i], 4);
                }
                std::printf("%s]", messages.empty() ? "" : "\n  ");
            }
            std::printf("}");
        } else {
            std::string indent(2 * path.size(), ' ');
            std::printf("%s%-*s %6u items %5llu attachments %12s\n", indent.c_str(), std::max(1, 44 - static_cast<int>(indent.size())),
                        name.c_str(), itemCount, static_cast<unsigned long long>(attachments), humanBytes(bytes).c_str());
            if (items_)
                for (const auto& m : messages) writeMessageText(m, static_cast<int>(indent.size()) + 2);
        }
        firstFolder = false;
        if (path.size() < 256) walk(child, path, seen, firstFolder);
        else error(folderWhere, "folders nested too deeply");
        path.pop_back();
    }
}

const char* formatName(pst::Format f, bool json)
{
    switch (f) {
    case pst::Format::Ansi: return json ? "ansi" : "ANSI";
    case pst::Format::Unicode: return json ? "unicode" : "Unicode";
    case pst::Format::Unicode4k: return json ? "unicode-4k" : "Unicode (4 KiB pages)";
    }
    return "?";
}

const char* cryptName(pst::CryptMethod c)
{
    switch (c) {
    case pst::CryptMethod::None: return "none";
    case pst::CryptMethod::Permute: return "compressible";
    case pst::CryptMethod::Cyclic: return "high";
    }
    return "?";
}

int Inspector::run(const std::string& path)
{
    std::string displayName;
    try {
        displayName = reader_.displayName();
    } catch (const std::exception& e) {
        error("message store", e.what());
    }
    const uint32_t top = reader_.ipmSubtreeNid();
    uint32_t rootItems = 0;
    uint64_t rootAttachments = 0, rootBytes = 0;
    std::vector<MessageReport> rootMessages;
    try {
        auto folder = reader_.folder(top);
        rootItems = folder.itemCount();
        rootMessages = readMessages(folder, "IPM subtree", rootAttachments, rootBytes);
    } catch (const std::exception& e) {
        error("IPM subtree", e.what());
    }
    totals_.items += rootItems;
    totals_.attachments += rootAttachments;
    totals_.attachmentBytes += rootBytes;

    std::set<uint32_t> seen{top};
    std::vector<std::string> folderPath;
    bool first = true;
    if (json_) {
        std::printf("{\"format\": \"%s\", \"encryption\": \"%s\", \"display_name\": %s, \"root_items\": %u,\n",
                    formatName(reader_.format(), true), cryptName(reader_.crypt()), jsonString(displayName).c_str(), rootItems);
        if (items_) {
            std::printf(" \"root_messages\": [");
            for (size_t i = 0; i < rootMessages.size(); ++i) {
                std::printf("%s\n  ", i ? "," : "");
                writeMessageJson(rootMessages[i], 2);
            }
            std::printf("%s],\n", rootMessages.empty() ? "" : "\n ");
        }
        std::printf(" \"folders\": [");
        walk(top, folderPath, seen, first);
        std::printf("%s],\n \"errors\": [", first ? "" : "\n ");
        for (size_t i = 0; i < errors_.size(); ++i)
            std::printf("%s\n  {\"where\": %s, \"what\": %s}", i ? "," : "", jsonString(errors_[i].first).c_str(),
                        jsonString(errors_[i].second).c_str());
        std::printf("%s]}\n", errors_.empty() ? "" : "\n ");
        return 0;
    }

    std::printf("File:         %s\nFormat:       %s\nEncryption:   %s\nDisplay name: %s\n\n", path.c_str(),
                formatName(reader_.format(), false), cryptName(reader_.crypt()), displayName.c_str());
    std::printf("%-44s %6u items %5llu attachments %12s\n", "(top of the folder tree)", rootItems,
                static_cast<unsigned long long>(rootAttachments), humanBytes(rootBytes).c_str());
    if (items_)
        for (const auto& m : rootMessages) writeMessageText(m, 2);
    walk(top, folderPath, seen, first);
    std::printf("\nTotals: %llu folders, %llu items, %llu attachments, %s in attachments\n",
                static_cast<unsigned long long>(totals_.folders), static_cast<unsigned long long>(totals_.items),
                static_cast<unsigned long long>(totals_.attachments), humanBytes(totals_.attachmentBytes).c_str());
    if (!errors_.empty()) {
        std::printf("\n%zu errors:\n", errors_.size());
        for (const auto& [where, what] : errors_) std::printf("  %s: %s\n", where.c_str(), what.c_str());
    }
    return 0;
}

void usage(FILE* to)
{
    std::fprintf(to, "Usage: pellicor-cli inspect FILE.pst [--items] [--json] [--codepage N]\n"
                     "  --items        list every message and attachment (with SHA-256 of the data)\n"
                     "  --json         one JSON document on standard output\n"
                     "  --codepage N   code page of 8-bit strings whose objects name none (default 1252)\n"
                     "Exit status: 0 read (errors in single items are listed), 1 not readable as a PST, 2 usage.\n");
}

} // namespace

int inspectCommand(const Args& args)
{
    for (const auto& a : args)
        if (a == "--plan") return planCommand(args);
    bool items = false, json = false;
    std::optional<std::string> file;
    pst::ReadOptions opts;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--items") {
            items = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--codepage") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "pellicor-cli inspect: --codepage needs a number\n");
                return 2;
            }
            const std::string& v = args[++i];
            char* end = nullptr;
            long cp = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || cp <= 0 || cp > 65535) {
                std::fprintf(stderr, "pellicor-cli inspect: --codepage needs a number, not '%s'\n", v.c_str());
                return 2;
            }
            opts.defaultCodePage = static_cast<int>(cp);
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "pellicor-cli inspect: unknown option '%s'\n", a.c_str());
            usage(stderr);
            return 2;
        } else if (file) {
            std::fprintf(stderr, "pellicor-cli inspect: one file at a time\n");
            return 2;
        } else {
            file = a;
        }
    }
    if (!file) {
        usage(stderr);
        return 2;
    }
    std::unique_ptr<pst::PstReader> reader;
    try {
        reader = pst::PstReader::open(*file, opts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellicor-cli inspect: %s: %s\n", file->c_str(), e.what());
        return 1;
    }
    Inspector inspector(*reader, items, json);
    int rc = inspector.run(*file);
    std::fflush(stdout);
    return rc;
}

} // namespace cli
