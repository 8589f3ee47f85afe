// pellicor-cli sample NEW.pst: writes a deterministic synthetic mailbox that
// looks like a real one (nested folders, plain and HTML bodies, recipients,
// attachments of mixed kinds, embedded messages, duplicates, non-ASCII names).
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "pst/io/utf8.h"
#include "pst/messaging/message_source.h"
#include "pst/messaging/pst_writer.h"

namespace cli {
namespace {

using pst::Bytes;
using pst::Property;
using pst::PropertyList;

uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() { return mix(state_++ * 0x2545F4914F6CDD1Dull); }
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(next() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

const char* const kWords[] = {"the", "report", "meeting", "budget", "project", "schedule", "please", "review",
                               "attached", "draft", "customer", "quarterly", "results", "team", "update",
                               "deadline", "Grüße", "résumé", "proposal", "invoice", "agenda", "minutes",
                               "approved", "shipment", "contract", "summary", "会議", "資料", "отчёт", "план"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Attachment data made on demand from (seed, offset), so any size streams
// without being held in memory.
class GeneratedData : public pst::ByteSource {
public:
    enum class Kind { Text, Random };
    GeneratedData(Kind kind, uint64_t seed, uint64_t size, Bytes magic)
        : kind_(kind), seed_(seed), size_(size), magic_(std::move(magic)) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= size_) return 0;
        size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
        uint8_t chunk[64];
        uint64_t cached = ~0ull;
        for (size_t i = 0; i < n; ++i) {
            uint64_t pos = offset + i;
            if (pos < magic_.size()) {
                out[i] = magic_[pos];
                continue;
            }
            if (pos / 64 != cached) {
                cached = pos / 64;
                fill(cached, chunk);
            }
            out[i] = chunk[pos % 64];
        }
        return n;
    }

private:
    void fill(uint64_t index, uint8_t* chunk) const
    {
        uint64_t h = mix(seed_ ^ (index * 0x9E3779B97F4A7C15ull));
        if (kind_ == Kind::Random) {
            for (int i = 0; i < 8; ++i) {
                uint64_t v = mix(h + static_cast<uint64_t>(i));
                std::memcpy(chunk + 8 * i, &v, 8);
            }
            return;
        }
        size_t at = 0;
        while (at < 64) {
            const char* w = kWords[h % 16];  // ASCII words: compressible text
            h = mix(h);
            for (const char* c = w; *c && at < 64; ++c) chunk[at++] = static_cast<uint8_t>(*c);
            if (at < 64) chunk[at++] = (h % 11 == 0) ? '\n' : ' ';
        }
    }

    Kind kind_;
    uint64_t seed_;
    uint64_t size_;
    Bytes magic_;
};

Bytes utf16(const std::string& utf8)
{
    Bytes out;
    for (char16_t unit : pst::utf8ToUtf16(utf8)) pst::appendU16(out, static_cast<uint16_t>(unit));
    return out;
}

Property prop(uint32_t tag, Bytes value)
{
    Property p;
    p.tag = tag;
    p.value = std::move(value);
    return p;
}
Property text(uint32_t tag, const std::string& s) { return prop(tag, utf16(s)); }
Property int32(uint32_t tag, uint32_t v)
{
    Bytes b;
    pst::appendU32(b, v);
    return prop(tag, std::move(b));
}
Property boolean(uint32_t tag, bool v) { return prop(tag, Bytes{static_cast<uint8_t>(v ? 1 : 0)}); }
Property fileTime(uint32_t tag, uint64_t ticks)
{
    Bytes b;
    pst::appendU64(b, ticks);
    return prop(tag, std::move(b));
}

struct SampleMessage;

struct SampleAttachment {
    PropertyList props;
    std::shared_ptr<const SampleMessage> embedded;
};

struct SampleMessage {
    PropertyList props;
    std::vector<PropertyList> recipients;
    std::vector<SampleAttachment> attachments;
    uint64_t contentBytes = 0;
};

class SampleAttachmentSource : public pst::AttachmentSource {
public:
    explicit SampleAttachmentSource(const SampleAttachment& a) : a_(a) {}
    PropertyList properties() override { return a_.props; }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override;

private:
    const SampleAttachment& a_;
};

class SampleMessageSource : public pst::MessageSource {
public:
    explicit SampleMessageSource(std::shared_ptr<const SampleMessage> m) : m_(std::move(m)) {}
    PropertyList properties() override { return m_->props; }
    std::vector<PropertyList> recipients() override { return m_->recipients; }
    size_t attachmentCount() override { return m_->attachments.size(); }
    std::unique_ptr<pst::AttachmentSource> attachment(size_t i) override
    {
        return std::make_unique<SampleAttachmentSource>(m_->attachments.at(i));
    }

private:
    std::shared_ptr<const SampleMessage> m_;
};

std::unique_ptr<pst::MessageSource> SampleAttachmentSource::embeddedMessage()
{
    if (!a_.embedded) return nullptr;
    return std::make_unique<SampleMessageSource>(a_.embedded);
}

struct Person {
    const char* name;
    const char* email;
};
const Person kPeople[] = {
    {"Anna Schmidt", "anna.schmidt@example.com"},     {"Bruno Lefèvre", "bruno.lefevre@example.org"},
    {"Chloé Martin", "chloe.martin@example.net"},     {"Dmitri Ivanov", "d.ivanov@example.com"},
    {"Eva Novák", "eva.novak@example.cz"},            {"Fumiko Tanaka", "fumiko.tanaka@example.jp"},
    {"George Brown", "george.brown@example.co.uk"},   {"Hanna Müller", "hanna.mueller@example.de"},
    {"Ivan Petrov", "ivan.petrov@example.com"},       {"Julia Rossi", "julia.rossi@example.it"},
};
constexpr uint32_t kPeopleCount = sizeof kPeople / sizeof kPeople[0];

const char* const kSubjects[] = {"Quarterly results", "Budget review", "Meeting minutes", "Project schedule",
                                  "Customer proposal", "Grüße aus München", "Résumé attached", "会議の資料",
                                  "Отчёт за месяц", "Invoice for March", "Shipment update", "Team offsite agenda"};
constexpr uint32_t kSubjectCount = sizeof kSubjects / sizeof kSubjects[0];

constexpr uint64_t kBaseTime = 133485408000000000ull;  // 2024-01-01 as FILETIME
constexpr uint64_t kHour = 36000000000ull;

struct Options {
    std::string path;
    uint32_t folders = 8;
    uint32_t messages = 60;
    uint64_t attachmentSize = 48 * 1024;
    uint64_t size = 0;
    uint64_t seed = 1;
};

class SampleBuilder {
public:
    explicit SampleBuilder(const Options& o) : o_(o), rng_(mix(o.seed)) {}

    std::shared_ptr<SampleMessage> message(uint32_t number, int depth)
    {
        auto m = std::make_shared<SampleMessage>();
        uint64_t seed = mix(o_.seed * 1000003 + number * 7 + static_cast<uint64_t>(depth));
        Rng r(seed);
        std::string subject = std::string(depth ? "Fwd: " : "") + kSubjects[r.below(kSubjectCount)] + " #" +
                              std::to_string(number);
        const Person& from = kPeople[r.below(kPeopleCount)];
        uint64_t when = kBaseTime + number * kHour + r.below(3600) * 10000000ull;
        auto& p = m->props;
        p.push_back(text(0x001A001F, "IPM.Note"));
        p.push_back(text(0x0037001F, subject));
        p.push_back(text(0x0E1D001F, subject));
        p.push_back(text(0x0070001F, subject));
        p.push_back(text(0x0C1A001F, from.name));
        p.push_back(text(0x0C1F001F, from.email));
        p.push_back(text(0x0C1E001F, "SMTP"));
        p.push_back(text(0x0042001F, from.name));
        p.push_back(text(0x0065001F, from.email));
        p.push_back(text(0x0064001F, "SMTP"));
        p.push_back(fileTime(0x00390040, when));
        p.push_back(fileTime(0x0E060040, when + 600000000ull));
        p.push_back(fileTime(0x30070040, when + 600000000ull));
        p.push_back(fileTime(0x30080040, when + 600000000ull));
        p.push_back(int32(0x00170003, r.chance(10) ? 2 : 1));
        p.push_back(int32(0x00360003, 0));
        p.push_back(int32(0x0E070003, r.chance(70) ? 0x01 : 0x00));
        p.push_back(int32(0x3FDE0003, 65001));
        Bytes searchKey(16);
        for (auto& b : searchKey) b = static_cast<uint8_t>(r.next());
        p.push_back(prop(0x300B0102, searchKey));
        p.push_back(text(0x1035001F, "<" + std::to_string(seed % 1000000007) + "." + std::to_string(number) +
                                         "@sample.pellicor.example>"));
        // Categories: a named, multi-valued string property.
        {
            Property k = text(0x8000101F, "");
            Bytes cat = utf16(r.chance(50) ? "Blue Category" : "Grün");
            k.value.clear();
            pst::appendU32(k.value, 1);
            pst::appendU32(k.value, 8);
            pst::appendBytes(k.value, cat);
            pst::PropertyName name;
            const uint8_t publicStrings[16] = {0x29, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
            std::copy(publicStrings, publicStrings + 16, name.guid.begin());
            name.isString = true;
            name.name = u"Keywords";
            k.name = name;
            p.push_back(std::move(k));
        }

        // Recipients: To and Cc.
        uint32_t count = 1 + r.below(5);
        std::string to, cc;
        for (uint32_t i = 0; i < count; ++i) {
            const Person& who = kPeople[(r.below(kPeopleCount) + i) % kPeopleCount];
            uint32_t type = i == 0 || r.chance(60) ? 1 : 2;
            std::string& list = type == 1 ? to : cc;
            if (!list.empty()) list += "; ";
            list += who.name;
            std::string upper = std::string("SMTP:") + who.email;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            Bytes key(upper.begin(), upper.end());
            key.push_back(0);
            m->recipients.push_back({text(0x3001001F, who.name), text(0x3003001F, who.email),
                                     text(0x3002001F, "SMTP"), int32(0x0C150003, type), text(0x39FE001F, who.email),
                                     int32(0x0FFE0003, 6), int32(0x39000003, 0), boolean(0x0E0F000B, true),
                                     text(0x5FF6001F, who.name), prop(0x300B0102, key)});
        }
        if (!to.empty()) p.push_back(text(0x0E04001F, to));
        if (!cc.empty()) p.push_back(text(0x0E03001F, cc));

        // Attachments of mixed kinds; an inline image is referenced by the HTML body.
        std::string inlineCid;
        uint32_t attachments = depth > 1 ? 0 : (r.chance(45) ? 0 : 1 + r.below(3));
        for (uint32_t i = 0; i < attachments; ++i) {
            uint32_t kind = r.below(depth ? 3 : 5);
            uint64_t size = o_.attachmentSize / 4 + r.next() % (o_.attachmentSize * 7 / 4 + 1);
            uint64_t dataSeed = mix(seed + i);
            SampleAttachment a;
            auto byValue = [&](const std::string& longName, const std::string& shortName, const std::string& ext,
                               const std::string& mime, std::shared_ptr<GeneratedData> data) {
                a.props = {int32(0x37050003, 1), text(0x3707001F, longName), text(0x3704001F, shortName),
                           text(0x3703001F, ext), text(0x370E001F, mime), text(0x3001001F, longName),
                           int32(0x370B0003, 0xFFFFFFFF)};
                Property d;
                d.tag = 0x37010102;
                d.stream = std::move(data);
                m->contentBytes += d.stream->size();
                a.props.push_back(std::move(d));
            };
            switch (kind) {
            case 0:
                byValue(r.chance(30) ? "Prüfbericht " + std::to_string(number) + ".txt"
                                     : "report-" + std::to_string(number) + ".txt",
                        "REPORT~1.TXT", ".txt", "text/plain",
                        std::make_shared<GeneratedData>(GeneratedData::Kind::Text, dataSeed, size, Bytes{}));
                break;
            case 1:
                byValue(r.chance(30) ? "写真 " + std::to_string(number) + ".jpg" : "photo-" + std::to_string(number) + ".jpg",
                        "PHOTO~1.JPG", ".jpg", "image/jpeg",
                        std::make_shared<GeneratedData>(GeneratedData::Kind::Random, dataSeed, size,
                                                        Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}));
                break;
            case 2:
                byValue("archive-" + std::to_string(number) + ".zip", "ARCHIV~1.ZIP", ".zip", "application/zip",
                        std::make_shared<GeneratedData>(GeneratedData::Kind::Random, dataSeed, size,
                                                        Bytes{'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0}));
                break;
            case 3: {
                if (!inlineCid.empty()) break;
                inlineCid = "image" + std::to_string(number) + "@sample.pellicor.example";
                byValue("image001.png", "IMAGE001.PNG", ".png", "image/png",
                        std::make_shared<GeneratedData>(GeneratedData::Kind::Random, dataSeed, 2048 + size / 16,
                                                        Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
                a.props.push_back(text(0x3712001F, inlineCid));
                a.props.push_back(int32(0x37140003, 4));
                a.props.push_back(boolean(0x7FFE000B, true));
                break;
            }
            default: {
                auto inner = message(number * 31 + i + 1, depth + 1);
                m->contentBytes += inner->contentBytes;
                std::string innerSubject = "Fwd: message " + std::to_string(number);
                a.props = {int32(0x37050003, 5), text(0x3001001F, innerSubject), int32(0x370B0003, 0xFFFFFFFF)};
                a.embedded = inner;
                break;
            }
            }
            if (!a.props.empty()) m->attachments.push_back(std::move(a));
        }

        // Bodies: plain text and HTML.
        std::string body = "Hello,\r\n\r\n";
        uint32_t words = 40 + r.below(400);
        for (uint32_t i = 0; i < words; ++i) {
            body += kWords[r.below(kWordCount)];
            body += (i % 14 == 13) ? ".\r\n" : " ";
        }
        body += "\r\n\r\nBest regards,\r\n" + std::string(from.name) + "\r\n";
        std::string html = "<html><head><meta charset=\"utf-8\"></head><body><p>" + body + "</p>";
        if (!inlineCid.empty()) html += "<p><img src=\"cid:" + inlineCid + "\"></p>";
        html += "</body></html>";
        p.push_back(text(0x1000001F, body));
        p.push_back(prop(0x10130102, Bytes(html.begin(), html.end())));
        m->contentBytes += body.size() * 2 + html.size() + 2048;
        return m;
    }

    int run()
    {
        auto writer = pst::PstWriter::create(o_.path);
        const char* const names[] = {"Inbox", "Sent Items", "Projects", "2024", "Überweisungen", "Проекты",
                                     "日本語フォルダー", "Receipts", "Travel", "Customers", "Archive", "Reports"};
        std::vector<uint32_t> folders;
        for (uint32_t i = 0; i < o_.folders; ++i) {
            std::string name = names[i % (sizeof names / sizeof names[0])];
            if (i >= sizeof names / sizeof names[0]) name += " " + std::to_string(i);
            uint32_t parent = (i >= 3 && i % 3 == 0) ? folders.back() : writer->ipmSubtreeNid();
            folders.push_back(writer->createFolder(parent, name, "IPF.Note"));
        }
        std::vector<uint32_t> targets = folders;
        targets.push_back(writer->deletedItemsNid());

        std::shared_ptr<SampleMessage> previous;
        uint64_t produced = 0;
        uint32_t written = 0;
        auto done = [&] {
            if (o_.size) return produced >= o_.size;
            return written >= o_.messages;
        };
        for (uint32_t n = 0; !done(); ++n) {
            uint32_t folder = targets[rng_.below(static_cast<uint32_t>(targets.size()))];
            std::shared_ptr<SampleMessage> m;
            // Some messages are copies of the one before (same Internet message id),
            // filed in the same folder or in another one.
            if (previous && n % 9 == 8) m = previous;
            else m = message(n, 0);
            SampleMessageSource source(m);
            writer->addMessage(folder, source);
            produced += m->contentBytes;
            ++written;
            previous = m;
        }
        writer->finish();
        std::printf("%s: %u folders, %u messages\n", o_.path.c_str(), o_.folders + 1, written);
        return 0;
    }

private:
    Options o_;
    Rng rng_;
};

void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: pellicor-cli sample NEW.pst [--folders N] [--messages N] [--attachment-size BYTES]\n"
                 "                          [--size BYTES] [--seed N]\n\n"
                 "Writes a synthetic mailbox: nested folders (and Deleted Items) holding messages with\n"
                 "plain and HTML bodies, several recipients, attachments of mixed kinds and sizes\n"
                 "(documents, images, archives, hidden inline images, embedded messages), duplicates\n"
                 "and non-ASCII names. The same options and seed give the same content.\n"
                 "  --folders N            folders to create below the top folder (default 8)\n"
                 "  --messages N           messages to write (default 60)\n"
                 "  --attachment-size B    typical attachment size in bytes (default 49152)\n"
                 "  --size B               keep writing messages until about B bytes of content\n"
                 "                         (overrides --messages)\n"
                 "  --seed N               seed of the content (default 1)\n");
}

bool parseNumber(const std::string& s, uint64_t& out)
{
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

} // namespace

int sampleCommand(const Args& args)
{
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (a.rfind("--", 0) == 0) {
            uint64_t v = 0;
            if (i + 1 >= args.size() || !parseNumber(args[i + 1], v)) {
                std::fprintf(stderr, "pellicor-cli sample: %s needs a number\n", a.c_str());
                return 2;
            }
            ++i;
            if (a == "--folders" && v <= 100000) o.folders = static_cast<uint32_t>(v);
            else if (a == "--messages" && v <= 100000000) o.messages = static_cast<uint32_t>(v);
            else if (a == "--attachment-size" && v > 0) o.attachmentSize = v;
            else if (a == "--size") o.size = v;
            else if (a == "--seed") o.seed = v;
            else {
                std::fprintf(stderr, "pellicor-cli sample: unknown option or value out of range: %s\n", a.c_str());
                return 2;
            }
            continue;
        }
        if (!o.path.empty()) {
            printUsage(stderr);
            return 2;
        }
        o.path = a;
    }
    if (o.path.empty()) {
        printUsage(stderr);
        return 2;
    }
    try {
        return SampleBuilder(o).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellicor-cli sample: %s\n", e.what());
        return 1;
    }
}

} // namespace cli
