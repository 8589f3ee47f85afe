/*
 * Writes a version 3 compound file in one forward pass: a storage adds a directory entry, then its
 * stream's bytes go out at once, large ones in 512-byte sectors of their own, small ones gathered
 * into the shared mini stream. Each block of sectors is recorded as a run, and sector numbers are
 * worked out from the runs alone, so runs must be added in the order in which their bytes reach
 * the sink. finish() then writes what depends on the whole: the mini stream's tail, mini FAT,
 * directory, FAT and DIFAT, and last the header over the zeros at the start.
 */
#include "mailstore/msg_compound_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "mailstore/compound_file_format.h"
#include "pst/io/error.h"
#include "pst/io/utf8.h"

namespace mailstore {
namespace {

using namespace compound_file;

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kIdsPerSector = kSectorSize / 4;
constexpr uint32_t kHeaderDifatEntries = 109;
// Also the limit on the number of sectors and of entries, so the highest number in use stays below
// the special values.
constexpr uint32_t kMaxSector = 0xFFFFFFFA;  // above: the special values
constexpr uint32_t kDifatSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint64_t kMaxStreamSize = 0x80000000;  // version 3 files hold no larger stream
constexpr size_t kMaxNameUnits = 31;
constexpr size_t kSinkBuffer = 256 * 1024;
constexpr size_t kMiniSpill = 64 * 1024;  // mini stream bytes held before they go to the file

constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

// Rounds up: 513 bytes in sectors of 512 give 2, and 0 bytes give 0. It also serves for mini
// sectors and, with entries in place of bytes, for directory sectors.
uint32_t sectorsFor(uint64_t bytes, uint32_t sectorSize)
{
    return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
}

// The upper-case form the directory's order compares names by.
char16_t upperCase(char16_t c)
{
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    // The Latin-1 letters lie 0x20 above their capitals as in ASCII; 0xF7 is the division sign and
    // has no case. The capital of 0xFF lies outside Latin-1, hence its own line. Other characters
    // compare as they are.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    return c;
}

} // namespace

// A directory entry in the making. Its index in entries_ is its number in the file, so entries are
// neither removed nor reordered; the tree links hold such numbers.
struct MsgCompoundFile::Entry {
    std::array<char16_t, kMaxNameUnits> name{};
    // Without the closing null, which writeDirectory counts in.
    uint8_t nameUnits = 0;
    uint8_t type = 0;
    bool red = false;
    pst::Guid clsid{};
    // For a stream below the cutoff this is a mini sector number, for a larger one a sector
    // number; the size alone tells which.
    uint32_t start = 0;
    uint64_t size = 0;
    // The three links stay empty until linkDirectory sets them from the children lists.
    uint32_t left = kNoStream;
    uint32_t right = kNoStream;
    uint32_t child = kNoStream;
    std::vector<uint32_t> children;  // of a storage, in the order they came

    std::u16string_view nameView() const { return {name.data(), nameUnits}; }
};

// Sectors that follow each other in the file and in one chain; `next` is
// where the chain goes on after the last of them.
struct MsgCompoundFile::Run {
    uint32_t start = 0;
    uint32_t count = 0;
    // Only runs of the mini stream are linked onwards; any other chain is a single run and ends
    // with it.
    uint32_t next = kEndOfChain;
};

// Buffered, in-order output to the file; the header alone is written in place
// at the end.
class MsgCompoundFile::SectorSink {
public:
    explicit SectorSink(ContentSink& out) : out_(out), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kSinkBuffer)) {}

    // Counts bytes still in the buffer too, so padding comes out right without a flush.
    uint64_t position() const { return flushed_ + used_; }
    // The sector the next byte lands in (the header comes before sector 0).
    uint32_t nextSector() const { return static_cast<uint32_t>((position() - kHeaderSize) / kSectorSize); }

    void append(pst::ByteView data)
    {
        // Data as large as the buffer skips the copy. What is buffered must go out first, or the
        // bytes would change order.
        if (data.size() >= kSinkBuffer) {
            flush();
            writeAll(data.data(), data.size());
            return;
        }
        if (used_ + data.size() > kSinkBuffer) flush();
        std::memcpy(buffer_.get() + used_, data.data(), data.size());
        used_ += data.size();
    }
    void appendU32(uint32_t v)
    {
        uint8_t b[4];
        pst::putU32(b, 0, v);
        append(b);
    }
    void appendZeros(size_t n)
    {
        while (n > 0) {
            if (used_ == kSinkBuffer) flush();
            const size_t k = std::min(n, kSinkBuffer - used_);
            std::memset(buffer_.get() + used_, 0, k);
            used_ += k;
            n -= k;
        }
    }
    // The outer remainder makes this 0 on a sector boundary. With 700 bytes after the header, 700
    // % 512 is 188, so 324 zeros follow.
    void padToSector() { appendZeros((kSectorSize - (position() - kHeaderSize) % kSectorSize) % kSectorSize); }

    // Free room in the buffer for a reader to fill; commit() takes what it wrote.
    std::span<uint8_t> space()
    {
        // Flushing a full buffer first means the span is never empty, so a reader that gets 0
        // bytes has really reached its end.
        if (used_ == kSinkBuffer) flush();
        return {buffer_.get() + used_, kSinkBuffer - used_};
    }
    void commit(size_t n) { used_ += n; }

    void flush()
    {
        writeAll(buffer_.get(), used_);
        used_ = 0;
    }

    // The header, over the zeros that held its place.
    void writeHeader(pst::ByteView header)
    {
        flush();
        out_.WriteAtStart(header);
    }

private:
    void writeAll(const uint8_t* data, size_t size)
    {
        if (size == 0) return;
        out_.Write(data, size);
        flushed_ += size;
    }

    ContentSink& out_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    uint64_t flushed_ = 0;
};

MsgCompoundFile::MsgCompoundFile(ContentSink& out) : fileName_(out.shownPath()), sink_(std::make_unique<SectorSink>(out))
{
    sink_->appendZeros(kHeaderSize);  // the header is written over this last
    // The root must be entry 0: finish() fills in its start and size there.
    Entry root;
    const std::u16string_view name = u"Root Entry";
    std::copy(name.begin(), name.end(), root.name.begin());
    root.nameUnits = static_cast<uint8_t>(name.size());
    root.type = kTypeRoot;
    entries_.push_back(std::move(root));
}

MsgCompoundFile::~MsgCompoundFile() = default;

// Checks the name, adds the entry and hangs it under its parent, giving its number. A name used
// twice in one storage is not noticed here but in linkDirectory, when the file is finished.
uint32_t MsgCompoundFile::addEntry(uint32_t parent, const std::string& name, uint8_t type)
{
    if (finished_) throw std::logic_error("the compound file " + fileName_ + " is already finished");
    // Names are ASCII but for those of copied OLE storages; ASCII ones go
    // straight into the entry, one unit per character.
    Entry entry;
    size_t count = 0;
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        count = name.size();
        // A longer name is not copied, as it would run past the array; the count check below then
        // throws.
        if (count <= kMaxNameUnits) std::copy(name.begin(), name.end(), entry.name.begin());
    } else {
        const std::u16string units = pst::utf8ToUtf16(name);
        count = units.size();
        if (count <= kMaxNameUnits) std::copy(units.begin(), units.end(), entry.name.begin());
    }
    // With the closing null, 31 units fill the 64 bytes a directory record has for the name.
    if (count == 0 || count > kMaxNameUnits)
        throw pst::FormatError("the name \"" + name + "\" cannot be held in a compound file (1 to 31 characters)");
    if (entries_.size() >= kMaxSector) throw pst::FormatError("too many entries for a compound file");
    entry.nameUnits = static_cast<uint8_t>(count);
    for (size_t i = 0; i < count; ++i) {
        const char16_t c = entry.name[i];
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!')
            throw pst::FormatError("the name \"" + name + "\" cannot be held in a compound file (it holds /, \\, : or !)");
    }
    entry.type = type;
    // A stream that stays empty keeps this mark, as writeSmallStream then leaves start alone.
    if (type == kTypeStream) entry.start = kEndOfChain;
    const auto id = static_cast<uint32_t>(entries_.size());
    entries_.push_back(std::move(entry));
    // The parent is reached by index after the push, because growing entries_ can move its
    // elements and make an earlier reference invalid.
    entries_[parent].children.push_back(id);
    return id;
}

// Reserves the next sectors and gives the index of the run, not its first sector. After a run at
// 10 with 3 sectors the next starts at 13. The caller must append exactly that many whole sectors
// to the sink, or all later sector numbers would be off.
uint32_t MsgCompoundFile::addRun(uint32_t sectors)
{
    const uint32_t start = runs_.empty() ? 0 : runs_.back().start + runs_.back().count;
    // Written as a subtraction because start + sectors could overflow 32 bits.
    if (sectors > kMaxSector - start) throw pst::FormatError("the compound file " + fileName_ + " grows too large");
    runs_.push_back({start, sectors, kEndOfChain});
    return static_cast<uint32_t>(runs_.size() - 1);
}

void MsgCompoundFile::writeSmallStream(uint32_t entry, pst::ByteView data)
{
    Entry& e = entries_[entry];
    e.size = data.size();
    if (data.empty()) return;  // an empty stream owns no sector
    const uint32_t count = sectorsFor(data.size(), kMiniSectorSize);
    // miniSectors_ counts over the whole file and is not lowered by a spill, so the number stays
    // right after earlier bytes have left miniPending_.
    e.start = miniSectors_;
    miniSectors_ += count;
    miniPending_.insert(miniPending_.end(), data.begin(), data.end());
    // Pads to whole mini sectors of 64 bytes: 100 bytes take two, with 28 zeros added.
    miniPending_.resize(miniPending_.size() + (size_t{count} * kMiniSectorSize - data.size()), 0);
    if (miniPending_.size() >= kMiniSpill) spillMiniStream(false);
}

// Writes the whole sectors of pending mini stream bytes (all of them, the last
// one padded, when `all`) as the next run of the mini stream's chain.
void MsgCompoundFile::spillMiniStream(bool all)
{
    // Rounds down to whole sectors: of 65,600 pending bytes, 65,536 go out and 64 stay for the
    // next spill.
    size_t bytes = miniPending_.size() / kSectorSize * kSectorSize;
    if (all && bytes < miniPending_.size()) {
        bytes += kSectorSize;
        miniPending_.resize(bytes, 0);
    }
    if (bytes == 0) return;
    const uint32_t run = addRun(static_cast<uint32_t>(bytes / kSectorSize));
    sink_->append(pst::ByteView(miniPending_).first(bytes));
    // UINT32_MAX stands for no run yet. Large streams may have been written since the last spill,
    // so the mini stream can lie in separate pieces; the earlier run is pointed at this one to
    // keep them a single chain.
    if (lastMiniRun_ == UINT32_MAX)
        firstMiniRun_ = run;
    else
        runs_[lastMiniRun_].next = runs_[run].start;
    lastMiniRun_ = run;
    miniPending_.erase(miniPending_.begin(), miniPending_.begin() + static_cast<std::ptrdiff_t>(bytes));
}

void MsgCompoundFile::writeLargeStream(uint32_t entry, pst::ByteView data)
{
    // Tested before addRun, so a refused stream leaves no run without bytes behind.
    if (data.size() >= kMaxStreamSize) throw pst::FormatError("a stream of " + std::to_string(data.size()) + " bytes is too large for a .msg file");
    const uint32_t run = addRun(sectorsFor(data.size(), kSectorSize));
    sink_->append(data);
    sink_->padToSector();
    entries_[entry].start = runs_[run].start;
    entries_[entry].size = data.size();
}

uint64_t MsgCompoundFile::writeLargeStream(uint32_t entry, const std::string& name, pst::ByteSource& source)
{
    const uint64_t total = source.size();
    if (total >= kMaxStreamSize)
        throw pst::FormatError("value for stream " + name + " is too large for a .msg file (" + std::to_string(total) +
                               " bytes)");
    const uint32_t run = addRun(sectorsFor(total, kSectorSize));
    // The source reads straight into the output buffer.
    uint64_t done = 0;
    while (done < total) {
        const std::span<uint8_t> space = sink_->space();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(space.size(), total - done));
        const size_t n = source.read(done, space.first(want));
        // Nothing read means the source is shorter than it said; more than asked for would push
        // the buffer's fill mark past what was offered.
        if (n == 0 || n > want)
            throw pst::FormatError("value for stream " + name + " ended after " + std::to_string(done) + " of " +
                                   std::to_string(total) + " bytes");
        sink_->commit(n);
        done += n;
    }
    sink_->padToSector();
    entries_[entry].start = runs_[run].start;
    entries_[entry].size = total;
    return total;
}

// Every storage's children become a balanced tree in the directory's order
// (shorter names first, then by upper-case form). The nodes of the deepest
// level are red, all others black: every path from a storage to a missing
// child then passes the same number of black nodes.
void MsgCompoundFile::linkDirectory()
{
    auto less = [this](uint32_t a, uint32_t b) {
        const std::u16string_view x = entries_[a].nameView(), y = entries_[b].nameView();
        if (x.size() != y.size()) return x.size() < y.size();
        for (size_t i = 0; i < x.size(); ++i) {
            const char16_t p = upperCase(x[i]), q = upperCase(y[i]);
            if (p != q) return p < q;
        }
        // Names that differ only in case count as equal, which the duplicate test below relies on.
        return false;
    };
    struct Builder {
        std::vector<Entry>& entries;
        const std::vector<uint32_t>& sorted;
        int redDepth;
        uint32_t build(size_t lo, size_t hi, int depth)
        {
            if (lo >= hi) return kNoStream;
            // The middle entry becomes the subtree's top, with smaller names to its left and
            // larger ones to its right, so depths differ by at most one level.
            const size_t mid = lo + (hi - lo) / 2;
            Entry& e = entries[sorted[mid]];
            e.left = build(lo, mid, depth + 1);
            e.right = build(mid + 1, hi, depth + 1);
            // The top node stays black even when it is alone and so is itself the deepest level.
            e.red = depth > 0 && depth == redDepth;
            return sorted[mid];
        }
    };
    for (Entry& storage : entries_) {
        if (storage.children.empty()) continue;
        std::vector<uint32_t> sorted = std::move(storage.children);
        storage.children = {};
        std::sort(sorted.begin(), sorted.end(), less);
        // After sorting, equal names are neighbours, so it is enough to compare each entry with
        // the one before it.
        for (size_t i = 1; i < sorted.size(); ++i)
            if (!less(sorted[i - 1], sorted[i])) {
                throw pst::FormatError("two entries of one storage are named \"" +
                                       pst::utf16ToUtf8(entries_[sorted[i]].nameView()) + "\"");
            }
        // The number of levels: 5 entries have bit width 3, so levels 0 to 2, and the two nodes at
        // depth 2 become red.
        const int height = std::bit_width(sorted.size());
        Builder builder{entries_, sorted, height - 1};
        storage.child = builder.build(0, sorted.size(), 0);
    }
}

// Builds the chains by walking the entries in order rather than from a stored table. This works
// because each small stream is written right after its entry is added, so mini sector numbers rise
// with entry numbers; the two checks throw if that ever fails to hold.
uint32_t MsgCompoundFile::writeMiniFat()
{
    if (miniSectors_ == 0) return kEndOfChain;
    const uint32_t sectors = sectorsFor(uint64_t{miniSectors_} * 4, kSectorSize);
    const uint32_t run = addRun(sectors);
    uint32_t expected = 0;
    for (const Entry& e : entries_) {
        if (e.type != kTypeStream || e.size == 0 || e.size >= kMiniStreamCutoff) continue;
        if (e.start != expected) throw std::logic_error("mini stream sectors out of order");
        const uint32_t count = sectorsFor(e.size, kMiniSectorSize);
        // Each mini sector names the one after it: a stream of 100 bytes starting at 5 gives 6,
        // then the end mark.
        for (uint32_t k = 1; k < count; ++k) sink_->appendU32(e.start + k);
        sink_->appendU32(kEndOfChain);
        expected += count;
    }
    if (expected != miniSectors_) throw std::logic_error("mini stream sectors lost");
    // Fills the last sector of the mini FAT, as the run promised whole sectors.
    for (uint32_t i = miniSectors_; i < sectors * kIdsPerSector; ++i) sink_->appendU32(kFreeSect);
    return runs_[run].start;
}

uint32_t MsgCompoundFile::writeDirectory()
{
    const uint32_t perSector = kSectorSize / kEntrySize;
    // Rounded up to whole sectors of four records: five entries take 8 slots, the last three
    // unused.
    const uint32_t slots = sectorsFor(entries_.size(), perSector) * perSector;
    const uint32_t run = addRun(slots / perSector);
    std::array<uint8_t, kEntrySize> record;
    for (uint32_t i = 0; i < slots; ++i) {
        record.fill(0);
        if (i < entries_.size()) {
            const Entry& e = entries_[i];
            for (size_t k = 0; k < e.nameUnits; ++k) pst::putU16(record, 2 * k, e.name[k]);
            // The length is in bytes and includes the closing null: "Root Entry" has 10 units and
            // gives 22.
            pst::putU16(record, 64, static_cast<uint16_t>((e.nameUnits + 1) * 2));
            record[66] = e.type;
            record[67] = e.red ? 0 : 1;
            pst::putU32(record, 68, e.left);
            pst::putU32(record, 72, e.right);
            pst::putU32(record, 76, e.child);
            std::copy(e.clsid.begin(), e.clsid.end(), record.begin() + 80);
            pst::putU32(record, 116, e.start);
            pst::putU64(record, 120, e.size);
        } else {
            // Zero would be a link to entry 0, the root, so unused slots need the explicit mark.
            pst::putU32(record, 68, kNoStream);
            pst::putU32(record, 72, kNoStream);
            pst::putU32(record, 76, kNoStream);
        }
        sink_->append(record);
    }
    return runs_[run].start;
}

// The order matters: the mini stream's tail must be out before the root's start and size are set,
// and both those and the tree links must be set before the directory is written. A call after a
// completed one does nothing.
void MsgCompoundFile::finish()
{
    if (finished_) return;
    // The mini stream: its tail, then the root entry points at its chain.
    spillMiniStream(true);
    Entry& root = entries_[0];
    root.start = firstMiniRun_ == UINT32_MAX ? kEndOfChain : runs_[firstMiniRun_].start;
    root.size = uint64_t{miniSectors_} * kMiniSectorSize;
    const uint32_t miniFatStart = writeMiniFat();
    const uint32_t miniFatSectors = sectorsFor(uint64_t{miniSectors_} * 4, kSectorSize);
    linkDirectory();
    const uint32_t directoryStart = writeDirectory();

    // The FAT covers every sector, its own and the DIFAT's included.
    const uint64_t dataSectors = runs_.back().start + runs_.back().count;
    uint64_t fatSectors = 0, difatSectors = 0;
    // The FAT also needs entries for its own sectors and the DIFAT's, so the counts are repeated
    // until they stand still. With 1020 data sectors the first round gives 8, the second 9 because
    // 1028 entries no longer fit in 8 * 128, and the third confirms 9. A DIFAT sector is needed
    // from the 110th FAT sector on.
    for (;;) {
        const uint64_t fat = (dataSectors + fatSectors + difatSectors + kIdsPerSector - 1) / kIdsPerSector;
        const uint64_t difat =
            fat > kHeaderDifatEntries ? (fat - kHeaderDifatEntries + kIdsPerSector - 2) / (kIdsPerSector - 1) : 0;
        if (fat == fatSectors && difat == difatSectors) break;
        fatSectors = fat;
        difatSectors = difat;
    }
    if (dataSectors + fatSectors + difatSectors > kMaxSector)
        throw pst::FormatError("the compound file " + fileName_ + " grows too large");
    // The FAT follows the data directly and the DIFAT follows the FAT; the writes below must keep
    // to this order.
    const auto fatStart = static_cast<uint32_t>(dataSectors);
    const auto difatStart = static_cast<uint32_t>(dataSectors + fatSectors);

    // The runs cover the sectors from 0 without gaps, so writing them in turn gives one FAT entry
    // per sector in order. A run of 3 at sector 7 gives 8, 9 and then its next.
    for (const Run& run : runs_) {
        for (uint32_t k = 1; k < run.count; ++k) sink_->appendU32(run.start + k);
        if (run.count) sink_->appendU32(run.next);
    }
    for (uint64_t i = 0; i < fatSectors; ++i) sink_->appendU32(kFatSect);
    for (uint64_t i = 0; i < difatSectors; ++i) sink_->appendU32(kDifatSect);
    // The rest of the last FAT sector is marked free.
    for (uint64_t i = dataSectors + fatSectors + difatSectors; i < fatSectors * kIdsPerSector; ++i)
        sink_->appendU32(kFreeSect);

    // FAT sectors past the header's 109 are listed in DIFAT sectors, 127 each
    // and the next one's place.
    for (uint64_t d = 0; d < difatSectors; ++d) {
        for (uint64_t k = 0; k < kIdsPerSector - 1; ++k) {
            // The first 109 FAT sectors are listed in the header, so the first DIFAT sector begins
            // with FAT sector 109, counted from 0, and the second with 236.
            const uint64_t fat = kHeaderDifatEntries + d * (kIdsPerSector - 1) + k;
            sink_->appendU32(fat < fatSectors ? static_cast<uint32_t>(fatStart + fat) : kFreeSect);
        }
        sink_->appendU32(d + 1 < difatSectors ? static_cast<uint32_t>(difatStart + d + 1) : kEndOfChain);
    }
    sink_->flush();

    // Fields not set below stay zero, among them the directory sector count, which version 3
    // requires to be 0.
    std::array<uint8_t, kHeaderSize> header{};
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(signature), std::end(signature), header.begin());
    pst::putU16(header, 24, 0x003E);  // minor version
    pst::putU16(header, 26, 0x0003);  // major version: 512-byte sectors
    pst::putU16(header, 28, 0xFFFE);  // byte order: little-endian
    pst::putU16(header, 30, 9);       // sector shift
    pst::putU16(header, 32, 6);       // mini sector shift
    pst::putU32(header, 44, static_cast<uint32_t>(fatSectors));
    pst::putU32(header, 48, directoryStart);
    pst::putU32(header, 56, static_cast<uint32_t>(kMiniStreamCutoff));
    pst::putU32(header, 60, miniFatStart);
    pst::putU32(header, 64, miniFatSectors);
    pst::putU32(header, 68, difatSectors ? difatStart : kEndOfChain);
    pst::putU32(header, 72, static_cast<uint32_t>(difatSectors));
    // The 109 places run from byte 76 to the header's end at 512; those without a FAT sector are
    // marked free.
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        pst::putU32(header, 76 + 4 * i, i < fatSectors ? fatStart + i : kFreeSect);
    sink_->writeHeader(header);
    // From here on addEntry refuses new entries.
    finished_ = true;
}

MsgStorage MsgStorage::createStorage(const std::string& name)
{
    // The handle keeps the entry's number, not a reference, so it stays valid while more entries
    // are added.
    return MsgStorage(*file_, file_->addEntry(entry_, name, kTypeStorage));
}

void MsgStorage::writeStream(const std::string& name, pst::ByteView data)
{
    const uint32_t entry = file_->addEntry(entry_, name, kTypeStream);
    // The size must decide here just as it does in writeMiniFat and for a reader of the file:
    // exactly the cutoff already counts as large.
    if (data.size() < MsgCompoundFile::kMiniStreamCutoff)
        file_->writeSmallStream(entry, data);
    else
        file_->writeLargeStream(entry, data);
}

uint64_t MsgStorage::writeStream(const std::string& name, pst::ByteSource& source)
{
    const uint64_t total = source.size();
    if (total >= MsgCompoundFile::kMiniStreamCutoff)
        return file_->writeLargeStream(file_->addEntry(entry_, name, kTypeStream), name, source);
    // Small: read whole, then into the mini stream.
    std::array<uint8_t, MsgCompoundFile::kMiniStreamCutoff> buffer;
    // total is below the cutoff here, so the content fits the buffer. The entry is only added by
    // the writeStream call at the end, so a source that fails while being read leaves no entry
    // behind.
    size_t done = 0;
    while (done < total) {
        const size_t n = source.read(done, std::span<uint8_t>(buffer).subspan(done, static_cast<size_t>(total) - done));
        if (n == 0)
            throw pst::FormatError("value for stream " + name + " ended after " + std::to_string(done) + " of " +
                                   std::to_string(total) + " bytes");
        done += n;
    }
    writeStream(name, pst::ByteView(buffer.data(), done));
    return done;
}

// Must be called before finish(), which writes the class id into the directory record.
void MsgStorage::setClassId(const pst::Guid& clsid) { file_->entries_[entry_].clsid = clsid; }

} // namespace mailstore
