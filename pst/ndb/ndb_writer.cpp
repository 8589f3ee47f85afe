#include "pst/ndb/ndb_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "pst/io/crc.h"
#include <stdexcept>

#include "pst/io/error.h"

namespace pst {
namespace {

// Every file we write is Unicode.
constexpr const Layout& kLayout = kUnicodeLayout;
constexpr uint64_t kFirstInterval = kFirstAMapOffset;
constexpr size_t kTrailerSize = kLayout.blockTrailerSize;
// Block buffers kept for reuse: enough for the heap blocks of one object and
// the data trees it writes at the same time.
constexpr size_t kSpareBuffers = 8;

bool hasFPMap(uint64_t k) { return pst::hasFPMap(k, true); }
size_t mapPageCount(uint64_t k) { return 1 + (hasPMap(k) ? 1 : 0) + ((hasFMap(k) || hasFPMap(k)) ? 1 : 0); }
uint64_t alignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

void putPageTrailer(std::span<uint8_t> page, uint8_t ptype, uint16_t sig, uint64_t bid)
{
    page[kLayout.pageTrailerAt] = ptype;
    page[kLayout.pageTrailerAt + 1] = ptype;
    putU16(page, kLayout.pageSigAt, sig);
    putU32(page, kLayout.pageCrcAt, crc32Pst(page.first(kLayout.pageTrailerAt)));
    putU64(page, kLayout.pageBidAt, bid);
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

NdbWriter::NdbWriter(int fd, std::string path, CryptMethod crypt, SpillLimits limits, bool backgroundWrites,
                     std::shared_ptr<const HeldFolder> scratchFolder)
    : fd_(fd), path_(std::move(path)), crypt_(crypt),
      scratchFolder_(scratchFolder ? std::move(scratchFolder) : HeldFolder::Open(folderOf(path_))),
      amaps_(scratchFolder_, limits.allocationMapsInMemory),
      bbt_(scratchFolder_, kLayout.bbtEntrySize, limits.indexEntriesInMemory, false),
      nbt_(scratchFolder_, kLayout.nbtEntrySize, limits.indexEntriesInMemory, true),
      out_(fd, path_, crypt, backgroundWrites)
{
    nidIndex_.fill(0x400);
    nidIndex_[NidType::SearchFolder] = 0x4000;
    nidIndex_[NidType::NormalMessage] = 0x10000;
    nidIndex_[NidType::AssocMessage] = 0x8000;
    pos_ = kFirstInterval;
    spareBuffers_.reserve(kSpareBuffers);
}

void NdbWriter::setCrypt(CryptMethod crypt)
{
    if (bbt_.count() != 0 || nextBlockId_ != 4)
        throw std::logic_error("the encoding of " + path_ + " is chosen before its first block");
    crypt_ = crypt;
    out_.setCrypt(crypt);
}

Bytes NdbWriter::takeBlockBuffer()
{
    Bytes b;
    if (spareBuffers_.empty()) {
        b.reserve(kMaxBlockData);
        return b;
    }
    b = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
    b.clear();
    return b;
}

void NdbWriter::returnBlockBuffer(Bytes&& buffer)
{
    if (buffer.capacity() >= kMaxBlockData && spareBuffers_.size() < kSpareBuffers)
        spareBuffers_.push_back(std::move(buffer));
}

uint32_t NdbWriter::allocateNid(uint8_t type)
{
    uint32_t index = ++nidIndex_[type & 0x1F];
    if (index >= (1u << 27)) throw std::length_error("node ids of type " + hex(type) + " are exhausted in " + path_);
    return makeNid(index, type);
}

void NdbWriter::reserveNidIndex(uint8_t type, uint32_t index)
{
    nidIndex_[type & 0x1F] = std::max(nidIndex_[type & 0x1F], index);
}

void NdbWriter::openInterval(size_t k)
{
    amaps_.extendTo(k, [](size_t n) {
        AllocationMaps::Bits bits{};
        bits[0] = 0xFF;  // the AMap itself
        if (hasPMap(n)) bits[1] = 0xFF;
        if (hasFMap(n) || hasFPMap(n)) bits[2] = 0xFF;
        return bits;
    });
}

uint64_t NdbWriter::allocate(uint64_t size, uint64_t align)
{
    for (;;) {
        uint64_t p = alignUp(pos_, align);
        size_t k = static_cast<size_t>((p - kFirstInterval) / kIntervalSize);
        openInterval(k);
        uint64_t first = intervalStart(k) + kPageSize * mapPageCount(k);
        if (p < first) p = alignUp(first, align);
        if (p + size <= intervalStart(k + 1)) {
            amaps_.mark(k, (p - intervalStart(k)) / 64, size / 64, true);
            pos_ = p + size;
            return p;
        }
        pos_ = intervalStart(k + 1);
    }
}

void NdbWriter::writeAt(uint64_t ib, ByteView data)
{
    std::span<uint8_t> room = out_.reserve(ib, data.size());
    std::copy(data.begin(), data.end(), room.begin());
}

// The block goes straight into the output chunk; its encoding (data blocks)
// and CRC are left to the writing thread.
uint64_t NdbWriter::writeBlock(uint64_t bid, ByteView data, bool encode)
{
    const size_t cb = data.size();
    if (cb == 0 || cb > kMaxBlockData)
        throw std::invalid_argument((encode ? "data block of " : "internal block of ") + std::to_string(cb) + " bytes");
    size_t total = static_cast<size_t>(alignUp(cb + kTrailerSize, 64));
    uint64_t ib = allocate(total, 64);
    const size_t trailerAt = total - kTrailerSize;
    std::span<uint8_t> block = out_.reserveBlock(ib, total, cb, trailerAt + kLayout.blockCrcAt, bid, encode);
    std::copy(data.begin(), data.end(), block.begin());
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(cb), block.end(), 0);
    std::span<uint8_t> trailer = block.subspan(trailerAt);
    putU16(trailer, Layout::kBlockSizeAt, static_cast<uint16_t>(cb));
    putU16(trailer, Layout::kBlockSigAt, blockSignature(ib, bid));
    putU64(trailer, kLayout.blockBidAt, bid);
    std::array<uint8_t, kLayout.bbtEntrySize> entry{};
    putU64(entry, 0, bid);
    putU64(entry, 8, ib);
    putU16(entry, 16, static_cast<uint16_t>(cb));
    putU16(entry, 18, 2);  // the tree's own reference plus the one node or block that points here
    bbt_.add(entry);
    return bid;
}

uint64_t NdbWriter::writeDataBlock(ByteView data)
{
    uint64_t bid = nextBlockId_;
    writeBlock(bid, data, crypt_ != CryptMethod::None);
    nextBlockId_ += 4;
    return bid;
}

uint64_t NdbWriter::writeInternalBlock(ByteView data)
{
    uint64_t bid = nextBlockId_ | 2;
    writeBlock(bid, data, false);
    nextBlockId_ += 4;
    return bid;
}

void NdbWriter::addNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t nidParent)
{
    std::array<uint8_t, kLayout.nbtEntrySize> entry{};
    putU64(entry, 0, nid);
    putU64(entry, 8, bidData);
    putU64(entry, 16, bidSub);
    putU32(entry, 24, nidParent);
    nbt_.add(entry);
}

void NdbWriter::freeBlockSpace(uint64_t ib, uint16_t cb)
{
    size_t k = static_cast<size_t>((ib - kFirstInterval) / kIntervalSize);
    uint64_t slot = (ib - intervalStart(k)) / 64;
    uint64_t slots = alignUp(cb + kTrailerSize, 64) / 64;
    amaps_.mark(k, slot, slots, false);
}

void NdbWriter::dropBlocksFrom(size_t count)
{
    bbt_.truncate(count, [&](ByteView entry) { freeBlockSpace(readU64(entry, 8), readU16(entry, 16)); });
}

uint64_t NdbWriter::fileSize() const { return intervalStart(amaps_.size()); }

NdbWriter::PageRef NdbWriter::writePage(uint8_t ptype, uint8_t cLevel, size_t cbEnt, size_t maxEntries,
                                         ByteView entries)
{
    // entries: packed, cbEnt bytes each, each starting with its 8-byte key.
    size_t n = entries.size() / cbEnt;
    std::array<uint8_t, kPageSize> page{};
    std::copy(entries.begin(), entries.end(), page.begin());
    page[kLayout.btCountAt()] = static_cast<uint8_t>(n);
    page[kLayout.btMaxCountAt()] = static_cast<uint8_t>(maxEntries);
    page[kLayout.btEntrySizeAt()] = static_cast<uint8_t>(cbEnt);
    page[kLayout.btLevelAt()] = cLevel;
    uint64_t bid = nextPageId_++;
    uint64_t ib = allocate(kPageSize, kPageSize);
    putPageTrailer(page, ptype, blockSignature(ib, bid), bid);
    writeAt(ib, page);
    return {n ? readU64(entries, 0) : 0, bid, ib};
}

std::vector<NdbWriter::PageRef> NdbWriter::writeLevel(uint8_t ptype, uint8_t cLevel, size_t cbEnt, size_t maxEntries,
                                                      const Bytes& entries)
{
    std::vector<PageRef> pages;
    size_t at = 0;
    do {
        size_t n = std::min(maxEntries * cbEnt, entries.size() - at);
        pages.push_back(writePage(ptype, cLevel, cbEnt, maxEntries, ByteView(entries).subspan(at, n)));
        at += n;
    } while (at < entries.size());
    return pages;
}

// Leaf pages filled as the entries come back in key order (the last one may
// be partly full; an empty tree is one empty leaf), then index levels above
// them until one page remains.
NdbWriter::PageRef NdbWriter::writeTree(uint8_t ptype, size_t cbEnt, RecordSpill& entries, bool uniqueKeys)
{
    const size_t leafMax = kLayout.btEntriesBytes / cbEnt;
    std::vector<PageRef> level;
    Bytes leaf;
    leaf.reserve(leafMax * cbEnt);
    bool first = true;
    uint64_t lastKey = 0;
    entries.drain([&](ByteView entry) {
        uint64_t key = readU64(entry, 0);
        if (uniqueKeys && !first && key == lastKey) throw std::invalid_argument("node " + hex(key) + " written twice in " + path_);
        first = false;
        lastKey = key;
        if (leaf.size() == leafMax * cbEnt) {
            level.push_back(writePage(ptype, 0, cbEnt, leafMax, leaf));
            leaf.clear();
        }
        appendBytes(leaf, entry);
    });
    level.push_back(writePage(ptype, 0, cbEnt, leafMax, leaf));
    uint8_t cLevel = 0;
    while (level.size() > 1) {
        Bytes up;
        up.reserve(level.size() * kLayout.btEntrySize);
        for (const PageRef& p : level) {
            appendU64(up, p.key);
            appendU64(up, p.bid);
            appendU64(up, p.ib);
        }
        level = writeLevel(ptype, ++cLevel, kLayout.btEntrySize, kLayout.btEntriesBytes / kLayout.btEntrySize, up);
    }
    return level.front();
}

void NdbWriter::finish()
{
    // Node B-tree: sorted by node id, every id once.
    PageRef nbtRoot = writeTree(kPageNbt, kLayout.nbtEntrySize, nbt_, true);
    PageRef bbtRoot = writeTree(kPageBbt, kLayout.bbtEntrySize, bbt_, false);

    const std::vector<uint16_t> freeSlots = writeMapPages();
    writeDList(freeSlots);
    out_.drain();
    if (::ftruncate(fd_, static_cast<off_t>(fileSize())) != 0)
        throw IoError("cannot size " + path_ + ": " + std::strerror(errno));
    uint64_t totalFree = 0;
    for (uint16_t n : freeSlots) totalFree += n;
    writeHeader(nbtRoot, bbtRoot, totalFree);
    out_.drain();
}

// The density list as Outlook fills it: allocation goes on in the last
// AMap (the current page); every other AMap with free slots is listed, the
// emptiest first. Its page id is bidNextP itself, as in Outlook's files.
void NdbWriter::writeDList(const std::vector<uint16_t>& freeSlots)
{
    const size_t current = freeSlots.size() - 1;
    std::vector<uint32_t> listed;
    for (size_t k = 0; k < current; ++k)
        if (freeSlots[k] != 0) listed.push_back(static_cast<uint32_t>(k));
    const size_t count = std::min(listed.size(), kDListCapacityUnicode);
    std::partial_sort(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(count), listed.end(),
                      [&](uint32_t a, uint32_t b) { return freeSlots[a] != freeSlots[b] ? freeSlots[a] > freeSlots[b] : a < b; });
    std::array<uint8_t, kPageSize> dlist{};
    dlist[0] = kDListBackfillComplete;
    dlist[1] = static_cast<uint8_t>(count);
    putU32(dlist, 4, static_cast<uint32_t>(current));
    for (size_t i = 0; i < count; ++i)
        putU32(dlist, kDListEntriesAt + 4 * i, listed[i] | static_cast<uint32_t>(freeSlots[listed[i]]) << 20);
    putPageTrailer(dlist, kPageDList, blockSignature(kDListOffset, nextPageId_), nextPageId_);
    writeAt(kDListOffset, dlist);
}

std::vector<uint16_t> NdbWriter::writeMapPages()
{
    std::vector<uint16_t> freeSlots;
    freeSlots.reserve(amaps_.size());
    std::array<uint8_t, kPageSize> full{};
    amaps_.forEach([&](size_t k, const AllocationMaps::Bits& bits) {
        uint16_t free = 0;
        for (uint8_t b : bits) free = static_cast<uint16_t>(free + 8 - __builtin_popcount(b));
        freeSlots.push_back(free);
        uint64_t a = intervalStart(k);
        std::array<uint8_t, kPageSize> page{};
        std::copy(bits.begin(), bits.end(), page.begin());
        putPageTrailer(page, kPageAMap, 0, a);
        writeAt(a, page);
        std::fill(full.begin(), full.begin() + kLayout.pageTrailerAt, 0xFF);
        if (hasPMap(k)) {
            putPageTrailer(full, kPagePMap, 0, a + kPageSize);
            writeAt(a + kPageSize, full);
        }
        if (hasFMap(k) || hasFPMap(k)) {
            putPageTrailer(full, hasFMap(k) ? kPageFMap : kPageFPMap, 0, a + 2 * kPageSize);
            writeAt(a + 2 * kPageSize, full);
        }
    });
    return freeSlots;
}

void NdbWriter::writeHeader(const PageRef& nbtRoot, const PageRef& bbtRoot, uint64_t freeSlots)
{
    const Layout& l = kLayout;
    std::array<uint8_t, kLayout.headerSize> h{};
    putU32(h, 0, kHeaderMagic);
    putU16(h, l.magicClientAt, kMagicClientPst);
    putU16(h, l.versionAt, kVersionUnicode);
    putU16(h, l.versionClientAt, kVersionClient);
    h[l.platformCreateAt] = 1;
    h[l.platformAccessAt] = 1;
    putU64(h, l.bidNextPAt, nextPageId_);
    putU32(h, l.bidNextPAt + 8, 1);  // dwUnique
    for (size_t t = 0; t < 32; ++t) putU32(h, l.rgnidAt + 4 * t, nidIndex_[t]);
    putU64(h, l.fileEofAt(), fileSize());
    putU64(h, l.amapLastAt(), intervalStart(amaps_.size() - 1));
    putU64(h, l.amapFreeAt(), freeSlots * kSlotSize);
    putU64(h, l.pmapFreeAt(), 0);
    putU64(h, l.nbtRootAt(), nbtRoot.bid);
    putU64(h, l.nbtRootAt() + l.idSize, nbtRoot.ib);
    putU64(h, l.bbtRootAt(), bbtRoot.bid);
    putU64(h, l.bbtRootAt() + l.idSize, bbtRoot.ib);
    h[l.amapValidAt()] = 2;  // the maps are exact
    std::fill(h.begin() + l.freeMapsAt, h.begin() + l.freeMapsAt + 256, 0xFF);
    h[l.sentinelAt] = kHeaderSentinel;
    h[l.cryptMethodAt] = static_cast<uint8_t>(crypt_);
    putU64(h, l.bidNextBAt, nextBlockId_);
    putU32(h, l.crcPartialAt, crc32Pst(ByteView(h.data() + l.crcPartialFrom, l.crcPartialBytes)));
    putU32(h, l.crcFullAt, crc32Pst(ByteView(h.data() + l.crcPartialFrom, l.crcFullBytes)));
    writeAt(0, h);
}

} // namespace pst
