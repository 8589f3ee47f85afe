#pragma once
// Byte-table lookups over whole buffers: the work of the PST data encodings,
// done on every data block of most Outlook files. Where the processor can
// look up 64 bytes at once (AVX-512 VBMI) it does; elsewhere a byte at a
// time. Both give the same bytes.
#include <array>
#include <cstdint>
#include <span>

namespace pst {

using ByteTable = std::array<uint8_t, 256>;

// Every byte b becomes table[b] (the permutation method).
void substituteBytes(std::span<uint8_t> data, const ByteTable& table);

// The three tables of the cyclic method, and its key stream: the byte at
// position k is coded with w = start + k (16 bits, wrapping), as
// i[s[r[b + lo] + hi] - hi] - lo, lo and hi being w's low and high bytes.
struct CyclicTables {
    const ByteTable& r;
    const ByteTable& s;
    const ByteTable& i;
};
void substituteCyclic(std::span<uint8_t> data, uint16_t start, const CyclicTables& tables);

// The two forms, for tests that compare them.
namespace byte_substitution {
void oneAtATime(std::span<uint8_t> data, const ByteTable& table);
void oneAtATime(std::span<uint8_t> data, uint16_t start, const CyclicTables& tables);
// True when this processor runs wide().
bool wideAvailable();
void wide(std::span<uint8_t> data, const ByteTable& table);
void wide(std::span<uint8_t> data, uint16_t start, const CyclicTables& tables);
} // namespace byte_substitution

} // namespace pst
