#pragma once
// A quick guess, much cheaper than deflating, of whether a piece of data
// would shrink under deflate: content that is compressed already (JPEG, PNG,
// ZIP, most Office files) is then written as stored deflate blocks, which
// cost about a copy, instead of being run through the match finder in vain.
#include <cstdint>
#include <span>

namespace attachments {

// True when deflate would save less than about 1% of `chunk`: its bytes are
// spread almost evenly (so Huffman codes gain nothing) and a sparse search
// finds no repeated runs (so matches gain nothing). Small chunks are never
// called incompressible; deflating them costs little anyway.
bool LooksIncompressible(std::span<const uint8_t> chunk);

// True when some run of 300 bytes or more of `later` is found in `earlier`
// (shorter shared runs may or may not be found): whether deflate, reaching
// back from `later`, would find matches in `earlier`.
bool SharesLongRuns(std::span<const uint8_t> earlier, std::span<const uint8_t> later);

} // namespace attachments
