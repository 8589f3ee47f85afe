#include "pst/ndb/node_database.h"

#include <array>
#include <vector>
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

uint64_t blockKey(uint64_t bid) { return bid & ~uint64_t{1}; }
} // namespace

struct NodeDatabase::Page {
    std::array<uint8_t, kPageSize> bytes;  // filled by the read, so left uninitialised here
    uint64_t ib = 0;
    uint8_t cEnt = 0;
    uint8_t cbEnt = 0;
    uint8_t cLevel = 0;
};

NodeDatabase::NodeDatabase(std::shared_ptr<RandomAccessFile> file, const Header& header)
    : file_(std::move(file)), header_(header)
{
}

std::shared_ptr<const NodeDatabase::Page> NodeDatabase::readPage(const BlockRef& ref, uint8_t ptype,
                                                                  const char* tree)
{
    if (auto cached = pages_.get(ref.ib)) return *cached;
    const Layout& l = header_.layout();
    auto where = [&] { return std::string(tree) + " page " + hex(ref.bid) + " " + atOffset(ref.ib); };
    const ErrorPlace place = ErrorPlace::block(ref.bid, ref.ib);
    if (ref.ib > file_->size() || kPageSize > file_->size() - ref.ib)
        fail(ErrorCode::Truncated, "truncated: " + where() + " lies beyond the end of the file (" + hex(file_->size()) + ")", place);
    auto page = std::make_shared_for_overwrite<Page>();
    page->ib = ref.ib;
    file_->readAt(ref.ib, page->bytes, "B-tree page");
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
    size_t minEntry;
    if (page->cLevel > 0) minEntry = l.btEntrySize;
    else if (ptype == kNbtPage) minEntry = l.nbtEntrySize;
    else minEntry = l.bbtEntrySize;
    if (page->cbEnt < minEntry) fail(ErrorCode::BadValue, where() + ": entry size " + std::to_string(page->cbEnt) + " is too small", place);
    if (size_t{page->cEnt} * page->cbEnt > metaAt)
        fail(ErrorCode::OutOfRange, where() + ": " + std::to_string(page->cEnt) + " entries do not fit in the page", place);
    pages_.put(ref.ib, page);
    return page;
}

std::optional<std::pair<const NodeDatabase::Page*, size_t>>
NodeDatabase::search(const BlockRef& root, uint8_t ptype, uint64_t key, const char* tree)
{
    const Layout& l = header_.layout();
    const bool nbt = ptype == kNbtPage;
    auto keyAt = [&](ByteView p, size_t off) -> uint64_t {
        uint64_t k = l.readId(p, off);
        return nbt ? (k & 0xFFFFFFFFu) : blockKey(k);
    };
    BlockRef ref = root;
    int expectLevel = -1;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        // Pages are known by their offset, as in the page cache.
        std::shared_ptr<const Page>& memo = lastPath_[nbt ? 0 : 1][depth];
        if (!memo || memo->ib != ref.ib) memo = readPage(ref, ptype, tree);
        const Page* page = memo.get();
        ByteView p(page->bytes);
        if (expectLevel >= 0 && page->cLevel != expectLevel)
            fail(ErrorCode::Inconsistent, std::string(tree) + " page " + hex(ref.bid) + " " + atOffset(ref.ib) + ": level " +
                 std::to_string(page->cLevel) + " where " + std::to_string(expectLevel) + " was expected",
                 ErrorPlace::block(ref.bid, ref.ib));
        const size_t count = page->cEnt;
        // Entries are sorted by key: binary search for the last key <= key.
        size_t lo = 0, hi = count;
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
        if (lo > 0) pick = lo - 1;
        if (!pick) return std::nullopt;
        size_t off = *pick * page->cbEnt;
        ref = {l.readId(p, off + l.btChildAt()), l.readId(p, off + l.btChildAt() + l.idSize)};
        expectLevel = page->cLevel - 1;
    }
    fail(ErrorCode::Cycle, std::string(tree) + ": deeper than " + std::to_string(int{kMaxTreeDepth}) + " levels", ErrorPlace::block(ref.bid, ref.ib));
}

void NodeDatabase::checkRoots()
{
    std::lock_guard lock(mutex_);
    readPage(header_.nbtRoot, kNbtPage, "NBT");
    readPage(header_.bbtRoot, kBbtPage, "BBT");
}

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

void NodeDatabase::checkPlace(const BlockEntry& entry, uint64_t bid) const
{
    auto where = [&] { return "block " + hex(bid) + " " + atOffset(entry.ib); };
    const ErrorPlace place = ErrorPlace::block(bid, entry.ib);
    if (entry.cb > header_.maxBlockData()) fail(ErrorCode::BadValue, where() + ": size " + std::to_string(entry.cb) + " is too large", place);
    const uint64_t total = header_.layout().blockTotalSize(entry.cb);
    if (entry.ib > file_->size() || total > file_->size() - entry.ib)
        fail(ErrorCode::Truncated, "truncated: " + where() + " lies beyond the end of the file (" + hex(file_->size()) + ")", place);
}

std::span<uint8_t> NodeDatabase::checkAndDecode(const BlockEntry& entry, uint64_t bid, std::span<uint8_t> raw) const
{
    auto where = [&] { return "block " + hex(bid) + " " + atOffset(entry.ib); };
    const ErrorPlace place = ErrorPlace::block(bid, entry.ib);
    const Layout& l = header_.layout();
    ByteView t = ByteView(raw).subspan(raw.size() - l.blockTrailerSize);
    uint16_t cb = readU16(t, Layout::kBlockSizeAt);
    uint16_t sig = readU16(t, Layout::kBlockSigAt);
    uint32_t crc = readU32(t, l.blockCrcAt);
    uint64_t tbid = l.readId(t, l.blockBidAt);
    if (cb != entry.cb)
        fail(ErrorCode::Inconsistent, where() + ": trailer size " + std::to_string(cb) + " differs from the B-tree's " + std::to_string(entry.cb), place);
    if (blockKey(tbid) != blockKey(bid)) fail(ErrorCode::Inconsistent, where() + ": the trailer says it is block " + hex(tbid), place);
    if (kCheckSums && sig != blockSignature(entry.ib, tbid)) fail(ErrorCode::BadSignature, where() + ": bad signature", place);
    const std::span<uint8_t> data = raw.first(cb);
    if (kCheckSums && crc32Pst(data) != crc) fail(ErrorCode::BadCrc, where() + ": CRC mismatch", place);
    if (!isInternalBid(bid)) decodeBlock(data, header_.crypt, tbid);
    return data;
}

BlockData NodeDatabase::readEntry(const BlockEntry& entry, uint64_t bid)
{
    checkPlace(entry, bid);
    const size_t total = static_cast<size_t>(header_.layout().blockTotalSize(entry.cb));
    // Read, checked and decoded in place: no zero-filled buffer, one allocation.
    auto raw = std::make_shared_for_overwrite<uint8_t[]>(total);
    file_->readAt(entry.ib, {raw.get(), total}, "block");
    const size_t cb = checkAndDecode(entry, bid, {raw.get(), total}).size();
    BlockData block(std::move(raw), cb);
    std::lock_guard lock(mutex_);
    blocks_.put(blockKey(bid), block);
    return block;
}

void NodeDatabase::readBlocks(std::span<const uint64_t> bids, const std::function<bool(size_t, ByteView)>& take)
{
    const Layout& l = header_.layout();
    // One buffer for the runs, reused from call to call (a second caller at the
    // same time gets its own).
    std::unique_ptr<uint8_t[]> buffer;
    {
        std::lock_guard lock(mutex_);
        buffer = std::move(runBuffer_);
    }
    if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(kRunBytes);
    struct Placed {
        BlockEntry entry;
        size_t at;
        size_t total;
    };
    std::vector<Placed> run;
    size_t i = 0;
    bool more = true;
    while (more && i < bids.size()) {
        // Gather blocks that follow each other in the file, as long as each is
        // in the block B-tree and inside the file; anything else is left to
        // readBlock below, which reports it as it always has.
        run.clear();
        size_t used = 0;
        for (size_t j = i; j < bids.size(); ++j) {
            std::optional<BlockEntry> e;
            {
                std::lock_guard lock(mutex_);
                e = findBlockLocked(bids[j]);
            }
            if (!e || e->cb > header_.maxBlockData()) break;
            const size_t total = static_cast<size_t>(l.blockTotalSize(e->cb));
            if (e->ib > file_->size() || total > file_->size() - e->ib) break;
            if (!run.empty() && (e->ib != run.back().entry.ib + run.back().total || used + total > kRunBytes)) break;
            run.push_back({*e, used, total});
            used += total;
        }
        if (run.empty()) {
            const BlockData one = readBlock(bids[i]);
            more = take(i, one.view());
            ++i;
            continue;
        }
        file_->readAt(run.front().entry.ib, {buffer.get(), used}, run.size() > 1 ? "blocks" : "block");
        for (const Placed& b : run) {
            ByteView data = checkAndDecode(b.entry, bids[i], {buffer.get() + b.at, b.total});
            more = take(i, data);
            ++i;
            if (!more) break;
        }
    }
    std::lock_guard lock(mutex_);
    runBuffer_ = std::move(buffer);
}

} // namespace pst
