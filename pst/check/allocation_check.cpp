// Allocation pass: the map pages every interval must carry (AMap, PMap,
// FMap, FPMap), the DList, overlaps between pages and blocks, and - when the
// header says the maps are valid - that each AMap marks exactly what is
// allocated and that the free-space totals match.
#include <algorithm>
#include <array>
#include <bit>

#include "pst/check/check_context.h"
#include "pst/io/crc.h"
#include "pst/io/error.h"

namespace pst::check {

namespace {

using Bitmap = std::array<uint8_t, 496>;

const char* mapName(uint8_t ptype)
{
    switch (ptype) {
    case kPageAMap: return "AMap";
    case kPagePMap: return "PMap";
    case kPageFMap: return "FMap";
    case kPageFPMap: return "FPMap";
    default: return "page";
    }
}

class AllocationChecker {
public:
    explicit AllocationChecker(CheckContext& ctx) : ctx_(ctx), owned_(ctx.intervalCount)
    {
        for (auto& b : owned_) b.fill(0);
    }

    void run()
    {
        const bool unicode = ctx_.layout.unicode;
        uint64_t pmapZeroBits = 0;
        for (uint64_t k = 0; k < ctx_.intervalCount; ++k) {
            const uint64_t a = intervalStart(k);
            if (checkMapPage(a, kPageAMap)) amapPresent_.push_back(k);
            mark(a, kPageSize, "AMap " + hex(a));
            if (hasPMap(k)) {
                if (auto page = checkMapPage(a + 512, kPagePMap))
                    for (size_t i = 0; i < 496; ++i)
                        pmapZeroBits += 8 - std::popcount(static_cast<unsigned>((*page)[ctx_.layout.mapBitsAt + i]));
                mark(a + 512, kPageSize, "PMap " + hex(a + 512));
            }
            if (hasFMap(k) || hasFPMap(k, unicode)) {
                const uint8_t type = hasFMap(k) ? kPageFMap : kPageFPMap;
                if (auto page = checkMapPage(a + 1024, type); page && type == kPageFMap &&
                    !std::all_of(page->begin(), page->begin() + 496, [](uint8_t x) { return x == 0xFF; }))
                    ctx_.report.quirk("FMap page " + atOffset(a + 1024) + ": body is not all 0xFF");
                mark(a + 1024, kPageSize, std::string(mapName(type)) + " " + hex(a + 1024));
            }
        }
        ctx_.forEachTreePage([&](const PageRef& p) { mark(p.ib, kPageSize, "BT page " + hex(p.bid)); });
        ctx_.forEachBlock([&](const BlockEntry& b) {
            if (b.ib % 64 == 0 && b.cb <= ctx_.layout.maxBlockData)
                mark(b.ib, ctx_.layout.blockTotalSize(b.cb), blockName(b.bid));
        });
        checkDList();
        compareMaps(pmapZeroBits);
    }

private:
    std::optional<Bytes> checkMapPage(uint64_t ib, uint8_t ptype)
    {
        Report& r = ctx_.report;
        const std::string where = std::string(mapName(ptype)) + " page " + atOffset(ib);
        if (!ctx_.file.contains(ib, kPageSize)) {
            r.error(where + ": missing, the file ends at " + hex(ctx_.file.size()));
            return std::nullopt;
        }
        Bytes page = ctx_.file.read(ib, kPageSize);
        ByteView v(page);
        const Layout& l = ctx_.layout;
        const size_t t = l.pageTrailerAt;
        const uint16_t wSig = readU16(v, t + 2);
        const uint32_t crc = l.unicode ? readU32(v, t + 4) : readU32(v, t + 8);
        const uint64_t bid = l.unicode ? readU64(v, t + 8) : readU32(v, t + 4);
        if (page[t] != ptype || page[t + 1] != ptype) {
            r.error(where + ": page type " + hex(page[t]) + "/" + hex(page[t + 1]) + ", expected " + hex(ptype) +
                    " (map page missing or overwritten)");
            return std::nullopt;
        }
        bool ok = true;
        const uint32_t computed = crc32Pst(v.subspan(0, t));
        if (crc != computed) {
            r.error(where + ": page CRC is " + hex(crc) + ", computed " + hex(computed));
            ok = false;
        }
        if (wSig != 0) r.error(where + ": signature " + hex(wSig) + ", expected 0 for a map page");
        if (bid != ib) {
            r.error(where + ": trailer bid " + hex(bid) + ", expected the page offset");
            ok = false;
        }
        if (!ok) return std::nullopt;
        return page;
    }

    // Marks [ib, ib+len) as owned; reports overlaps and ranges outside the
    // allocation intervals. Earlier passes reported misplaced blocks already.
    void mark(uint64_t ib, uint64_t len, const std::string& what)
    {
        if (ib < kFirstAMapOffset || ib % 64 != 0) return;
        const uint64_t k = (ib - kFirstAMapOffset) / kIntervalSize;
        if (k >= owned_.size()) return;
        const uint64_t first = (ib - intervalStart(k)) / 64;
        const uint64_t count = (len + 63) / 64;
        if (first + count > kSlotsPerInterval) return;
        bool overlap = false;
        for (uint64_t s = first; s < first + count; ++s) {
            uint8_t& byte = owned_[k][s / 8];
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (s % 8));
            if (byte & bit) overlap = true;
            byte |= bit;
        }
        if (overlap) ctx_.report.error(what + " " + atOffset(ib) + ": overlaps another page or block");
    }

    void checkDList()
    {
        Report& r = ctx_.report;
        const Layout& l = ctx_.layout;
        if (!ctx_.file.contains(kDListOffset, kPageSize)) return;
        Bytes page = ctx_.file.read(kDListOffset, kPageSize);
        if (std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0; })) return;  // no DList
        ByteView v(page);
        const size_t t = l.pageTrailerAt;
        const std::string where = "DList page " + atOffset(kDListOffset);
        if (page[t] != kPageDList || page[t + 1] != kPageDList) {
            r.quirk(where + ": bytes present but page type is " + hex(page[t]) + ", not a DList");
            return;
        }
        const uint16_t wSig = readU16(v, t + 2);
        const uint32_t crc = l.unicode ? readU32(v, t + 4) : readU32(v, t + 8);
        const uint64_t bid = l.unicode ? readU64(v, t + 8) : readU32(v, t + 4);
        const uint32_t computed = crc32Pst(v.subspan(0, t));
        if (crc != computed) {
            r.error(where + ": page CRC is " + hex(crc) + ", computed " + hex(computed));
            return;
        }
        if (wSig != blockSignature(kDListOffset, bid))
            r.error(where + ": signature " + hex(wSig) + ", expected " + hex(blockSignature(kDListOffset, bid)));
        if (bid > ctx_.header.bidNextP)
            r.error(where + ": page id " + hex(bid) + " is above bidNextP " + hex(ctx_.header.bidNextP));
        else if (bid < ctx_.header.bidNextP)
            r.quirk(where + ": page id " + hex(bid) + " is below bidNextP " + hex(ctx_.header.bidNextP) +
                    ", which marks the list as older than the file");
        const uint8_t count = page[1];
        dlistFlags_ = page[0];
        dlistCurrent_ = readU32(v, 4);
        const size_t capacity = l.unicode ? kDListCapacityUnicode : kDListCapacityAnsi;
        if (count > capacity) {
            r.error(where + ": " + std::to_string(count) + " entries, at most " + std::to_string(capacity) + " fit");
            return;
        }
        dlistPresent_ = true;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t e = readU32(v, kDListEntriesAt + 4 * i);
            const uint32_t amap = e & 0xFFFFF, freeSlots = e >> 20;
            if (amap >= ctx_.intervalCount) {
                r.error(where + ": entry " + std::to_string(i) + " names AMap " + std::to_string(amap) + " but the file has " +
                        std::to_string(ctx_.intervalCount));
                continue;
            }
            dlistEntries_.emplace_back(amap, freeSlots);
        }
    }

    void compareMaps(uint64_t pmapZeroBits)
    {
        Report& r = ctx_.report;
        const uint8_t valid = ctx_.header.fAMapValid;
        if (valid == 0) {
            r.warning("header: fAMapValid is 0 (allocation maps marked invalid); maps not compared with the allocations");
            return;
        }
        uint64_t freeSlots = 0;
        std::vector<uint32_t> freePerAMap(ctx_.intervalCount, 0);
        for (uint64_t k : amapPresent_) {
            // Read again rather than kept: one bitmap per interval is enough memory.
            const Bytes page = ctx_.file.read(intervalStart(k), kPageSize);
            const ByteView file = ByteView(page).subspan(ctx_.layout.mapBitsAt, 496);
            const Bitmap& own = owned_[k];
            uint64_t missing = 0, unowned = 0, firstMissing = 0, firstUnowned = 0;
            for (size_t s = 0; s < kSlotsPerInterval; ++s) {
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (s % 8));
                const bool set = file[s / 8] & bit, used = own[s / 8] & bit;
                if (!set) {
                    ++freeSlots;
                    ++freePerAMap[k];
                }
                if (used && !set && missing++ == 0) firstMissing = intervalStart(k) + 64 * s;
                if (set && !used && unowned++ == 0) firstUnowned = intervalStart(k) + 64 * s;
            }
            const std::string where = "AMap page " + atOffset(intervalStart(k));
            if (missing) {
                const std::string text = where + ": " + std::to_string(missing) +
                                         " allocated 64-byte slots are marked free (first " + atOffset(firstMissing) + ")";
                if (valid == 2)
                    r.error(text);
                else
                    r.quirk(text);
            }
            if (unowned)
                r.quirk(where + ": " + std::to_string(unowned) + " slots are marked allocated but nothing uses them (first " +
                          atOffset(firstUnowned) + ")");
        }
        compareDList(freePerAMap);
        if (amapPresent_.size() != ctx_.intervalCount) return;  // totals are meaningless with maps missing
        if (ctx_.header.cbAMapFree != freeSlots * 64)
            r.error("header: cbAMapFree is " + std::to_string(ctx_.header.cbAMapFree) + ", the AMaps mark " +
                    std::to_string(freeSlots * 64) + " bytes free");
        if (ctx_.header.cbPMapFree != pmapZeroBits * 512)
            r.quirk("header: cbPMapFree is " + std::to_string(ctx_.header.cbPMapFree) + ", the PMaps mark " +
                      std::to_string(pmapZeroBits * 512) + " bytes free");
    }

    // The density list against the AMaps: each entry counts its AMap's free
    // slots; with the backfill flag (as Outlook fills it) every AMap but the
    // current one that has free slots is listed once, the emptiest first.
    void compareDList(const std::vector<uint32_t>& freePerAMap)
    {
        Report& r = ctx_.report;
        const std::string where = "DList page " + atOffset(kDListOffset);
        for (auto [amap, slots] : dlistEntries_)
            if (slots != freePerAMap[amap])
                r.quirk(where + ": entry for AMap " + std::to_string(amap) + " counts " + std::to_string(slots) +
                        " free slots, the AMap " + std::to_string(freePerAMap[amap]));
        if (!dlistPresent_ || amapPresent_.size() != ctx_.intervalCount) return;
        if (!(dlistFlags_ & kDListBackfillComplete)) {
            if (dlistEntries_.empty() && ctx_.intervalCount > 1)
                r.quirk(where + ": empty, though the file has " + std::to_string(ctx_.intervalCount) + " AMaps");
            return;
        }
        if (dlistCurrent_ >= ctx_.intervalCount) {
            r.quirk(where + ": current AMap " + std::to_string(dlistCurrent_) + " is not in the file");
            return;
        }
        std::vector<bool> listed(ctx_.intervalCount, false);
        for (size_t i = 0; i < dlistEntries_.size(); ++i) {
            const auto [amap, slots] = dlistEntries_[i];
            if (listed[amap] || amap == dlistCurrent_)
                r.quirk(where + ": AMap " + std::to_string(amap) +
                        (amap == dlistCurrent_ ? " is the current one and listed too" : " is listed twice"));
            listed[amap] = true;
            if (i > 0 && slots > dlistEntries_[i - 1].second)
                r.quirk(where + ": entry " + std::to_string(i) + " has more free slots than the one before it");
        }
        const size_t capacity = ctx_.layout.unicode ? kDListCapacityUnicode : kDListCapacityAnsi;
        if (dlistEntries_.size() >= capacity) return;
        for (uint32_t k = 0; k < ctx_.intervalCount; ++k)
            if (!listed[k] && k != dlistCurrent_ && freePerAMap[k] != 0) {
                r.quirk(where + ": AMap " + std::to_string(k) + " has " + std::to_string(freePerAMap[k]) +
                        " free slots but is not listed");
                break;
            }
    }

    CheckContext& ctx_;
    std::vector<Bitmap> owned_;  // slots some page or block occupies, per interval
    std::vector<uint64_t> amapPresent_;
    std::vector<std::pair<uint32_t, uint32_t>> dlistEntries_;  // AMap index, free slots
    bool dlistPresent_ = false;
    uint8_t dlistFlags_ = 0;
    uint32_t dlistCurrent_ = 0;
};

} // namespace

void checkAllocation(CheckContext& ctx)
{
    AllocationChecker(ctx).run();
}

} // namespace pst::check
