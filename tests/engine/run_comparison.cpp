#include "tests/engine/run_comparison.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pst/io/bytes.h"
#include "pst/messaging/pst_reader.h"
#include "tests/attachments/zip_layout.h"

namespace runcompare {

std::string noise(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string text(size_t size, const std::string& word)
{
    std::string out;
    for (size_t i = 0; out.size() < size; ++i) out += word + " " + std::to_string(i % 97) + "\n";
    out.resize(size);
    return out;
}

namespace {

// An archive's bytes without what changes with the clock (its times).
std::string archiveFacts(const pst::Bytes& data)
{
    const attachments_test::ZipLayout z = attachments_test::ReadLayout(data);
    const auto& h = z.local;
    const std::string compressed(data.begin() + static_cast<std::ptrdiff_t>(h.end),
                                 data.begin() + static_cast<std::ptrdiff_t>(h.end + h.compressedSize));
    return "zip " + h.name + " method " + std::to_string(h.method) + " flags " + std::to_string(h.flags) + " crc " +
           std::to_string(h.crc) + " sizes " + std::to_string(h.compressedSize) + "/" +
           std::to_string(h.uncompressedSize) + " data " + std::to_string(std::hash<std::string>{}(compressed));
}

std::string valueFacts(const pst::Property& p)
{
    const pst::Bytes bytes = p.stream ? pst::readAll(*p.stream) : p.value;
    if (p.tag == 0x37010102 && bytes.size() > 4 && bytes[0] == 'P' && bytes[1] == 'K') return archiveFacts(bytes);
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
}

} // namespace

std::vector<std::string> dumpStore(const std::string& path)
{
    std::vector<std::string> out;
    auto reader = pst::PstReader::open(path);
    const auto addProperties = [&out](const std::string& where, const pst::PropertyList& list) {
        for (const auto& p : list)
            if (p.type() != 0x0040) out.push_back(where + " " + std::to_string(p.tag) + "=" + valueFacts(p));
    };
    std::function<void(uint32_t, const std::string&)> walk = [&](uint32_t nid, const std::string& folderPath) {
        pst::Folder folder = reader->folder(nid);
        for (uint32_t m : folder.messageNids()) {
            auto message = reader->message(m);
            const std::string where = folderPath + "|" + message->subject();
            addProperties(where, message->properties());
            for (size_t i = 0; i < message->attachmentCount(); ++i)
                addProperties(where + "|attachment " + std::to_string(i), message->openAttachment(i)->properties());
        }
        for (uint32_t child : folder.subfolderNids()) walk(child, folderPath + "/" + reader->folder(child).name());
    };
    walk(reader->ipmSubtreeNid(), "");
    return out;
}

std::map<std::string, std::string> filesBelow(const std::string& root)
{
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[std::filesystem::relative(e.path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

std::map<std::string, std::vector<std::string>> attachmentPlaces(const std::string& path, const std::string& folderName)
{
    std::map<std::string, std::vector<std::string>> out;
    auto reader = pst::PstReader::open(path);
    for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids()) {
        if (reader->folder(nid).name() != folderName) continue;
        for (uint32_t m : reader->folder(nid).messageNids()) {
            auto message = reader->message(m);
            auto& list = out[message->subject()];
            for (size_t i = 0; i < message->attachmentCount(); ++i) {
                auto attachment = message->openAttachment(i);
                std::string position = "?";
                for (const auto& p : attachment->properties())
                    if (p.tag == 0x370B0003) position = std::to_string(static_cast<int32_t>(pst::readU32(p.value, 0)));
                const std::string name = attachment->longFilename();
                list.push_back((name.empty() ? attachment->displayName() : name) + "@" + position);
            }
        }
    }
    return out;
}

size_t threadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}


RunRecord runInto(const testmail::ScratchDir& dir, const std::string& name, const std::string& src,
                  engine::ProcessingOptions options,
                  const std::function<void(testmail::RecordingObserver&, engine::RunDriver&)>& prepare)
{
    const std::string tmp = dir / ("tmp-" + name);
    std::filesystem::create_directories(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    options.targetFolder = dir / "out";
    testmail::RecordingObserver obs;
    RunRecord r;
    {
        engine::RunDriver driver(obs);
        if (prepare) prepare(obs, driver);
        EXPECT_TRUE(driver.start({src}, options));
        driver.wait();
        r.summary = driver.summary();
    }
    if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    r.tempLeftEmpty = std::filesystem::is_empty(tmp);
    for (const auto& l : obs.lines) {
        r.lines.push_back(l.text);
        r.colours.push_back(l.colour);
    }
    r.counters = obs.counters;
    r.folderLabels = obs.folderLabels;
    const std::string stem = std::filesystem::path(src).stem().string();
    r.backups = filesBelow(dir / ("out/" + stem));
    try {
        r.store = dumpStore(dir / ("out/" + stem + ".pst"));
    } catch (const std::exception& e) {
        // A run that ended abruptly leaves no whole file.
        r.store = {std::string("unreadable: ") + e.what()};
    }
    std::filesystem::rename(dir / "out", dir / name);
    return r;
}

void expectSameRun(const RunRecord& overlapped, const RunRecord& inLine)
{
    EXPECT_EQ(overlapped.lines, inLine.lines);
    EXPECT_EQ(overlapped.colours, inLine.colours);
    EXPECT_EQ(overlapped.counters, inLine.counters);
    EXPECT_EQ(overlapped.folderLabels, inLine.folderLabels);
    EXPECT_EQ(overlapped.summary.stopped, inLine.summary.stopped);
    ASSERT_EQ(overlapped.summary.sources.size(), inLine.summary.sources.size());
    for (size_t i = 0; i < inLine.summary.sources.size(); ++i) {
        const auto& a = overlapped.summary.sources[i];
        const auto& b = inLine.summary.sources[i];
        EXPECT_EQ(a.itemsCopied, b.itemsCopied);
        EXPECT_EQ(a.itemsFailed, b.itemsFailed);
        EXPECT_EQ(a.duplicatesSkipped, b.duplicatesSkipped);
        EXPECT_EQ(a.attachmentsArchived, b.attachmentsArchived);
        EXPECT_EQ(a.attachmentsBackedUp, b.attachmentsBackedUp);
        EXPECT_EQ(a.attachmentsRemoved, b.attachmentsRemoved);
        EXPECT_EQ(a.attachmentsFailed, b.attachmentsFailed);
        EXPECT_EQ(a.attachmentsKept, b.attachmentsKept);
        EXPECT_EQ(a.sizeAfter, b.sizeAfter);
        ASSERT_EQ(a.failures.size(), b.failures.size());
        for (size_t f = 0; f < a.failures.size(); ++f) {
            EXPECT_EQ(a.failures[f].itemSubject, b.failures[f].itemSubject);
            EXPECT_EQ(a.failures[f].attachmentName, b.failures[f].attachmentName);
            EXPECT_EQ(a.failures[f].what, b.failures[f].what);
            EXPECT_EQ(a.failures[f].why, b.failures[f].why);
        }
    }
    EXPECT_EQ(overlapped.backups, inLine.backups);
    ASSERT_EQ(overlapped.store.size(), inLine.store.size());
    for (size_t i = 0; i < inLine.store.size(); ++i) ASSERT_EQ(overlapped.store[i], inLine.store[i]) << "line " << i;
    EXPECT_TRUE(overlapped.tempLeftEmpty);
    EXPECT_TRUE(inLine.tempLeftEmpty);
}


} // namespace runcompare
