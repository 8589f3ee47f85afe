#pragma once
// The raw material of the sample mailbox: a seeded random source, words,
// attachment data made on demand, and property values.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pst/io/byte_source.h"
#include "pst/messaging/message_source.h"

namespace cli::sample {

using pst::Bytes;
using pst::Property;
using pst::PropertyList;

uint64_t mix(uint64_t x);

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() { return mix(state_++ * 0x2545F4914F6CDD1Dull); }
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(next() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

// Words of message bodies; the first 16 are ASCII.
extern const char* const kWords[];
extern const size_t kWordCount;

// Attachment data made on demand from (seed, offset), so any size streams
// without being held in memory: words (compressible) or random bytes, after
// the given leading bytes (a file type's signature).
std::shared_ptr<pst::ByteSource> GeneratedText(uint64_t seed, uint64_t size);
std::shared_ptr<pst::ByteSource> GeneratedRandom(uint64_t seed, uint64_t size, Bytes magic);

} // namespace cli::sample
