#include "attachments/compressibility_probe.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace attachments {

namespace {

constexpr size_t kSmallestProbed = 4096;
// Below this many bits per byte, Huffman coding alone saves about 1%.
constexpr double kIncompressibleEntropy = 7.92;

// Bits per byte of the chunk's byte histogram.
double ByteEntropy(std::span<const uint8_t> chunk)
{
    // Four histograms break the store-to-load chains of repeated bytes.
    std::array<std::array<uint32_t, 256>, 4> counts{};
    size_t i = 0;
    for (; i + 4 <= chunk.size(); i += 4) {
        ++counts[0][chunk[i]];
        ++counts[1][chunk[i + 1]];
        ++counts[2][chunk[i + 2]];
        ++counts[3][chunk[i + 3]];
    }
    for (; i < chunk.size(); ++i) ++counts[0][chunk[i]];
    const double n = static_cast<double>(chunk.size());
    double sum = 0;
    for (int b = 0; b < 256; ++b) {
        const uint32_t c = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
        if (c) sum += c * std::log2(c);
    }
    return std::log2(n) - sum / n;
}

// The sparse search for repeated runs: anchors every kAnchorStep bytes,
// looked up from bursts of kAnchorStep positions every kWindow bytes.
constexpr size_t kAnchorStep = 32;
constexpr size_t kWindow = 256;
constexpr unsigned kTableBits = 14;

size_t AnchorSlot(uint64_t v) { return static_cast<size_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kTableBits)); }

uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether some 8-byte run occurs twice in the chunk. One forward pass
// records anchors at every 32nd position and looks back from bursts of 32
// consecutive positions at the start of every 256-byte window. A repeat of
// 300 bytes or more always holds a whole burst, one of whose positions lines
// up with an anchor in the earlier copy; shorter repeats would save less
// than 1% of a probed chunk anyway.
bool HasRepeatedRuns(std::span<const uint8_t> chunk)
{
    const size_t n = chunk.size();
    if (n < 8) return false;
    const uint8_t* data = chunk.data();
    std::vector<uint32_t> anchors(size_t{1} << kTableBits, UINT32_MAX);
    const size_t last = n - 8;
    for (size_t window = 0; window <= last; window += kWindow) {
        for (size_t p = window; p < window + kAnchorStep && p <= last; ++p) {
            const uint64_t v = Load64(data + p);
            const uint32_t at = anchors[AnchorSlot(v)];
            if (at != UINT32_MAX && Load64(data + at) == v) return true;
            if (p == window) anchors[AnchorSlot(v)] = static_cast<uint32_t>(p);
        }
        for (size_t p = window + kAnchorStep; p < window + kWindow && p <= last; p += kAnchorStep)
            anchors[AnchorSlot(Load64(data + p))] = static_cast<uint32_t>(p);
    }
    return false;
}

} // namespace

bool SharesLongRuns(std::span<const uint8_t> earlier, std::span<const uint8_t> later)
{
    // Anchors at every 32nd position of `earlier`, and bursts of 32
    // consecutive positions at the start of every 256-byte window of
    // `later`: a run of 300 bytes or more found in both holds a burst
    // position that lines up with an anchor.
    if (earlier.size() < 8 || later.size() < 8) return false;
    std::vector<uint32_t> anchors(size_t{1} << kTableBits, UINT32_MAX);
    for (size_t p = 0; p + 8 <= earlier.size() && p <= UINT32_MAX; p += kAnchorStep)
        anchors[AnchorSlot(Load64(earlier.data() + p))] = static_cast<uint32_t>(p);
    const size_t last = later.size() - 8;
    for (size_t window = 0; window <= last; window += kWindow) {
        for (size_t p = window; p < window + kAnchorStep && p <= last; ++p) {
            const uint64_t v = Load64(later.data() + p);
            const uint32_t at = anchors[AnchorSlot(v)];
            if (at != UINT32_MAX && Load64(earlier.data() + at) == v) return true;
        }
    }
    return false;
}

bool LooksIncompressible(std::span<const uint8_t> chunk)
{
    if (chunk.size() < kSmallestProbed || chunk.size() > UINT32_MAX) return false;
    return ByteEntropy(chunk) >= kIncompressibleEntropy && !HasRepeatedRuns(chunk);
}

} // namespace attachments
