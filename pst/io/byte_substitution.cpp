/*
 * Replaces each byte of a buffer in place through 256-entry tables, either with one table or with
 * three tables and a 16-bit counter that steps once per byte. The two functions at the end choose
 * on each call between the byte loop and the 64-byte form, by asking wideAvailable(). The wide
 * forms load their tables into registers once, then over64 carries a lambda across the buffer.
 * Where the wide code is compiled in, wide() may be called only after wideAvailable() has returned
 * true.
 */
#include "pst/io/byte_substitution.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PELLICOR_WIDE_SUBSTITUTION 1
#endif

namespace pst {
namespace byte_substitution {

void oneAtATime(std::span<uint8_t> data, const ByteTable& table)
{
    for (auto& b : data) b = table[b];
}

void oneAtATime(std::span<uint8_t> data, uint16_t start, const CyclicTables& t)
{
    uint16_t w = start;
    for (auto& b : data) {
        const uint8_t lo = static_cast<uint8_t>(w);
        const uint8_t hi = static_cast<uint8_t>(w >> 8);
        // The casts keep every index modulo 256, so no lookup leaves its table: b = 0xF0 with lo =
        // 0x20 reads r[0x10].
        uint8_t v = t.r[static_cast<uint8_t>(b + lo)];
        v = t.s[static_cast<uint8_t>(v + hi)];
        v = t.i[static_cast<uint8_t>(v - hi)];
        b = static_cast<uint8_t>(v - lo);
        ++w;
    }
}

#ifdef PELLICOR_WIDE_SUBSTITUTION

bool wideAvailable()
{
    // A static local, so the processor is asked once. All three features are needed: the
    // two-source byte permutes are VBMI, the byte arithmetic and byte masks are BW.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    }();
    return available;
}

// Lets these functions use AVX-512 while the rest of the file keeps the build's baseline. The
// lambdas below are functions of their own and so carry it too.
#define PELLICOR_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The 256 entries in order, 64 to a register: t0 holds entries 0 to 63, t3 holds 192 to 255.
struct WideTable {
    __m512i t0, t1, t2, t3;
};

// Two-source byte permutes pick from the table's lower or upper half by the
// index's low 7 bits; its top bit chooses between the two results.
PELLICOR_WIDE_TARGET inline __m512i lookUp(const WideTable& t, __m512i x)
{
    const __m512i low = _mm512_permutex2var_epi8(t.t0, x, t.t1);
    const __m512i high = _mm512_permutex2var_epi8(t.t2, x, t.t3);
    // For x = 0xC5 the low 7 bits are 69, which picks byte 5 of t3, entry 197; the set top bit
    // then takes high.
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

PELLICOR_WIDE_TARGET WideTable loadTable(const ByteTable& table)
{
    return {_mm512_loadu_si512(table.data()), _mm512_loadu_si512(table.data() + 64),
            _mm512_loadu_si512(table.data() + 128), _mm512_loadu_si512(table.data() + 192)};
}

// Runs code over data 64 bytes at a time; the last few bytes go through a
// mask, so nothing outside data is read or written.
template <typename Code>
PELLICOR_WIDE_TARGET inline void over64(std::span<uint8_t> data, Code code)
{
    uint8_t* p = data.data();
    size_t left = data.size();
    for (; left >= 64; p += 64, left -= 64) _mm512_storeu_si512(p, code(_mm512_loadu_si512(p)));
    if (left > 0) {
        // With 3 bytes left the mask is 0b111. A shift by 64 would be undefined, which the loop
        // above rules out.
        const __mmask64 mask = (uint64_t{1} << left) - 1;  // left < 64
        _mm512_mask_storeu_epi8(p, mask, code(_mm512_maskz_loadu_epi8(mask, p)));
    }
}

PELLICOR_WIDE_TARGET void wide(std::span<uint8_t> data, const ByteTable& table)
{
    const WideTable t = loadTable(table);
    over64(data, [&](__m512i x) PELLICOR_WIDE_TARGET { return lookUp(t, x); });
}

PELLICOR_WIDE_TARGET void wide(std::span<uint8_t> data, uint16_t start, const CyclicTables& tables)
{
    const WideTable r = loadTable(tables.r), s = loadTable(tables.s), i = loadTable(tables.i);
    alignas(64) uint8_t steps[64];
    for (int k = 0; k < 64; ++k) steps[k] = static_cast<uint8_t>(k);
    // This load faults on an address that is not a multiple of 64, hence the alignas.
    const __m512i step = _mm512_load_si512(steps);
    uint16_t w = start;
    over64(data, [&](__m512i x) PELLICOR_WIDE_TARGET {
        // Byte k's key is w + k: its low byte wraps at most once in 64
        // steps, and where it did (lo < k) the high byte is one more.
        const __m512i lo = _mm512_add_epi8(_mm512_set1_epi8(static_cast<char>(w)), step);
        // With w = 0x12FE, byte 1 has lo = 0xFF and keeps hi = 0x12; byte 2 has lo = 0x00, which
        // is below 2, and gets 0x13.
        const __mmask64 carried = _mm512_cmplt_epu8_mask(lo, step);
        const __m512i hi0 = _mm512_set1_epi8(static_cast<char>(w >> 8));
        const __m512i hi = _mm512_mask_add_epi8(hi0, carried, hi0, _mm512_set1_epi8(1));
        __m512i v = lookUp(r, _mm512_add_epi8(x, lo));
        v = lookUp(s, _mm512_add_epi8(v, hi));
        v = lookUp(i, _mm512_sub_epi8(v, hi));
        // Carried from call to call, so over64 must run the chunks once each and in buffer order.
        w = static_cast<uint16_t>(w + 64);
        return _mm512_sub_epi8(v, lo);
    });
}

#else

bool wideAvailable() { return false; }
void wide(std::span<uint8_t> data, const ByteTable& table) { oneAtATime(data, table); }
void wide(std::span<uint8_t> data, uint16_t start, const CyclicTables& tables) { oneAtATime(data, start, tables); }

#endif

} // namespace byte_substitution

void substituteBytes(std::span<uint8_t> data, const ByteTable& table)
{
    if (byte_substitution::wideAvailable()) byte_substitution::wide(data, table);
    else byte_substitution::oneAtATime(data, table);
}

void substituteCyclic(std::span<uint8_t> data, uint16_t start, const CyclicTables& tables)
{
    if (byte_substitution::wideAvailable()) byte_substitution::wide(data, start, tables);
    else byte_substitution::oneAtATime(data, start, tables);
}

} // namespace pst
