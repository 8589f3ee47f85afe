// Block pass: placement, trailer, signature and CRC of every BBT entry, and
// the internal-bit rule (internal blocks carry an XBLOCK/SLBLOCK header).
#include <algorithm>
#include <numeric>

#include "pst/check/check_context.h"
#include "pst/io/crc.h"
#include "pst/io/error.h"

namespace pst::check {

namespace {

std::string blockWhere(const BlockInfo& b) { return blockName(b.bid) + " " + atOffset(b.ib); }

bool checkOneBlock(CheckContext& ctx, BlockInfo& b)
{
    Report& r = ctx.report;
    const Layout& l = ctx.layout;
    const std::string where = blockWhere(b);
    if ((b.bid & ~uint64_t{3}) == 0) {
        r.error(where + ": block id 0 is not valid");
        return false;
    }
    if (b.cb > l.maxBlockData) {
        r.error(where + ": size " + std::to_string(b.cb) + " in the BBT exceeds the maximum of " +
                std::to_string(l.maxBlockData));
        return false;
    }
    const uint64_t total = l.blockTotalSize(b.cb);
    if (b.ib % 64 != 0) {
        r.error(where + ": block is not 64-byte aligned");
        return false;
    }
    if (b.ib < kFirstAMapOffset || b.ib + total > ctx.header.ibFileEof || !ctx.file.contains(b.ib, total)) {
        r.error(where + ": block of " + std::to_string(total) + " bytes lies outside the allocation area of the file");
        return false;
    }
    if ((b.ib - kFirstAMapOffset) / kIntervalSize != (b.ib + total - 1 - kFirstAMapOffset) / kIntervalSize) {
        r.error(where + ": block crosses an allocation interval boundary");
        return false;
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
        r.error(where + ": trailer cb " + std::to_string(cb) + " differs from the BBT size " + std::to_string(b.cb));
        ok = false;
    }
    if ((bid & ~uint64_t{1}) != (b.bid & ~uint64_t{1})) {
        r.error(where + ": trailer bid " + hex(bid) + " differs from the BBT bid");
        ok = false;
    }
    if (wSig != blockSignature(b.ib, b.bid)) {
        r.error(where + ": signature " + hex(wSig) + ", expected " + hex(blockSignature(b.ib, b.bid)));
        ok = false;
    }
    const uint32_t computed = crc32Pst(v.subspan(0, b.cb));
    if (crc != computed) {
        r.error(where + ": CRC is " + hex(crc) + ", computed " + hex(computed));
        ok = false;
    }
    if (!ok) return false;
    if (std::any_of(raw.begin() + b.cb, raw.begin() + static_cast<long>(t), [](uint8_t x) { return x != 0; }))
        r.quirk(where + ": padding between data and trailer is not zero");
    if (isInternalBid(b.bid)) {
        const uint8_t btype = b.cb >= 2 ? raw[0] : 0, level = b.cb >= 2 ? raw[1] : 0xFF;
        const bool known = (btype == 0x01 && (level == 1 || level == 2)) || (btype == 0x02 && (level == 0 || level == 1));
        if (!known) {
            r.error(where + ": internal block (bid bit 1 set) has btype/cLevel " + hex(btype) + "/" + hex(level) +
                    ", not an XBLOCK, XXBLOCK, SLBLOCK or SIBLOCK");
            return false;
        }
    }
    return true;
}

} // namespace

void checkBlocks(CheckContext& ctx)
{
    // Visit in file order so the reads are sequential.
    // 32-bit positions: the table itself is 24 bytes per block, so this
    // never runs out before memory does.
    std::vector<uint32_t> order(ctx.blocks.size());
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return ctx.blocks[a].ib < ctx.blocks[b].ib; });
    for (uint32_t i : order) ctx.blocks[i].sound = checkOneBlock(ctx, ctx.blocks[i]);
}

} // namespace pst::check
