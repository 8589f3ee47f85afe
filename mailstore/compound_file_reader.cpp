#include "mailstore/compound_file_reader.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "mailstore/compound_file_format.h"
#include "pst/io/bytes.h"
#include "pst/io/error.h"

namespace mailstore {
namespace {

using namespace compound_file;

constexpr uint64_t kHeldMiniStream = 16 << 20;

[[noreturn]] void Damaged(const std::string& what)
{
    throw pst::FormatError("the .msg file is damaged: " + what);
}

void ReadFully(pst::ByteSource& source, uint64_t offset, std::span<uint8_t> out)
{
    size_t got = 0;
    while (got < out.size()) {
        const size_t n = source.read(offset + got, out.subspan(got));
        if (n == 0) Damaged("it ends before a sector it refers to");
        got += n;
    }
}

} // namespace

struct CompoundFileReader::State {
    std::shared_ptr<pst::ByteSource> file;
    uint32_t sectorSize = 512;
    uint64_t sectorCount = 0;
    std::vector<uint32_t> fat;
    std::vector<uint32_t> miniFat;
    std::vector<uint32_t> miniStreamSectors;
    uint64_t miniStreamSize = 0;
    uint32_t miniCutoff = 4096;
    std::vector<Entry> entries;
    // The mini stream held in memory when it is small (most .msg files):
    // its streams are read 64 bytes at a time, which would be a read each.
    pst::Bytes miniStream;
    // Each storage's children, by name, once asked for.
    mutable std::map<uint32_t, std::vector<uint32_t>> children;

    void readSector(uint32_t sector, uint32_t within, std::span<uint8_t> out) const
    {
        if (sector >= sectorCount) Damaged("a sector number points past its end");
        if (within + out.size() > sectorSize) Damaged("a read runs past its sector");
        ReadFully(*file, (uint64_t{sector} + 1) * sectorSize + within, out);
    }

    // The sectors of a chain from start, at most limit of them.
    std::vector<uint32_t> chain(const std::vector<uint32_t>& table, uint32_t start, uint64_t limit, const char* what) const
    {
        std::vector<uint32_t> out;
        for (uint32_t at = start; at != kEndOfChain;) {
            if (at >= table.size()) Damaged(std::string(what) + "'s chain leaves its table");
            if (out.size() >= limit) Damaged(std::string(what) + "'s chain is longer than it can be (a loop)");
            out.push_back(at);
            at = table[at];
        }
        return out;
    }
};

class CompoundFileReader::StreamSource : public pst::ByteSource {
public:
    StreamSource(std::shared_ptr<const State> state, std::vector<uint32_t> sectors, uint64_t size, bool mini)
        : state_(std::move(state)), sectors_(std::move(sectors)), size_(size), mini_(mini)
    {
    }
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= size_) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
        const uint32_t unit = mini_ ? kMiniSectorSize : state_->sectorSize;
        for (size_t done = 0; done < n;) {
            const uint64_t at = offset + done;
            const uint64_t index = at / unit;
            const auto within = static_cast<uint32_t>(at % unit);
            const size_t piece = std::min<size_t>(n - done, unit - within);
            if (index >= sectors_.size()) Damaged("a stream is longer than its chain");
            std::span<uint8_t> into = out.subspan(done, piece);
            if (!mini_) {
                state_->readSector(sectors_[index], within, into);
            } else {
                // A mini sector lies in the root's mini stream, itself in sectors.
                const uint64_t inMini = uint64_t{sectors_[index]} * kMiniSectorSize + within;
                if (inMini + piece > state_->miniStreamSize) Damaged("a mini sector lies past the mini stream");
                if (!state_->miniStream.empty()) {
                    std::memcpy(into.data(), state_->miniStream.data() + inMini, piece);
                    done += piece;
                    continue;
                }
                const uint64_t sector = inMini / state_->sectorSize;
                if (sector >= state_->miniStreamSectors.size()) Damaged("the mini stream is shorter than its size");
                state_->readSector(state_->miniStreamSectors[sector], static_cast<uint32_t>(inMini % state_->sectorSize),
                                   into);
            }
            done += piece;
        }
        return n;
    }

private:
    std::shared_ptr<const State> state_;
    std::vector<uint32_t> sectors_;
    uint64_t size_;
    bool mini_;
};

CompoundFileReader::CompoundFileReader(std::shared_ptr<pst::ByteSource> file) : state_(std::make_shared<State>())
{
    State& s = *state_;
    s.file = std::move(file);
    pst::Bytes header(kHeaderSize);
    if (s.file->size() < kHeaderSize) Damaged("it is shorter than a compound file's header");
    ReadFully(*s.file, 0, header);
    static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (std::memcmp(header.data(), kSignature, 8) != 0) Damaged("it is no compound file");
    const uint16_t major = pst::readU16(header, 0x1A);
    const uint16_t sectorShift = pst::readU16(header, 0x1E);
    if (pst::readU16(header, 0x1C) != 0xFFFE) Damaged("its byte order mark is wrong");
    if (!((major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12))) Damaged("its version or sector size is unknown");
    if (pst::readU16(header, 0x20) != 6) Damaged("its mini sector size is not 64 bytes");
    s.sectorSize = 1u << sectorShift;
    s.sectorCount = (s.file->size() - kHeaderSize + s.sectorSize - 1) / s.sectorSize;
    if (major == 4) s.sectorCount = s.file->size() / s.sectorSize - 1;
    const uint32_t fatSectors = pst::readU32(header, 0x2C);
    const uint32_t firstDirectory = pst::readU32(header, 0x30);
    s.miniCutoff = pst::readU32(header, 0x38);
    const uint32_t firstMiniFat = pst::readU32(header, 0x3C);
    const uint32_t miniFatSectors = pst::readU32(header, 0x40);
    uint32_t difat = pst::readU32(header, 0x44);
    const uint32_t difatSectors = pst::readU32(header, 0x48);
    if (fatSectors > s.sectorCount || difatSectors > s.sectorCount || miniFatSectors > s.sectorCount)
        Damaged("its header counts more sectors than it holds");

    // The FAT's own sectors: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatSectorList;
    for (size_t i = 0; i < 109 && fatSectorList.size() < fatSectors; ++i) fatSectorList.push_back(pst::readU32(header, 0x4C + 4 * i));
    pst::Bytes sector(s.sectorSize);
    for (uint32_t n = 0; fatSectorList.size() < fatSectors; ++n) {
        if (n >= difatSectors || difat >= s.sectorCount) Damaged("its DIFAT is shorter than its FAT");
        s.readSector(difat, 0, sector);
        for (size_t i = 0; i + 4 < s.sectorSize && fatSectorList.size() < fatSectors; i += 4)
            fatSectorList.push_back(pst::readU32(sector, i));
        difat = pst::readU32(sector, s.sectorSize - 4);
    }
    s.fat.reserve(size_t{fatSectors} * (s.sectorSize / 4));
    for (uint32_t f : fatSectorList) {
        s.readSector(f, 0, sector);
        for (size_t i = 0; i < s.sectorSize; i += 4) s.fat.push_back(pst::readU32(sector, i));
    }
    // Entries for sectors the file does not hold are never followed.
    if (s.fat.size() > s.sectorCount) s.fat.resize(static_cast<size_t>(s.sectorCount));

    const std::vector<uint32_t> directory = s.chain(s.fat, firstDirectory, s.sectorCount, "the directory");
    for (uint32_t d : directory) {
        s.readSector(d, 0, sector);
        for (size_t at = 0; at + kEntrySize <= s.sectorSize; at += kEntrySize) {
            const pst::ByteView raw(sector.data() + at, kEntrySize);
            Entry e;
            const uint16_t nameBytes = pst::readU16(raw, 0x40);
            if (nameBytes > 64 || nameBytes % 2) Damaged("a directory entry's name length is wrong");
            for (size_t i = 0; i + 2 < nameBytes; i += 2) e.name.push_back(static_cast<char16_t>(pst::readU16(raw, i)));
            e.type = raw[0x42];
            e.left = pst::readU32(raw, 0x44);
            e.right = pst::readU32(raw, 0x48);
            e.child = pst::readU32(raw, 0x4C);
            e.start = pst::readU32(raw, 0x74);
            e.size = major == 3 ? pst::readU32(raw, 0x78) : pst::readU64(raw, 0x78);
            s.entries.push_back(std::move(e));
        }
    }
    if (s.entries.empty() || s.entries[0].type != 5) Damaged("its directory has no root");
    const Entry& root = s.entries[0];
    if (firstMiniFat != kEndOfChain && miniFatSectors) {
        for (uint32_t m : s.chain(s.fat, firstMiniFat, miniFatSectors, "the mini FAT")) {
            s.readSector(m, 0, sector);
            for (size_t i = 0; i < s.sectorSize; i += 4) s.miniFat.push_back(pst::readU32(sector, i));
        }
    }
    if (root.start != kEndOfChain && root.size) {
        s.miniStreamSize = root.size;
        s.miniStreamSectors = s.chain(s.fat, root.start, s.sectorCount, "the mini stream");
        if (uint64_t{s.miniStreamSectors.size()} * s.sectorSize < root.size) Damaged("the mini stream is shorter than its size");
        if (root.size <= kHeldMiniStream) {
            pst::Bytes held(static_cast<size_t>(root.size));
            for (size_t i = 0, at = 0; at < held.size(); ++i, at += s.sectorSize)
                s.readSector(s.miniStreamSectors[i], 0,
                             std::span(held).subspan(at, std::min<size_t>(s.sectorSize, held.size() - at)));
            s.miniStream = std::move(held);
        }
    }
}

CompoundFileReader::~CompoundFileReader() = default;

const CompoundFileReader::Entry& CompoundFileReader::entry(uint32_t index) const
{
    if (index >= state_->entries.size()) Damaged("a directory entry refers past the directory");
    return state_->entries[index];
}

std::vector<uint32_t> CompoundFileReader::children(uint32_t storage) const
{
    const auto known = state_->children.find(storage);
    if (known != state_->children.end()) return known->second;
    const Entry& parent = entry(storage);
    if (parent.type != 1 && parent.type != 5) Damaged("a stream is read as a storage");
    std::vector<uint32_t> out;
    std::vector<bool> seen(state_->entries.size(), false);
    // The siblings form a tree, walked in order without recursion, each
    // entry at most once.
    uint32_t at = parent.child;
    std::vector<uint32_t> path;
    while (at != kNoStream || !path.empty()) {
        while (at != kNoStream) {
            if (at >= seen.size() || seen[at]) Damaged("its directory's tree refers outside itself or loops");
            seen[at] = true;
            path.push_back(at);
            at = entry(at).left;
        }
        at = path.back();
        path.pop_back();
        out.push_back(at);
        at = entry(at).right;
    }
    state_->children.emplace(storage, out);
    return out;
}

std::optional<uint32_t> CompoundFileReader::find(uint32_t storage, const std::u16string& name) const
{
    for (uint32_t c : children(storage))
        if (entry(c).name == name) return c;
    return std::nullopt;
}

std::shared_ptr<pst::ByteSource> CompoundFileReader::stream(uint32_t index) const
{
    const Entry& e = entry(index);
    if (e.type != 2) Damaged("a storage is read as a stream");
    const State& s = *state_;
    if (e.size == 0) return std::make_shared<pst::MemorySource>(pst::Bytes{});
    const bool mini = e.size < s.miniCutoff;
    const uint32_t unit = mini ? kMiniSectorSize : s.sectorSize;
    const uint64_t needed = (e.size + unit - 1) / unit;
    std::vector<uint32_t> sectors = s.chain(mini ? s.miniFat : s.fat, e.start, needed, "a stream");
    if (sectors.size() < needed) Damaged("a stream is longer than its chain");
    return std::make_shared<StreamSource>(state_, std::move(sectors), e.size, mini);
}

} // namespace mailstore
