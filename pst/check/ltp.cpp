#include "pst/check/ltp.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "pst/io/error.h"

namespace pst::check {

namespace {

constexpr uint64_t kMaxHeapBytes = 64ull << 20;  // larger heaps are not decoded
constexpr int kMaxBthLevels = 8;

size_t heapHeaderSize(size_t blockIndex)
{
    if (blockIndex == 0) return 12;
    if (blockIndex >= 8 && (blockIndex - 8) % 128 == 0) return 66;
    return 2;
}

// Unsigned little-endian comparison of two keys of the same width.
int compareKeys(ByteView a, ByteView b)
{
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

std::string keyText(ByteView k)
{
    uint64_t v = 0;
    for (size_t i = std::min<size_t>(k.size(), 8); i-- > 0;) v = (v << 8) | k[i];
    return hex(v);
}

} // namespace

std::string tagName(uint32_t tag)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", tag);
    return buf;
}

int fixedTypeWidth(uint16_t type)
{
    switch (type) {
    case 0x0002: return 2;
    case 0x0003: case 0x0004: case 0x000A: return 4;
    case 0x000B: return 1;
    case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040: return 8;
    case 0x0048: return 16;
    case 0x000D: case 0x001E: case 0x001F: case 0x00FB: case 0x00FD: case 0x00FE: case 0x0102:
    case 0x1002: case 0x1003: case 0x1004: case 0x1005: case 0x1006: case 0x1007: case 0x1014:
    case 0x1040: case 0x1048: case 0x101E: case 0x101F: case 0x1102:
        return 0;
    default: return -1;
    }
}

bool isVariableType(uint16_t type) { return fixedTypeWidth(type) == 0; }

// ---------------------------------------------------------------- heap

std::optional<Heap> Heap::open(std::vector<Bytes> blocks, const std::string& where, Report& r)
{
    if (blocks.empty()) {
        r.error(where + ": heap has no data");
        return std::nullopt;
    }
    Heap h;
    bool usable = true;
    for (size_t i = 0; i < blocks.size(); ++i) {
        ByteView d(blocks[i]);
        const std::string bw = where + ": heap block " + std::to_string(i);
        const size_t headerSize = heapHeaderSize(i);
        std::vector<uint16_t> offsets;
        if (d.size() < headerSize + 4) {
            r.error(bw + ": " + std::to_string(d.size()) + " bytes cannot hold a heap header and page map");
            usable = false;
            h.offsets_.push_back({});
            continue;
        }
        if (i == 0) {
            if (d[heap_layout::kHnSigAt] != heap_layout::kHnSignature) {
                r.error(bw + ": heap signature " + hex(d[2]) + ", expected 0xEC");
                return std::nullopt;
            }
            h.clientSig_ = d[3];
            h.userRoot_ = readU32(d, 4);
        }
        const uint16_t ibHnpm = readU16(d, 0);
        if (ibHnpm < headerSize || size_t{ibHnpm} + 4 > d.size() || ibHnpm % 2 != 0) {
            r.error(bw + ": page map offset " + std::to_string(ibHnpm) + " is outside the block or odd");
            usable = false;
            h.offsets_.push_back({});
            continue;
        }
        const uint16_t cAlloc = readU16(d, ibHnpm), cFree = readU16(d, ibHnpm + 2);
        if (size_t{ibHnpm} + 4 + 2 * (size_t{cAlloc} + 1) > d.size()) {
            r.error(bw + ": page map with " + std::to_string(cAlloc) + " allocations does not fit the block");
            usable = false;
            h.offsets_.push_back({});
            continue;
        }
        size_t zeroLength = 0;
        bool ordered = true;
        for (size_t j = 0; j <= cAlloc; ++j) offsets.push_back(readU16(d, ibHnpm + 4 + 2 * j));
        if (offsets[0] != headerSize) {
            r.error(bw + ": first allocation starts at " + std::to_string(offsets[0]) + ", expected " +
                    std::to_string(headerSize));
            ordered = false;
        }
        for (size_t j = 1; j <= cAlloc && ordered; ++j) {
            if (offsets[j] < offsets[j - 1]) {
                r.error(bw + ": allocation offsets are not ascending at allocation " + std::to_string(j));
                ordered = false;
            } else if (offsets[j] == offsets[j - 1]) {
                ++zeroLength;
            } else if (static_cast<uint32_t>(offsets[j] - offsets[j - 1]) > kMaxHeapAllocation) {
                r.error(bw + ": allocation " + std::to_string(j) + " is " + std::to_string(offsets[j] - offsets[j - 1]) +
                        " bytes, above the limit of " + std::to_string(kMaxHeapAllocation));
            }
        }
        if (ordered && offsets[cAlloc] > ibHnpm) {
            r.error(bw + ": allocations run into the page map at " + std::to_string(ibHnpm));
            ordered = false;
        }
        if (ordered && cFree != zeroLength)
            r.quirk(bw + ": page map cFree is " + std::to_string(cFree) + " but " + std::to_string(zeroLength) +
                      " allocations are empty");
        if (!ordered) {
            usable = false;
            offsets.clear();
        }
        h.offsets_.push_back(std::move(offsets));
    }
    h.blocks_ = std::move(blocks);
    if (!usable) return std::nullopt;
    return h;
}

std::optional<ByteView> Heap::allocation(uint32_t hid) const
{
    if ((hid & 0x1F) != 0) return std::nullopt;
    const size_t index = (hid >> 5) & 0x7FF, block = hid >> 16;
    if (index == 0 || block >= offsets_.size() || index >= offsets_[block].size()) return std::nullopt;
    const auto& o = offsets_[block];
    return ByteView(blocks_[block]).subspan(o[index - 1], o[index] - o[index - 1]);
}

std::optional<Heap> readHeap(const CheckContext& ctx, uint64_t bidData, const std::string& where)
{
    auto blocks = readDataBlocks(ctx, bidData, kMaxHeapBytes);
    if (!blocks) return std::nullopt;  // damaged tree, reported by the block passes
    return Heap::open(std::move(*blocks), where, ctx.report);
}

// Nodes with heap data (0xC01, 0xE01, ...) are checked as heaps; raw data
// (SAL, SMQ, ...) is not a heap.
std::optional<Heap> readHeapIfHeap(const CheckContext& ctx, const NodeInfo& n)
{
    auto first = readDataBlocks(ctx, n.bidData, 1ull << 26);
    if (!first || first->empty() || (*first)[0].size() < 4 || (*first)[0][heap_layout::kHnSigAt] != heap_layout::kHnSignature) return std::nullopt;
    return Heap::open(std::move(*first), nodeName(n.nid), ctx.report);
}

// ---------------------------------------------------------------- BTH

namespace {

bool collectBth(const Heap& heap, uint32_t hid, int level, uint8_t cbKey, uint8_t cbEnt, const std::string& where,
                Report& r, std::vector<BthRecord>& out, std::optional<ByteView> expectedFirst)
{
    auto node = heap.allocation(hid);
    if (!node) {
        r.error(where + ": BTH node " + hex(hid) + " is not an allocation of the heap");
        return false;
    }
    const size_t recordSize = level > 0 ? cbKey + 4u : size_t{cbKey} + cbEnt;
    if (node->empty() || node->size() % recordSize != 0) {
        r.error(where + ": BTH node " + hex(hid) + " of " + std::to_string(node->size()) +
                " bytes is not a whole number of " + std::to_string(recordSize) + "-byte records");
        return false;
    }
    const size_t count = node->size() / recordSize;
    if (expectedFirst && compareKeys(node->subspan(0, cbKey), *expectedFirst) != 0)
        r.error(where + ": BTH node " + hex(hid) + " starts with key " + keyText(node->subspan(0, cbKey)) +
                " but its parent names " + keyText(*expectedFirst));
    for (size_t i = 0; i < count; ++i) {
        ByteView rec = node->subspan(i * recordSize, recordSize);
        ByteView key = rec.subspan(0, cbKey);
        if (level > 0) {
            if (!collectBth(heap, readU32(rec, cbKey), level - 1, cbKey, cbEnt, where, r, out, key)) return false;
            continue;
        }
        if (!out.empty() && compareKeys(key, out.back().key) <= 0) {
            r.error(where + ": BTH key " + keyText(key) + " is not above the previous key " + keyText(out.back().key));
            return false;
        }
        out.push_back(BthRecord{key, rec.subspan(cbKey, cbEnt)});
    }
    return true;
}

} // namespace

std::optional<std::vector<BthRecord>> readBth(const Heap& heap, uint32_t hid, uint8_t cbKey, uint8_t cbEnt,
                                              const std::string& where, Report& r)
{
    auto header = heap.allocation(hid);
    if (!header || header->size() != 8) {
        r.error(where + ": BTH header " + hex(hid) + " is missing or not 8 bytes");
        return std::nullopt;
    }
    ByteView h = *header;
    if (h[0] != HeapSig::BTree) {
        r.error(where + ": BTH header type " + hex(h[0]) + ", expected 0xB5");
        return std::nullopt;
    }
    if (cbEnt == 0) cbEnt = h[2];
    if (h[1] != cbKey || h[2] != cbEnt) {
        r.error(where + ": BTH key/record sizes " + std::to_string(h[1]) + "/" + std::to_string(h[2]) + ", expected " +
                std::to_string(cbKey) + "/" + std::to_string(cbEnt));
        return std::nullopt;
    }
    const uint8_t levels = h[3];
    const uint32_t root = readU32(h, 4);
    std::vector<BthRecord> out;
    if (root == 0) {
        if (levels != 0) r.error(where + ": empty BTH has " + std::to_string(levels) + " index levels");
        return out;
    }
    if (levels > kMaxBthLevels) {
        r.error(where + ": BTH has " + std::to_string(levels) + " index levels");
        return std::nullopt;
    }
    if (!collectBth(heap, root, levels, cbKey, cbEnt, where, r, out, std::nullopt)) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------- values

namespace {

// Resolves a variable-size value's HNID in a heap or the subnodes.
bool resolveHnid(const CheckContext& ctx, const Heap& heap, const std::vector<Subnode>& subnodes, uint32_t hnid,
                 PropertyValue& v, const std::string& what)
{
    if (hnid == 0) return true;  // empty value
    if ((hnid & 0x1F) == 0) {
        auto a = heap.allocation(hnid);
        if (!a) {
            ctx.report.error(what + ": value HID " + hex(hnid) + " is not an allocation of the heap");
            return false;
        }
        v.bytes.assign(a->begin(), a->end());
        v.size = a->size();
        return true;
    }
    const Subnode* s = findSubnode(subnodes, hnid);
    if (!s) {
        ctx.report.error(what + ": value subnode " + hex(hnid) + " does not exist");
        return false;
    }
    v.inSubnode = true;
    v.subnodeNid = hnid;
    v.size = dataSize(ctx, s->bidData);
    return true;
}

void checkMultiValue(const CheckContext& ctx, const PropertyValue& v, const std::string& what)
{
    if (v.inSubnode || v.bytes.empty()) return;
    const uint16_t t = v.type;
    if (t == 0x101E || t == 0x101F || t == 0x1102) {
        ByteView b(v.bytes);
        if (b.size() < 4) {
            ctx.report.error(what + ": multi-valued value of " + std::to_string(b.size()) + " bytes has no count");
            return;
        }
        const uint32_t n = readU32(b, 0);
        if (n > (b.size() - 4) / 4) {
            ctx.report.error(what + ": multi-valued count " + std::to_string(n) + " does not fit the value");
            return;
        }
        uint32_t previous = 4 + 4 * n;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t off = readU32(b, 4 + 4 * i);
            if (off < previous || off > b.size()) {
                ctx.report.error(what + ": multi-valued item " + std::to_string(i) + " offset " + std::to_string(off) +
                                 " is out of order or outside the value");
                return;
            }
            previous = off;
        }
    } else if (t & 0x1000) {
        const int w = fixedTypeWidth(static_cast<uint16_t>(t & 0x0FFF));
        if (w > 0 && v.size % static_cast<uint64_t>(w) != 0)
            ctx.report.error(what + ": multi-valued value of " + std::to_string(v.size) +
                             " bytes is not a whole number of " + std::to_string(w) + "-byte items");
    }
}

} // namespace

std::optional<PropertyMap> readPropertyContext(const CheckContext& ctx, uint64_t bidData,
                                               const std::vector<Subnode>& subnodes, const std::string& where)
{
    Report& r = ctx.report;
    if (bidData == 0) {
        r.error(where + ": property context has no data");
        return std::nullopt;
    }
    auto heap = readHeap(ctx, bidData, where);
    if (!heap) return std::nullopt;
    if (heap->clientSig() != HeapSig::Properties) {
        r.error(where + ": heap client signature " + hex(heap->clientSig()) + ", expected 0xBC (property context)");
        return std::nullopt;
    }
    auto records = readBth(*heap, heap->userRoot(), 2, 6, where, r);
    if (!records) return std::nullopt;
    PropertyMap props;
    for (const BthRecord& rec : *records) {
        const uint16_t id = readU16(rec.key, 0);
        PropertyValue v;
        v.type = readU16(rec.data, 0);
        const uint32_t hnid = readU32(rec.data, 2);
        const std::string what = where + ": property " + tagName((uint32_t{id} << 16) | v.type);
        const int width = fixedTypeWidth(v.type);
        if (width < 0) {
            r.quirk(what + ": unknown property type");
            continue;
        }
        if (width > 0 && width <= 4) {
            for (int i = 0; i < width; ++i) v.bytes.push_back(static_cast<uint8_t>(hnid >> (8 * i)));
            v.size = static_cast<uint64_t>(width);
        } else if (width > 4) {
            auto a = heap->allocation(hnid);
            if (!a || a->size() != static_cast<size_t>(width)) {
                r.error(what + ": " + std::to_string(width) + "-byte value HID " + hex(hnid) +
                        " is missing or has the wrong size");
                continue;
            }
            v.bytes.assign(a->begin(), a->end());
            v.size = static_cast<uint64_t>(width);
        } else if (v.type == 0x000D) {
            auto a = (hnid & 0x1F) == 0 ? heap->allocation(hnid) : std::nullopt;
            if (!a || a->size() != 8) {
                r.error(what + ": object value HID " + hex(hnid) + " is missing or not an 8-byte {nid, size} record");
                continue;
            }
            v.bytes.assign(a->begin(), a->end());
            v.size = readU32(*a, 4);
            const uint32_t nid = readU32(*a, 0);
            if (!findSubnode(subnodes, nid)) r.error(what + ": object subnode " + hex(nid) + " does not exist");
        } else {
            if (!resolveHnid(ctx, *heap, subnodes, hnid, v, what)) continue;
            checkMultiValue(ctx, v, what);
        }
        props.emplace(id, std::move(v));
    }
    return props;
}

// ---------------------------------------------------------------- tables

int Table::columnIndex(uint32_t tag) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].tag == tag) return static_cast<int>(i);
    return -1;
}

ByteView Table::rowBytes(size_t row) const
{
    if (matrixHid_ != 0) {
        auto a = heap_->allocation(matrixHid_);
        return a->subspan(row * rowSize_, rowSize_);
    }
    return ByteView(matrix_[row / rowsPerBlock_]).subspan((row % rowsPerBlock_) * rowSize_, rowSize_);
}

std::optional<PropertyValue> Table::cell(size_t row, size_t column) const
{
    ByteView r = rowBytes(row);
    const TableColumn& c = columns[column];
    if (!(r[cebAt_ + c.iBit / 8] & (0x80 >> (c.iBit % 8)))) return std::nullopt;
    PropertyValue v;
    v.type = static_cast<uint16_t>(c.tag & 0xFFFF);
    const int width = fixedTypeWidth(v.type);
    ByteView cellBytes = r.subspan(c.ib, c.cb);
    if (width > 0 && width <= 8) {
        v.bytes.assign(cellBytes.begin(), cellBytes.end());
        v.size = c.cb;
        return v;
    }
    const uint32_t hnid = readU32(cellBytes, 0);
    if (v.type == 0x000D) {
        auto a = (hnid & 0x1F) == 0 ? heap_->allocation(hnid) : std::nullopt;
        if (a) v.bytes.assign(a->begin(), a->end());
        v.size = a && a->size() == 8 ? readU32(*a, 4) : 0;
        return v;
    }
    // Unresolvable values were reported when the table was read.
    if (hnid == 0) return v;
    if ((hnid & 0x1F) == 0) {
        if (auto a = heap_->allocation(hnid)) {
            v.bytes.assign(a->begin(), a->end());
            v.size = a->size();
        }
        return v;
    }
    if (const Subnode* s = findSubnode(subnodes_, hnid)) {
        v.inSubnode = true;
        v.subnodeNid = hnid;
        v.size = dataSize(*ctx_, s->bidData);
    }
    return v;
}

// Reads a table context in named steps: the TCINFO layout, the row index,
// the row matrix, the index against the matrix, the cells of every row.
class TableReader {
public:
    TableReader(const CheckContext& ctx, const std::vector<Subnode>& subnodes, const std::string& where)
        : ctx_(ctx), r_(ctx.report), subnodes_(subnodes), where_(where)
    {
        t_.ctx_ = &ctx;
        t_.subnodes_ = subnodes;
    }

    std::optional<Table> read(uint64_t bidData)
    {
        if (bidData == 0) {
            r_.error(where_ + ": table context has no data");
            return std::nullopt;
        }
        t_.heap_ = readHeap(ctx_, bidData, where_);
        if (!t_.heap_) return std::nullopt;
        const Heap& heap = *t_.heap_;
        if (heap.clientSig() != HeapSig::Table) {
            r_.error(where_ + ": heap client signature " + hex(heap.clientSig()) + ", expected 0x7C (table context)");
            return std::nullopt;
        }
        auto info = heap.allocation(heap.userRoot());
        if (!info || info->size() < kTcInfoFixedSize || (*info)[0] != HeapSig::Table) {
            r_.error(where_ + ": TCINFO at " + hex(heap.userRoot()) + " is missing or has the wrong type");
            return std::nullopt;
        }
        ByteView ti = *info;
        const uint32_t hidRowIndex = readU32(ti, 10), hnidRows = readU32(ti, 14);
        if (!readLayout(ti)) return std::nullopt;

        // ANSI row indexes carry 2-byte row numbers, though newer clients write 4.
        auto index = readBth(heap, hidRowIndex, 4, ctx_.layout.unicode ? 4 : 0, where_ + " row index", r_);
        if (!index) return std::nullopt;
        if (!index->empty() && index->front().data.size() != 4 && index->front().data.size() != 2) {
            r_.error(where_ + " row index: record size " + std::to_string(index->front().data.size()) + ", expected 2 or 4");
            return std::nullopt;
        }
        auto matrixRows = readMatrix(hnidRows);
        if (!matrixRows) return std::nullopt;
        if (!checkRowCounts(hnidRows, index->size(), *matrixRows)) return std::nullopt;
        std::vector<bool> indexed = matchIndex(*index, *matrixRows);
        checkCells(indexed);
        keepIndexedRows(indexed);
        return std::move(t_);
    }

private:
    // The TCINFO's group ends and column descriptors; false when the rows
    // cannot be decoded with them.
    bool readLayout(ByteView ti)
    {
        const uint8_t cCols = ti[1];
        const uint16_t end4 = readU16(ti, 2), end2 = readU16(ti, 4), end1 = readU16(ti, 6), endBm = readU16(ti, 8);
        const uint32_t hidIndex = readU32(ti, 18);
        if (ti.size() != kTcInfoFixedSize + kTcColumnSize * size_t{cCols}) {
            r_.error(where_ + ": TCINFO of " + std::to_string(ti.size()) + " bytes does not hold " + std::to_string(cCols) +
                     " column descriptors");
            return false;
        }
        if (hidIndex != 0) r_.error(where_ + ": TCINFO hidIndex is " + hex(hidIndex) + ", must be 0");
        layoutOk_ = true;
        if (!(end4 <= end2 && end2 <= end1 && end1 <= endBm) || end4 % 4 != 0 || end2 % 2 != 0)
            layoutError("TCINFO group ends " + std::to_string(end4) + "/" + std::to_string(end2) + "/" + std::to_string(end1) +
                        "/" + std::to_string(endBm) + " are out of order or misaligned");
        if (endBm - end1 != (cCols + 7) / 8)
            layoutError("cell existence bitmap is " + std::to_string(endBm - end1) + " bytes for " + std::to_string(cCols) +
                        " columns");
        std::set<uint8_t> bits;
        for (size_t i = 0; i < cCols; ++i) checkColumn(readTcColumn(ti, i), cCols, end4, end2, end1, bits);
        const int rowIdCol = t_.columnIndex(0x67F20003), rowVerCol = t_.columnIndex(0x67F30003);
        if (rowIdCol < 0 || t_.columns[rowIdCol].ib != 0 || t_.columns[rowIdCol].iBit != 0)
            layoutError("row id column 0x67F20003 is missing or not at offset 0, bit 0");
        if (rowVerCol < 0 || t_.columns[rowVerCol].ib != 4 || t_.columns[rowVerCol].iBit != 1)
            layoutError("row version column 0x67F30003 is missing or not at offset 4, bit 1");
        t_.rowSize_ = endBm;
        t_.cebAt_ = end1;
        return layoutOk_;
    }

    void checkColumn(const TableColumn& c, uint8_t cCols, uint16_t end4, uint16_t end2, uint16_t end1, std::set<uint8_t>& bits)
    {
        const std::string cw = "column " + tagName(c.tag);
        if (!t_.columns.empty() && c.tag <= t_.columns.back().tag)
            layoutError(cw + " is not above the previous column " + tagName(t_.columns.back().tag) + " (columns unsorted)");
        if (c.iBit >= cCols || !bits.insert(c.iBit).second)
            layoutError(cw + ": iBit " + std::to_string(c.iBit) + " is repeated or not below " + std::to_string(cCols));
        const int width = fixedTypeWidth(static_cast<uint16_t>(c.tag & 0xFFFF));
        // Outlook's own files have no such column, and libpff refuses to read
        // a table that has one.
        if (width < 0) r_.quirk(cw + ": unknown property type");
        const int wantCb = width < 0 ? -1 : (width == 0 || width > 8) ? 4 : width;
        if (wantCb > 0 && c.cb != wantCb)
            layoutError(cw + ": cell width " + std::to_string(c.cb) + ", expected " + std::to_string(wantCb));
        const bool inGroup = c.cb >= 4   ? (c.ib % 4 == 0 && c.ib + c.cb <= end4)
                             : c.cb == 2 ? (c.ib % 2 == 0 && c.ib >= end4 && c.ib + 2 <= end2)
                             : c.cb == 1 ? (c.ib >= end2 && c.ib + 1 <= end1)
                                         : false;
        if (!inGroup)
            layoutError(cw + ": cell at " + std::to_string(c.ib) + " (" + std::to_string(c.cb) +
                        " bytes) is outside its group or misaligned");
        t_.columns.push_back(c);
    }

    void layoutError(const std::string& text)
    {
        r_.error(where_ + ": " + text);
        layoutOk_ = false;
    }

    // The row matrix, in the heap or in a subnode; its number of rows.
    std::optional<size_t> readMatrix(uint32_t hnidRows)
    {
        if (hnidRows == 0) return 0;
        if ((hnidRows & 0x1F) == 0) {
            auto m = t_.heap_->allocation(hnidRows);
            if (!m) {
                r_.error(where_ + ": row matrix HID " + hex(hnidRows) + " is not an allocation of the heap");
                return std::nullopt;
            }
            if (m->size() % t_.rowSize_ != 0) {
                r_.error(where_ + ": row matrix of " + std::to_string(m->size()) + " bytes is not a whole number of " +
                         std::to_string(t_.rowSize_) + "-byte rows");
                return std::nullopt;
            }
            t_.matrixHid_ = hnidRows;
            return m->size() / t_.rowSize_;
        }
        const Subnode* s = findSubnode(subnodes_, hnidRows);
        if (!s) {
            r_.error(where_ + ": row matrix subnode " + hex(hnidRows) + " does not exist");
            return std::nullopt;
        }
        auto blocks = readDataBlocks(ctx_, s->bidData, 1ull << 30);
        if (!blocks) return std::nullopt;  // reported by the block passes
        t_.rowsPerBlock_ = ctx_.layout.maxBlockData / t_.rowSize_;
        size_t rows = 0;
        for (size_t i = 0; i < blocks->size(); ++i) {
            const size_t cb = (*blocks)[i].size();
            const bool last = i + 1 == blocks->size();
            if (!last && cb != ctx_.layout.maxBlockData)
                r_.error(where_ + ": row matrix block " + std::to_string(i) + " holds " + std::to_string(cb) +
                         " bytes; every block but the last must be full");
            if (last && cb % t_.rowSize_ != 0)
                r_.error(where_ + ": last row matrix block holds " + std::to_string(cb) + " bytes, not whole " +
                         std::to_string(t_.rowSize_) + "-byte rows");
            rows += std::min(cb / t_.rowSize_, t_.rowsPerBlock_);
        }
        t_.matrix_ = std::move(*blocks);
        if (t_.rowsPerBlock_ == 0) return std::nullopt;
        return rows;
    }

    bool checkRowCounts(uint32_t hnidRows, size_t indexRows, size_t matrixRows)
    {
        if ((hnidRows == 0) != (indexRows == 0))
            r_.error(where_ + ": hnidRows is " + hex(hnidRows) + " but the row index has " + std::to_string(indexRows) +
                     " rows");
        if (matrixRows < indexRows) {
            r_.error(where_ + ": row index has " + std::to_string(indexRows) + " rows but the row matrix only " +
                     std::to_string(matrixRows));
            return false;
        }
        if (matrixRows > indexRows)
            r_.quirk(where_ + ": row matrix holds " + std::to_string(matrixRows) + " rows, the row index " +
                     std::to_string(indexRows));
        return true;
    }

    // Row index against the matrix; which matrix rows the index reaches.
    std::vector<bool> matchIndex(const std::vector<BthRecord>& index, size_t matrixRows)
    {
        t_.rowIds.assign(matrixRows, 0);
        std::vector<bool> indexed(matrixRows, false);
        for (const BthRecord& rec : index) {
            const uint32_t rowId = readU32(rec.key, 0);
            const uint32_t rowIndex = rec.data.size() == 4 ? readU32(rec.data, 0) : readU16(rec.data, 0);
            if (rowIndex >= matrixRows || indexed[rowIndex]) {
                r_.error(where_ + ": row index maps row id " + hex(rowId) + " to row " + std::to_string(rowIndex) +
                         ", which is outside the matrix or already taken");
                continue;
            }
            indexed[rowIndex] = true;
            const uint32_t stored = readU32(t_.rowBytes(rowIndex), 0);
            if (stored != rowId)
                r_.error(where_ + ": row index maps row id " + hex(rowId) + " to row " + std::to_string(rowIndex) +
                         ", whose row id is " + hex(stored));
            t_.rowIds[rowIndex] = rowId;
        }
        return indexed;
    }

    void checkCells(const std::vector<bool>& indexed)
    {
        const bool rowIdColumns = t_.columnIndex(0x67F20003) >= 0 && t_.columnIndex(0x67F30003) >= 0;
        for (size_t row = 0; row < indexed.size(); ++row) {
            if (!indexed[row]) continue;
            ByteView rb = t_.rowBytes(row);
            const std::string rw = where_ + ": row " + hex(t_.rowIds[row]);
            for (const TableColumn& c : t_.columns) checkCell(rb, c, rw);
            if (rowIdColumns && (rb[t_.cebAt_] & 0xC0) != 0xC0) r_.error(rw + ": row id or row version cell is marked absent");
        }
    }

    void checkCell(ByteView rb, const TableColumn& c, const std::string& rw)
    {
        const bool exists = rb[t_.cebAt_ + c.iBit / 8] & (0x80 >> (c.iBit % 8));
        ByteView cellBytes = rb.subspan(c.ib, c.cb);
        if (!exists) {
            if (std::any_of(cellBytes.begin(), cellBytes.end(), [](uint8_t b) { return b != 0; }))
                r_.quirk(rw + ": column " + tagName(c.tag) + " is marked absent but its cell is not zero");
            return;
        }
        const uint16_t type = static_cast<uint16_t>(c.tag & 0xFFFF);
        const int width = fixedTypeWidth(type);
        if (width != 0 && width <= 8) return;
        const uint32_t hnid = readU32(cellBytes, 0);
        PropertyValue v;
        v.type = type;
        if (type == 0x000D || width > 8) {
            if (hnid != 0 && !t_.heap_->allocation(hnid) && !findSubnode(subnodes_, hnid))
                r_.error(rw + ": column " + tagName(c.tag) + " value " + hex(hnid) + " does not resolve");
        } else {
            resolveHnid(ctx_, *t_.heap_, subnodes_, hnid, v, rw + ": column " + tagName(c.tag));
        }
    }

    // Present only indexed rows, in matrix order: rows the index does not
    // reach are dead space.
    void keepIndexedRows(const std::vector<bool>& indexed)
    {
        if (std::count(indexed.begin(), indexed.end(), true) == static_cast<std::ptrdiff_t>(indexed.size())) return;
        std::vector<uint32_t> kept;
        Bytes compact;
        for (size_t row = 0; row < indexed.size(); ++row) {
            if (!indexed[row]) continue;
            ByteView rb = t_.rowBytes(row);
            compact.insert(compact.end(), rb.begin(), rb.end());
            kept.push_back(t_.rowIds[row]);
        }
        t_.matrix_.clear();
        t_.matrix_.push_back(std::move(compact));
        t_.matrixHid_ = 0;
        t_.rowsPerBlock_ = kept.size() ? kept.size() : 1;
        t_.rowIds = std::move(kept);
    }

    const CheckContext& ctx_;
    Report& r_;
    const std::vector<Subnode>& subnodes_;
    const std::string& where_;
    Table t_;
    bool layoutOk_ = true;
};

std::optional<Table> readTableContext(const CheckContext& ctx, uint64_t bidData, const std::vector<Subnode>& subnodes,
                                      const std::string& where)
{
    return TableReader(ctx, subnodes, where).read(bidData);
}

} // namespace pst::check
