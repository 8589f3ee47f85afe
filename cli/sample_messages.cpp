#include "cli/sample_messages.h"

#include <algorithm>
#include <cctype>

#include "pst/messaging/property_access.h"

namespace cli::sample {

std::unique_ptr<pst::MessageSource> SampleAttachmentSource::embeddedMessage()
{
    if (!a_.embedded) return nullptr;
    return std::make_unique<SampleMessageSource>(a_.embedded);
}

namespace {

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

} // namespace

std::shared_ptr<SampleMessage> SampleMessageMaker::message(uint32_t number, int depth)
{
    auto m = std::make_shared<SampleMessage>();
    const uint64_t seed = mix(seed_ * 1000003 + number * 7 + static_cast<uint64_t>(depth));
    // One random sequence for the whole message, drawn in this order.
    Rng r(seed);
    const Person& from = addHeaders(*m, r, seed, number, depth);
    addRecipients(*m, r);
    const std::string inlineCid = addAttachments(*m, r, seed, number, depth);
    addBodies(*m, r, from, inlineCid);
    return m;
}

const Person& SampleMessageMaker::addHeaders(SampleMessage& m, Rng& r, uint64_t seed,
                                                                 uint32_t number, int depth)
{
    std::string subject = std::string(depth ? "Fwd: " : "") + kSubjects[r.below(kSubjectCount)] + " #" +
                          std::to_string(number);
    const Person& from = kPeople[r.below(kPeopleCount)];
    uint64_t when = kBaseTime + number * kHour + r.below(3600) * 10000000ull;
    auto& p = m.props;
    p.push_back(pst::stringProperty(0x001A001F, "IPM.Note"));
    p.push_back(pst::stringProperty(0x0037001F, subject));
    p.push_back(pst::stringProperty(0x0E1D001F, subject));
    p.push_back(pst::stringProperty(0x0070001F, subject));
    p.push_back(pst::stringProperty(0x0C1A001F, from.name));
    p.push_back(pst::stringProperty(0x0C1F001F, from.email));
    p.push_back(pst::stringProperty(0x0C1E001F, "SMTP"));
    p.push_back(pst::stringProperty(0x0042001F, from.name));
    p.push_back(pst::stringProperty(0x0065001F, from.email));
    p.push_back(pst::stringProperty(0x0064001F, "SMTP"));
    p.push_back(pst::timeProperty(0x00390040, when));
    p.push_back(pst::timeProperty(0x0E060040, when + 600000000ull));
    p.push_back(pst::timeProperty(0x30070040, when + 600000000ull));
    p.push_back(pst::timeProperty(0x30080040, when + 600000000ull));
    p.push_back(pst::int32Property(0x00170003, r.chance(10) ? 2 : 1));
    p.push_back(pst::int32Property(0x00360003, 0));
    p.push_back(pst::int32Property(0x0E070003, r.chance(70) ? 0x01 : 0x00));
    p.push_back(pst::int32Property(0x3FDE0003, 65001));
    Bytes searchKey(16);
    for (auto& b : searchKey) b = static_cast<uint8_t>(r.next());
    p.push_back(pst::makeProperty(0x300B0102, searchKey));
    p.push_back(pst::stringProperty(0x1035001F, "<" + std::to_string(seed % 1000000007) + "." + std::to_string(number) +
                                     "@sample.pellicor.example>"));
    // Categories: a named, multi-valued string property.
    {
        Property k = pst::stringProperty(0x8000101F, "");
        Bytes cat = pst::utf8ToUtf16Bytes(r.chance(50) ? "Blue Category" : "Grün");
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
    return from;
}

void SampleMessageMaker::addRecipients(SampleMessage& m, Rng& r)
{
    auto& p = m.props;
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
        m.recipients.push_back({pst::stringProperty(0x3001001F, who.name), pst::stringProperty(0x3003001F, who.email),
                                 pst::stringProperty(0x3002001F, "SMTP"), pst::int32Property(0x0C150003, type), pst::stringProperty(0x39FE001F, who.email),
                                 pst::int32Property(0x0FFE0003, 6), pst::int32Property(0x39000003, 0), pst::boolProperty(0x0E0F000B, true),
                                 pst::stringProperty(0x5FF6001F, who.name), pst::makeProperty(0x300B0102, key)});
    }
    if (!to.empty()) p.push_back(pst::stringProperty(0x0E04001F, to));
    if (!cc.empty()) p.push_back(pst::stringProperty(0x0E03001F, cc));
}

std::string SampleMessageMaker::addAttachments(SampleMessage& m, Rng& r, uint64_t seed, uint32_t number, int depth)
{
    // Attachments of mixed kinds; an inline image is referenced by the HTML body.
    std::string inlineCid;
    uint32_t attachments = depth > 1 ? 0 : (r.chance(45) ? 0 : 1 + r.below(3));
    for (uint32_t i = 0; i < attachments; ++i) {
        uint32_t kind = r.below(depth ? 3 : 5);
        uint64_t size = attachmentSize_ / 4 + r.next() % (attachmentSize_ * 7 / 4 + 1);
        uint64_t dataSeed = mix(seed + i);
        SampleAttachment a;
        auto byValue = [&](const std::string& longName, const std::string& shortName, const std::string& ext,
                           const std::string& mime, std::shared_ptr<pst::ByteSource> data) {
            a.props = {pst::int32Property(0x37050003, 1), pst::stringProperty(0x3707001F, longName), pst::stringProperty(0x3704001F, shortName),
                       pst::stringProperty(0x3703001F, ext), pst::stringProperty(0x370E001F, mime), pst::stringProperty(0x3001001F, longName),
                       pst::int32Property(0x370B0003, 0xFFFFFFFF)};
            Property d;
            d.tag = 0x37010102;
            d.stream = std::move(data);
            m.contentBytes += d.stream->size();
            a.props.push_back(std::move(d));
        };
        switch (kind) {
        case 0:
            byValue(r.chance(30) ? "Prüfbericht " + std::to_string(number) + ".txt"
                                 : "report-" + std::to_string(number) + ".txt",
                    "REPORT~1.TXT", ".txt", "text/plain",
                    GeneratedText(dataSeed, size));
            break;
        case 1:
            byValue(r.chance(30) ? "写真 " + std::to_string(number) + ".jpg" : "photo-" + std::to_string(number) + ".jpg",
                    "PHOTO~1.JPG", ".jpg", "image/jpeg",
                    GeneratedRandom(dataSeed, size, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}));
            break;
        case 2:
            byValue("archive-" + std::to_string(number) + ".zip", "ARCHIV~1.ZIP", ".zip", "application/zip",
                    GeneratedRandom(dataSeed, size, Bytes{'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0}));
            break;
        case 3: {
            if (!inlineCid.empty()) break;
            inlineCid = "image" + std::to_string(number) + "@sample.pellicor.example";
            byValue("image001.png", "IMAGE001.PNG", ".png", "image/png",
                    GeneratedRandom(dataSeed, 2048 + size / 16, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
            a.props.push_back(pst::stringProperty(0x3712001F, inlineCid));
            a.props.push_back(pst::int32Property(0x37140003, 4));
            a.props.push_back(pst::boolProperty(0x7FFE000B, true));
            break;
        }
        default: {
            auto inner = message(number * 31 + i + 1, depth + 1);
            m.contentBytes += inner->contentBytes;
            std::string innerSubject = "Fwd: message " + std::to_string(number);
            a.props = {pst::int32Property(0x37050003, 5), pst::stringProperty(0x3001001F, innerSubject), pst::int32Property(0x370B0003, 0xFFFFFFFF)};
            a.embedded = inner;
            break;
        }
        }
        if (!a.props.empty()) m.attachments.push_back(std::move(a));
    }
    return inlineCid;
}

void SampleMessageMaker::addBodies(SampleMessage& m, Rng& r, const Person& from, const std::string& inlineCid)
{
    auto& p = m.props;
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
    p.push_back(pst::stringProperty(0x1000001F, body));
    p.push_back(pst::makeProperty(0x10130102, Bytes(html.begin(), html.end())));
    m.contentBytes += body.size() * 2 + html.size() + 2048;
}

} // namespace cli::sample
