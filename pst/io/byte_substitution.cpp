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

#ifdef PELLICOR_WIDE_SUBSTITUTION

bool wideAvailable()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    }();
    return available;
}

#define PELLICOR_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct WideTable {
    __m512i t0, t1, t2, t3;
};

// Two-source byte permutes pick from the table's lower or upper half by the
// index's low 7 bits; its top bit chooses between the two results.
PELLICOR_WIDE_TARGET inline __m512i lookUp(const WideTable& t, __m512i x)
{
    const __m512i low = _mm512_permutex2var_epi8(t.t0, x, t.t1);
    const __m512i high = _mm512_permutex2var_epi8(t.t2, x, t.t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

PELLICOR_WIDE_TARGET void wide(std::span<uint8_t> data, const ByteTable& table)
{
    const WideTable t{_mm512_loadu_si512(table.data()), _mm512_loadu_si512(table.data() + 64),
                      _mm512_loadu_si512(table.data() + 128), _mm512_loadu_si512(table.data() + 192)};
    uint8_t* p = data.data();
    size_t left = data.size();
    for (; left >= 64; p += 64, left -= 64) _mm512_storeu_si512(p, lookUp(t, _mm512_loadu_si512(p)));
    if (left > 0) {
        // The last few bytes through a mask: nothing outside data is read or written.
        const __mmask64 mask = (uint64_t{1} << left) - 1;  // left < 64
        _mm512_mask_storeu_epi8(p, mask, lookUp(t, _mm512_maskz_loadu_epi8(mask, p)));
    }
}

#else

bool wideAvailable() { return false; }
void wide(std::span<uint8_t> data, const ByteTable& table) { oneAtATime(data, table); }

#endif

} // namespace byte_substitution

void substituteBytes(std::span<uint8_t> data, const ByteTable& table)
{
    if (byte_substitution::wideAvailable()) byte_substitution::wide(data, table);
    else byte_substitution::oneAtATime(data, table);
}

} // namespace pst
