#pragma once
// Test helper: edits a Unicode PST image in memory while keeping every CRC
// it does not mean to break, so that one mutation exercises one check.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "pst/io/block_cipher.h"
#include "pst/io/bytes.h"
#include "pst/io/crc.h"

namespace pst_check_test {

using pst::Bytes;

struct NbtEntry {
    size_t at = 0;  // file offset of the entry
    uint32_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint32_t nidParent = 0;
};

struct BbtEntry {
    size_t at = 0;  // file offset of the entry
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};

class PstPatcher {
public:
    explicit PstPatcher(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + path);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (u16(10) != 23) throw std::runtime_error(path + " is not a Unicode PST");
        walk(u64(224), true);
        walk(u64(240), false);
    }

    void save(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }

    uint16_t u16(size_t at) const { return pst::readU16(data, at); }
    uint32_t u32(size_t at) const { return pst::readU32(data, at); }
    uint64_t u64(size_t at) const { return pst::readU64(data, at); }
    void put16(size_t at, uint16_t v) { pst::putU16(data, at, v); }
    void put32(size_t at, uint32_t v) { pst::putU32(data, at, v); }
    void put64(size_t at, uint64_t v) { pst::putU64(data, at, v); }

    const NbtEntry& node(uint32_t nid) const
    {
        for (const auto& n : nodes)
            if (n.nid == nid) return n;
        throw std::runtime_error("no node " + std::to_string(nid));
    }
    const BbtEntry& block(uint64_t bid) const
    {
        for (const auto& b : blocks)
            if ((b.bid & ~1ull) == (bid & ~1ull)) return b;
        throw std::runtime_error("no block " + std::to_string(bid));
    }

    void fixHeaderCrcs()
    {
        put32(4, pst::crc32Pst(std::span<const uint8_t>(data).subspan(8, 471)));
        put32(524, pst::crc32Pst(std::span<const uint8_t>(data).subspan(8, 516)));
    }
    // Recomputes the CRC of the page containing file offset `at`.
    void fixPageCrc(size_t at)
    {
        const size_t page = at & ~size_t{511};
        put32(page + 500, pst::crc32Pst(std::span<const uint8_t>(data).subspan(page, 496)));
    }
    size_t trailerOf(const BbtEntry& b) const { return b.ib + ((b.cb + 16 + 63) & ~size_t{63}) - 16; }
    void fixBlockCrc(const BbtEntry& b)
    {
        put32(trailerOf(b) + 4, pst::crc32Pst(std::span<const uint8_t>(data).subspan(b.ib, b.cb)));
    }

    // The decoded data of a data block, and writing it back encoded with a fixed CRC.
    Bytes blockData(const BbtEntry& b) const
    {
        Bytes d(data.begin() + static_cast<long>(b.ib), data.begin() + static_cast<long>(b.ib + b.cb));
        pst::decodeBlock(d, crypt(), b.bid);
        return d;
    }
    void setBlockData(const BbtEntry& b, Bytes d)
    {
        pst::encodeBlock(d, crypt(), b.bid);
        std::copy(d.begin(), d.end(), data.begin() + static_cast<long>(b.ib));
        fixBlockCrc(b);
    }

    // Changes one byte in the middle of the first data block whose data
    // holds `piece`, its CRC kept, so that a reader finds it only when it
    // reads that block. False when no block holds it.
    bool damageBlockHolding(const Bytes& piece)
    {
        for (const auto& b : blocks) {
            if (b.bid & 2) continue;  // internal blocks hold no values
            const Bytes d = blockData(b);
            if (std::search(d.begin(), d.end(), piece.begin(), piece.end()) == d.end()) continue;
            data[b.ib + b.cb / 2] ^= 0x5A;
            return true;
        }
        return false;
    }

    // Sets or clears the AMap bit of the 64-byte slot at file offset `at`.
    void setAMapBit(uint64_t at, bool on)
    {
        const uint64_t amap = 0x4400 + (at - 0x4400) / 253952 * 253952;
        const uint64_t slot = (at - amap) / 64;
        uint8_t& byte = data[amap + slot / 8];
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (slot % 8));
        byte = on ? (byte | bit) : (byte & ~bit);
        fixPageCrc(amap);
    }

    std::vector<NbtEntry> nodes;
    std::vector<BbtEntry> blocks;
    Bytes data;

private:
    pst::CryptMethod crypt() const { return static_cast<pst::CryptMethod>(data[513]); }

    void walk(uint64_t ib, bool nbt)
    {
        const uint8_t cEnt = data[ib + 488], cbEnt = data[ib + 490], level = data[ib + 491];
        for (size_t i = 0; i < cEnt; ++i) {
            const size_t at = ib + i * cbEnt;
            if (level > 0) {
                walk(u64(at + 16), nbt);
            } else if (nbt) {
                nodes.push_back({at, static_cast<uint32_t>(u64(at)), u64(at + 8), u64(at + 16), u32(at + 24)});
            } else {
                blocks.push_back({at, u64(at), u64(at + 8), u16(at + 16), u16(at + 18)});
            }
        }
    }
};

} // namespace pst_check_test
