#pragma once
// Replacing every byte b of a buffer by table[b]: the work of the permutation
// encoding, over every data block of most Outlook files. Where the processor
// can look up 64 bytes at once (AVX-512 VBMI) it does; elsewhere a byte at a
// time. Both give the same bytes.
#include <array>
#include <cstdint>
#include <span>

namespace pst {

using ByteTable = std::array<uint8_t, 256>;

void substituteBytes(std::span<uint8_t> data, const ByteTable& table);

// The two forms, for tests that compare them.
namespace byte_substitution {
void oneAtATime(std::span<uint8_t> data, const ByteTable& table);
// True when this processor runs wide().
bool wideAvailable();
void wide(std::span<uint8_t> data, const ByteTable& table);
} // namespace byte_substitution

} // namespace pst
