/*
 * Finds nodes and blocks of a PST by descending its two B-trees from the roots named in the
 * header, and turns block entries into checked, decoded bytes. A lookup goes through search, which
 * takes pages from lastPath_, then the page cache, then the file by way of readPage. A block read
 * goes on from the entry to checkPlace, the read itself and checkAndDecode. mutex_ guards the
 * caches, lastPath_ and the spare buffers; pages are read while it is held, block bytes while it
 * is not. readBlocksInto shares the lookups and checks but fills the caller's memory directly,
 * with readBlock as its fallback.
 */
#include "pst/ndb/node_database.h"

#include <algorithm>
#include <array>
#include <string>

#include "pst/io/block_cipher.h"
#include "pst/io/crc.h"

namespace pst {

namespace {
// Fuzzing builds skip checksum and signature comparisons so that mutated
// input reaches the parsers behind them.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kCheckSums = false;
#else
constexpr bool kCheckSums = true;
#endif
constexpr uint8_t kBbtPage = kPageBbt;
constexpr uint8_t kNbtPage = kPageNbt;

// The lowest bit of a block id takes no part in comparisons: 0x14 and 0x15 both give the key 0x14.
// The cache and the BBT search must use the same key, or one block would be known under two names.
uint64_t blockKey(uint64_t bid) { return bid & ~uint64_t{1}; }
} // namespace

// The entry count, entry size and level are copied out of the bytes once readPage has begun
// checking them, so search can step through the entries without testing bounds again.
struct NodeDatabase::Page {
    std::array<uint8_t, kPageSize> bytes;  // filled by the read, so left uninitialised here
    uint64_t ib = 0;
    uint8_t cEnt = 0;
    uint8_t cbEnt = 0;
    uint8_t cLevel = 0;
};

NodeDatabase::NodeDatabase(std::shared_ptr<RandomAccessFile> file, const Header& header)
    : file_(std::move(file)), windows_(file_), header_(header)
{
}

// The caller holds mutex_. The page enters the cache only after the last check, so a damaged page
// is read and refused again on each call instead of being served later.
std::shared_ptr<const NodeDatabase::Page> NodeDatabase::readPage(const BlockRef& ref, uint8_t ptype,
                                                                  const char* tree)
{
    if (auto cached = pages_.get(ref.ib)) return *cached;
    const Layout& l = header_.layout();
    auto where = [&] { return std::string(tree) + " page " + hex(ref.bid) + " " + atOffset(ref.ib); };
    const ErrorPlace place = ErrorPlace::block(ref.bid, ref.ib);
    // Comparing ib with the size first keeps the subtraction from wrapping; ib + kPageSize could
    // overflow for a damaged offset near the top of the 64-bit range.
    if (ref.ib > file_->size() || kPageSize > file_->size() - ref.ib)
        fail(ErrorCode::Truncated, "truncated: " + where() + " lies beyond the end of the file (" + hex(file_->size()) + ")", place);
    auto page = std::make_shared_for_overwrite<Page>();
    page->ib = ref.ib;
    windows_.readAt(ref.ib, page->bytes, "B-tree page");
    ByteView p(page->bytes);

    const size_t trailerAt = l.pageTrailerAt;
    if (p[trailerAt] != ptype || p[trailerAt + 1] != ptype)
        fail(ErrorCode::BadType, where() + ": wrong page type " + hex(p[trailerAt]) + " (expected " + hex(ptype) + ")", place);
    uint32_t crc = readU32(p, l.pageCrcAt);
    uint64_t bid = l.readId(p, l.pageBidAt);
    if (bid != ref.bid) fail(ErrorCode::Inconsistent, where() + ": the page says it is " + hex(bid), place);
    if (kCheckSums && crc32Pst(p.subspan(0, trailerAt)) != crc) fail(ErrorCode::BadCrc, where() + ": CRC mismatch", place);
    if (kCheckSums && readU16(p, l.pageSigAt) != blockSignature(ref.ib, ref.bid))
        fail(ErrorCode::BadSignature, where() + ": bad signature", place);

    const size_t metaAt = l.btEntriesBytes;
    page->cEnt = p[l.btCountAt()];
    page->cbEnt = p[l.btEntrySizeAt()];
    page->cLevel = p[l.btLevelAt()];
    // Entries larger than the layout's are accepted, because search steps by the page's own cbEnt;
    // smaller ones would let a field read run into the next entry.
    size_t minEntry;
    if (page->cLevel > 0) minEntry = l.btEntrySize;
    else if (ptype == kNbtPage) minEntry = l.nbtEntrySize;
    else minEntry = l.bbtEntrySize;
    if (page->cbEnt < minEntry) fail(ErrorCode::BadValue, where() + ": entry size " + std::to_string(page->cbEnt) + " is too small", place);
    // Keeps every entry before the page's metadata: 20 entries of 24 bytes need 480 bytes, which
    // must not exceed btEntriesBytes. An empty page passes, and a search in it finds nothing.
    if (size_t{page->cEnt} * page->cbEnt > metaAt)
        fail(ErrorCode::OutOfRange, where() + ": " + std::to_string(page->cEnt) + " entries do not fit in the page", place);
    pages_.put(ref.ib, page);
    return page;
}

// The caller holds mutex_ and keeps holding it while it uses the result: the returned pointer is
// kept alive by lastPath_, whose slot the next search may replace.
std::optional<std::pair<const NodeDatabase::Page*, size_t>>
NodeDatabase::search(const BlockRef& root, uint8_t ptype, uint64_t key, const char* tree)
{
    const Layout& l = header_.layout();
    const bool nbt = ptype == kNbtPage;
    // Node ids are compared by their low 32 bits, since the key field can be wider than a node id.
    // Block ids lose their lowest bit here, so the key passed in must have gone through blockKey
    // too.
    auto keyAt = [&](ByteView p, size_t off) -> uint64_t {
        uint64_t k = l.readId(p, off);
        return nbt ? (k & 0xFFFFFFFFu) : blockKey(k);
    };
    BlockRef ref = root;
    int expectLevel = -1;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        // Pages are known by their offset, as in the page cache.
        std::shared_ptr<const Page>& memo = lastPath_[nbt ? 0 : 1][depth];
        // memo refers to the slot in lastPath_, so this assignment also updates the remembered
        // path. If readPage throws, the slot keeps its former page.
        if (!memo || memo->ib != ref.ib) memo = readPage(ref, ptype, tree);
        const Page* page = memo.get();
        ByteView p(page->bytes);
        // The level must fall by exactly one at each step, which stops a child pointer that leads
        // back up the tree. The root has no expected level yet.
        if (expectLevel >= 0 && page->cLevel != expectLevel)
            fail(ErrorCode::Inconsistent, std::string(tree) + " page " + hex(ref.bid) + " " + atOffset(ref.ib) + ": level " +
                 std::to_string(page->cLevel) + " where " + std::to_string(expectLevel) + " was expected",
                 ErrorPlace::block(ref.bid, ref.ib));
        const size_t count = page->cEnt;
        // Entries are sorted by key: binary search for the last key <= key.
        size_t lo = 0, hi = count;
        // Ends with lo as the number of keys <= key. With keys 10, 20, 30 and key 25, mid 1 moves
        // lo to 2, mid 2 moves hi to 2, and entry lo - 1 = 1 (key 20) is the one to follow. With
        // key 5, lo stays 0.
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (keyAt(p, mid * page->cbEnt) <= key) lo = mid + 1;
            else hi = mid;
        }
        if (page->cLevel == 0) {
            if (lo > 0 && keyAt(p, (lo - 1) * page->cbEnt) == key) return std::make_pair(page, lo - 1);
            // A leaf out of order still finds its entries, as it always did.
            for (size_t i = 0; i < count; ++i)
                if (keyAt(p, i * page->cbEnt) == key) return std::make_pair(page, i);
            return std::nullopt;
        }
        std::optional<size_t> pick;
        // An inner entry covers keys from its own up to the next entry's, so a key below the first
        // entry is in no child.
        if (lo > 0) pick = lo - 1;
        if (!pick) return std::nullopt;
        size_t off = *pick * page->cbEnt;
        // A child reference is a block id followed by a file offset, each idSize bytes wide.
        ref = {l.readId(p, off + l.btChildAt()), l.readId(p, off + l.btChildAt() + l.idSize)};
        expectLevel = page->cLevel - 1;
    }
    // Reached after kMaxTreeDepth (16) pages without a leaf, so a root of level 15 is the highest
    // that can be searched. The same bound keeps depth inside lastPath_.
    fail(ErrorCode::Cycle, std::string(tree) + ": deeper than " + std::to_string(int{kMaxTreeDepth}) + " levels", ErrorPlace::block(ref.bid, ref.ib));
}

void NodeDatabase::checkRoots()
{
    std::lock_guard lock(mutex_);
    readPage(header_.nbtRoot, kNbtPage, "NBT");
    readPage(header_.bbtRoot, kBbtPage, "BBT");
}

// The fields are copied out while the lock is held, so the entry stays usable after the page is
// gone.
std::optional<NodeEntry> NodeDatabase::findNode(uint32_t nid)
{
    std::lock_guard lock(mutex_);
    auto hit = search(header_.nbtRoot, kNbtPage, nid, "NBT");
    if (!hit) return std::nullopt;
    ByteView p(hit->first->bytes);
    size_t off = hit->second * hit->first->cbEnt;
    NodeEntry e;
    e.nid = nid;
    const Layout& l = header_.layout();
    e.bidData = l.readId(p, off + l.nbtDataAt());
    e.bidSub = l.readId(p, off + l.nbtSubAt());
    e.nidParent = readU32(p, off + l.nbtParentAt());
    return e;
}

std::optional<BlockEntry> NodeDatabase::findBlock(uint64_t bid)
{
    std::lock_guard lock(mutex_);
    return findBlockLocked(bid);
}

// For callers that already hold mutex_, which cannot be locked twice by one thread. The entry's
// bid is the stored one and may differ from the requested id in its lowest bit.
std::optional<BlockEntry> NodeDatabase::findBlockLocked(uint64_t bid)
{
    auto hit = search(header_.bbtRoot, kBbtPage, blockKey(bid), "BBT");
    if (!hit) return std::nullopt;
    ByteView p(hit->first->bytes);
    size_t off = hit->second * hit->first->cbEnt;
    BlockEntry e;
    const Layout& l = header_.layout();
    e.bid = l.readId(p, off);
    e.ib = l.readId(p, off + l.bbtIbAt());
    e.cb = readU16(p, off + l.bbtSizeAt());
    e.cRef = readU16(p, off + l.bbtRefCountAt());
    return e;
}

// The lock is released before readEntry, which takes it again itself and reads the file without
// it. Two threads that miss the same block may therefore both read it.
BlockData NodeDatabase::readBlock(uint64_t bid)
{
    std::optional<BlockEntry> entry;
    {
        std::lock_guard lock(mutex_);
        if (auto cached = blocks_.get(blockKey(bid))) return *cached;
        entry = findBlockLocked(bid);
    }
    if (!entry) fail(ErrorCode::Missing, "block " + hex(bid) + " is missing from the block B-tree", ErrorPlace::block(bid));
    return readEntry(*entry, bid);
}

BlockData NodeDatabase::readBlock(uint64_t bid, const BlockEntry& entry)
{
    {
        std::lock_guard lock(mutex_);
        if (auto cached = blocks_.get(blockKey(bid))) return *cached;
    }
    return readEntry(entry, bid);
}

// Must run before the read: readEntry's buffer is sized for the largest block, not for this entry.
void NodeDatabase::checkPlace(const BlockEntry& entry, uint64_t bid) const
{
    auto where = [&] { return "block " + hex(bid) + " " + atOffset(entry.ib); };
    const ErrorPlace place = ErrorPlace::block(bid, entry.ib);
    if (entry.cb > header_.maxBlockData()) fail(ErrorCode::BadValue, where() + ": size " + std::to_string(entry.cb) + " is too large", place);
    const uint64_t total = header_.layout().blockTotalSize(entry.cb);
    if (entry.ib > file_->size() || total > file_->size() - entry.ib)
        fail(ErrorCode::Truncated, "truncated: " + where() + " lies beyond the end of the file (" + hex(file_->size()) + ")", place);
}

// The CRC covers the bytes as stored, so decoding comes last and must happen once per read.
// Signature and decoding use the trailer's own id, which may differ from bid in its lowest bit.
// Internal blocks are left as they are.
void NodeDatabase::checkAndDecode(const BlockEntry& entry, uint64_t bid, std::span<uint8_t> data, ByteView trailer) const
{
    auto where = [&] { return "block " + hex(bid) + " " + atOffset(entry.ib); };
    const ErrorPlace place = ErrorPlace::block(bid, entry.ib);
    const Layout& l = header_.layout();
    uint16_t cb = readU16(trailer, Layout::kBlockSizeAt);
    uint16_t sig = readU16(trailer, Layout::kBlockSigAt);
    uint32_t crc = readU32(trailer, l.blockCrcAt);
    uint64_t tbid = l.readId(trailer, l.blockBidAt);
    if (cb != entry.cb)
        fail(ErrorCode::Inconsistent, where() + ": trailer size " + std::to_string(cb) + " differs from the B-tree's " + std::to_string(entry.cb), place);
    if (blockKey(tbid) != blockKey(bid)) fail(ErrorCode::Inconsistent, where() + ": the trailer says it is block " + hex(tbid), place);
    if (kCheckSums && sig != blockSignature(entry.ib, tbid)) fail(ErrorCode::BadSignature, where() + ": bad signature", place);
    if (kCheckSums && crc32Pst(data) != crc) fail(ErrorCode::BadCrc, where() + ": CRC mismatch", place);
    if (!isInternalBid(bid)) decodeBlock(data, header_.crypt, tbid);
}

BlockData NodeDatabase::readEntry(const BlockEntry& entry, uint64_t bid)
{
    checkPlace(entry, bid);
    const Layout& l = header_.layout();
    const size_t total = static_cast<size_t>(l.blockTotalSize(entry.cb));
    // Read, checked and decoded in place, in a buffer that fits any block: a
    // spare one when there is one, else a new one that is not zero-filled.
    std::shared_ptr<uint8_t[]> raw;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            raw = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!raw) raw = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(l.blockTotalSize(l.maxBlockData)));
    // total counts data, padding and trailer. With a 16-byte trailer, 100 data bytes occupy 128:
    // data at 0 to 99, padding to 111, trailer from 112. Hence the data is taken from the front
    // and the trailer from the back.
    const std::span<uint8_t> all(raw.get(), total);
    windows_.readAt(entry.ib, all, "block");
    checkAndDecode(entry, bid, all.first(entry.cb), all.last(l.blockTrailerSize));
    BlockData block(std::move(raw), entry.cb);
    std::lock_guard lock(mutex_);
    BlockData old = blocks_.put(blockKey(bid), block);
    // A count of 1 means only old still holds the bytes, so no reader can see them overwritten. An
    // empty old counts 0 and is not kept.
    if (old.bytes_.use_count() == 1 && spare_.size() < kSpareBuffers)
        spare_.push_back(std::const_pointer_cast<uint8_t[]>(std::move(old.bytes_)));
    return block;
}

size_t NodeDatabase::readBlocksInto(std::span<const uint64_t> bids, std::span<uint8_t> out, size_t stride)
{
    const Layout& l = header_.layout();
    // A block's padding and trailer follow its data: at most 63 + 16 bytes.
    constexpr size_t kMaxTail = 64 + 16;
    struct Placed {
        BlockEntry entry;
        std::span<uint8_t> data;  // in out
        std::span<uint8_t> tail;  // in tails
    };
    std::array<Placed, kRunBlocks> run;
    std::array<std::span<uint8_t>, 2 * kRunBlocks> pieces;
    std::array<uint8_t, kRunBlocks * kMaxTail> tails;
    // The last block may be shorter: with 20000 bytes of out and a stride of 8176, the blocks must
    // hold 8176, 8176 and 3648 bytes. Callers check i * stride < out.size() first, so the
    // subtraction cannot wrap.
    auto wanted = [&](size_t i) { return std::min(stride, out.size() - i * stride); };
    size_t i = 0;
    while (i < bids.size() && i * stride < out.size()) {
        // Gather blocks that follow each other in the file, as long as each is
        // in the block B-tree, inside the file and of the size asked for;
        // anything else is left to readBlock below, which reports it as it
        // always has.
        size_t n = 0;
        size_t used = 0;
        for (size_t j = i; j < bids.size() && j * stride < out.size() && n < kRunBlocks; ++j) {
            std::optional<BlockEntry> e;
            {
                std::lock_guard lock(mutex_);
                e = findBlockLocked(bids[j]);
            }
            if (!e || e->cb > header_.maxBlockData() || e->cb != wanted(j)) break;
            const size_t total = static_cast<size_t>(l.blockTotalSize(e->cb));
            if (e->ib > file_->size() || total > file_->size() - e->ib) break;
            // The first block is exempt from the byte limit. Full blocks of 8176 data bytes take
            // 8192 in the file, so 32 of them fill kRunBytes.
            if (n > 0 && (e->ib != run[n - 1].entry.ib + l.blockTotalSize(run[n - 1].entry.cb) || used + total > kRunBytes)) break;
            run[n] = {*e, out.subspan(j * stride, e->cb), std::span<uint8_t>(tails).subspan(n * kMaxTail, total - e->cb)};
            pieces[2 * n] = run[n].data;
            pieces[2 * n + 1] = run[n].tail;
            ++n;
            used += total;
        }
        // The block at i could not start a run. readBlock throws if it is missing or damaged; if
        // it is merely of another size, the loop ends and i tells the caller where.
        if (n == 0) {
            const BlockData one = readBlock(bids[i]);
            if (one.size() != wanted(i)) break;
            std::copy(one.view().begin(), one.view().end(), out.begin() + static_cast<std::ptrdiff_t>(i * stride));
            ++i;
            continue;
        }
        // One read puts the data straight into out and the padding and trailers into tails. The
        // checks follow in block order, so the first damaged block is the one reported; after a
        // throw, later parts of out may hold undecoded bytes.
        file_->readScattered(run[0].entry.ib, std::span(pieces).first(2 * n), n > 1 ? "blocks" : "block");
        for (size_t k = 0; k < n; ++k, ++i)
            checkAndDecode(run[k].entry, bids[i], run[k].data, ByteView(run[k].tail).last(l.blockTrailerSize));
    }
    return i;
}

} // namespace pst
