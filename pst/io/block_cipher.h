#pragma once
// Data encodings applied to external (data) blocks, chosen file-wide by the
// header's bCryptMethod. Internal blocks, pages and trailers are never encoded.
#include <cstdint>
#include <span>

namespace pst {

enum class CryptMethod : uint8_t { None = 0, Permute = 1, Cyclic = 2 };

void permuteEncode(std::span<uint8_t> data);
void permuteDecode(std::span<uint8_t> data);
// The cyclic method is its own inverse; key is the low 32 bits of the block id.
void cyclicCode(std::span<uint8_t> data, uint32_t key);

void decodeBlock(std::span<uint8_t> data, CryptMethod method, uint64_t bid);
void encodeBlock(std::span<uint8_t> data, CryptMethod method, uint64_t bid);

} // namespace pst
