// Block pass: placement, trailer, signature and CRC of every BBT entry, and
// the internal-bit rule (internal blocks carry an XBLOCK/SLBLOCK header).
// Later passes read blocks through the same checks, told nothing, so that a
// block this pass refused is never used.
#include <algorithm>
#include <tuple>

#include "pst/check/check_context.h"
#include "pst/io/crc.h"
#include "pst/io/error.h"

namespace pst::check {

namespace {

// Entries checked at a time, in file order so the reads run forward.
constexpr size_t kBlocksPerBatch = 1u << 15;

std::string blockWhere(const BlockEntry& b) { return blockName(b.bid) + " " + atOffset(b.ib); }

} // namespace

std::optional<Bytes> readSoundBlock(const CheckContext& ctx, const BlockEntry& b, Report* r)
{
    const Layout& l = ctx.layout;
    auto error = [&](const std::string& text) {
        if (r) r->error(blockWhere(b) + ": " + text);
    };
    if ((b.bid & ~uint64_t{3}) == 0) {
        error("block id 0 is not valid");
        return std::nullopt;
    }
    if (b.cb > l.maxBlockData) {
        error("size " + std::to_string(b.cb) + " in the BBT exceeds the maximum of " + std::to_string(l.maxBlockData));
        return std::nullopt;
    }
    const uint64_t total = l.blockTotalSize(b.cb);
    if (b.ib % 64 != 0) {
        error("block is not 64-byte aligned");
        return std::nullopt;
    }
    if (b.ib < kFirstAMapOffset || b.ib + total > ctx.header.ibFileEof || !ctx.file.contains(b.ib, total)) {
        error("block of " + std::to_string(total) + " bytes lies outside the allocation area of the file");
        return std::nullopt;
    }
    if ((b.ib - kFirstAMapOffset) / kIntervalSize != (b.ib + total - 1 - kFirstAMapOffset) / kIntervalSize) {
        error("block crosses an allocation interval boundary");
        return std::nullopt;
    }
    Bytes raw = ctx.file.read(b.ib, static_cast<size_t>(total));
    ByteView v(raw);
    const size_t t = static_cast<size_t>(total) - l.blockTrailerSize;
    const uint16_t cb = readU16(v, t);
    const uint16_t wSig = readU16(v, t + 2);
    const uint32_t crc = l.unicode ? readU32(v, t + 4) : readU32(v, t + 8);
    const uint64_t bid = l.unicode ? readU64(v, t + 8) : readU32(v, t + 4);
    bool ok = true;
    if (cb != b.cb) {
        error("trailer cb " + std::to_string(cb) + " differs from the BBT size " + std::to_string(b.cb));
        ok = false;
    }
    if ((bid & ~uint64_t{1}) != (b.bid & ~uint64_t{1})) {
        error("trailer bid " + hex(bid) + " differs from the BBT bid");
        ok = false;
    }
    if (wSig != blockSignature(b.ib, b.bid)) {
        error("signature " + hex(wSig) + ", expected " + hex(blockSignature(b.ib, b.bid)));
        ok = false;
    }
    const uint32_t computed = crc32Pst(v.subspan(0, b.cb));
    if (crc != computed) {
        error("CRC is " + hex(crc) + ", computed " + hex(computed));
        ok = false;
    }
    if (!ok) return std::nullopt;
    if (r && std::any_of(raw.begin() + b.cb, raw.begin() + static_cast<long>(t), [](uint8_t x) { return x != 0; }))
        r->quirk(blockWhere(b) + ": padding between data and trailer is not zero");
    if (isInternalBid(b.bid)) {
        const uint8_t btype = b.cb >= 2 ? raw[0] : 0, level = b.cb >= 2 ? raw[1] : 0xFF;
        const bool known = (btype == 0x01 && (level == 1 || level == 2)) || (btype == 0x02 && (level == 0 || level == 1));
        if (!known) {
            error("internal block (bid bit 1 set) has btype/cLevel " + hex(btype) + "/" + hex(level) +
                  ", not an XBLOCK, XXBLOCK, SLBLOCK or SIBLOCK");
            return std::nullopt;
        }
    }
    raw.resize(b.cb);
    return raw;
}

void checkBlocks(CheckContext& ctx)
{
    std::vector<BlockEntry> batch;
    batch.reserve(kBlocksPerBatch);
    auto checkBatch = [&] {
        std::sort(batch.begin(), batch.end(), [](const BlockEntry& a, const BlockEntry& b) { return a.ib < b.ib; });
        for (const BlockEntry& b : batch) {
            if (readSoundBlock(ctx, b, &ctx.report) || ctx.manyUnsound) continue;
            if (ctx.unsoundBlocks.size() == CheckContext::kUnsoundKept) {
                ctx.manyUnsound = true;
                ctx.unsoundBlocks = {};
                continue;
            }
            ctx.unsoundBlocks.push_back(BlockRef{b.bid, b.ib});
        }
        batch.clear();
    };
    ctx.forEachBlock([&](const BlockEntry& b) {
        batch.push_back(b);
        if (batch.size() == kBlocksPerBatch) checkBatch();
    });
    checkBatch();
    std::sort(ctx.unsoundBlocks.begin(), ctx.unsoundBlocks.end(),
              [](const BlockRef& x, const BlockRef& y) { return std::tie(x.bid, x.ib) < std::tie(y.bid, y.ib); });
}

} // namespace pst::check
