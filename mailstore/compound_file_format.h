#pragma once
// The fixed facts of the compound file format (version 3, 512-byte sectors)
// that .msg files are stored in, shared by its writer and its reader.
#include <cstdint>

namespace mailstore::compound_file {

inline constexpr uint32_t kHeaderSize = 512;
inline constexpr uint32_t kEntrySize = 128;  // one directory entry
inline constexpr uint32_t kMiniSectorSize = 64;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;  // no sibling or child entry

} // namespace mailstore::compound_file
