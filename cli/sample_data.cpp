#include "cli/sample_data.h"

#include <algorithm>
#include <cstring>

#include "pst/io/utf8.h"

namespace cli::sample {

uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}


const char* const kWords[] = {"the", "report", "meeting", "budget", "project", "schedule", "please", "review",
                               "attached", "draft", "customer", "quarterly", "results", "team", "update",
                               "deadline", "Grüße", "résumé", "proposal", "invoice", "agenda", "minutes",
                               "approved", "shipment", "contract", "summary", "会議", "資料", "отчёт", "план"};
const size_t kWordCount = sizeof kWords / sizeof kWords[0];

namespace {

// Attachment data made on demand from (seed, offset), so any size streams
// without being held in memory.
class GeneratedData : public pst::ByteSource {
public:
    enum class Kind { Text, Random };
    GeneratedData(Kind kind, uint64_t seed, uint64_t size, Bytes magic)
        : kind_(kind), seed_(seed), size_(size), magic_(std::move(magic)) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= size_) return 0;
        size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
        uint8_t chunk[64];
        uint64_t cached = ~0ull;
        for (size_t i = 0; i < n; ++i) {
            uint64_t pos = offset + i;
            if (pos < magic_.size()) {
                out[i] = magic_[pos];
                continue;
            }
            if (pos / 64 != cached) {
                cached = pos / 64;
                fill(cached, chunk);
            }
            out[i] = chunk[pos % 64];
        }
        return n;
    }

private:
    void fill(uint64_t index, uint8_t* chunk) const
    {
        uint64_t h = mix(seed_ ^ (index * 0x9E3779B97F4A7C15ull));
        if (kind_ == Kind::Random) {
            for (int i = 0; i < 8; ++i) {
                uint64_t v = mix(h + static_cast<uint64_t>(i));
                std::memcpy(chunk + 8 * i, &v, 8);
            }
            return;
        }
        size_t at = 0;
        while (at < 64) {
            const char* w = kWords[h % 16];  // ASCII words: compressible text
            h = mix(h);
            for (const char* c = w; *c && at < 64; ++c) chunk[at++] = static_cast<uint8_t>(*c);
            if (at < 64) chunk[at++] = (h % 11 == 0) ? '\n' : ' ';
        }
    }

    Kind kind_;
    uint64_t seed_;
    uint64_t size_;
    Bytes magic_;
};

} // namespace

std::shared_ptr<pst::ByteSource> GeneratedText(uint64_t seed, uint64_t size)
{
    return std::make_shared<GeneratedData>(GeneratedData::Kind::Text, seed, size, Bytes{});
}

std::shared_ptr<pst::ByteSource> GeneratedRandom(uint64_t seed, uint64_t size, Bytes magic)
{
    return std::make_shared<GeneratedData>(GeneratedData::Kind::Random, seed, size, std::move(magic));
}

} // namespace cli::sample
