/*
 * Finds the bit where a raw deflate stream ends without inflating it, and can reopen a finished
 * stream so that more blocks may follow from a byte boundary. The blocks are walked from the first
 * bit, because a compressed block does not state its size and its codes must be decoded to reach
 * the next header. BitReader carries the position through this walk, HuffmanCode turns bits into
 * symbols, and the output is counted across blocks but not stored. A malformed or cut-off stream
 * gives nullopt, and the buffer is changed only after the whole walk has succeeded.
 */
#include "attachments/deflate_stream_end.h"

#include <array>

namespace attachments {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kFastBits = 10;
constexpr size_t kMaxLiteralCodes = 288;
constexpr size_t kMaxDistanceCodes = 32;
constexpr size_t kWindowSize = 32768;

// Bits of the stream, least significant first, as deflate packs them. Bits
// past the end read as zero; overrun() tells when any were taken.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data), total_(uint64_t{data.size()} * 8) {}

    uint64_t position() const { return position_; }
    bool overrun() const { return position_ > total_; }

    // The next n (at most 32) bits, not taken.
    uint32_t peek(unsigned n) const
    {
        const uint64_t byte = position_ >> 3;
        uint64_t word = 0;
        if (byte + 8 <= data_.size()) {
            for (unsigned i = 0; i < 8; ++i) word |= uint64_t{data_[byte + i]} << (8 * i);
        } else {
            for (unsigned i = 0; byte + i < data_.size(); ++i) word |= uint64_t{data_[byte + i]} << (8 * i);
        }
        // Up to 7 bits are shifted out and at most 32 are wanted, so 39 bits are enough and the
        // 64-bit word covers every allowed n.
        return static_cast<uint32_t>((word >> (position_ & 7)) & ((uint64_t{1} << n) - 1));
    }
    void skip(uint64_t n) { position_ += n; }
    uint32_t take(unsigned n)
    {
        const uint32_t v = peek(n);
        position_ += n;
        return v;
    }
    // Rounds up to a multiple of 8: 13 becomes 16, while 16 stays.
    void alignToByte() { position_ = (position_ + 7) & ~uint64_t{7}; }

private:
    std::span<const uint8_t> data_;
    uint64_t total_;
    uint64_t position_ = 0;
};

// A canonical Huffman code: codes up to kFastBits long are looked up in one
// step, longer ones are read a bit at a time.
class HuffmanCode {
public:
    // False when the lengths describe more codes than bits allow.
    bool build(std::span<const uint8_t> lengths)
    {
        count_.fill(0);
        fast_.fill(0);
        for (uint8_t length : lengths) ++count_[length];
        // Symbols of length 0 have no code. Left in, their count would enter the first step of the
        // code computation below and shift every code.
        count_[0] = 0;
        int left = 1;
        for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
            // left is the number of unused codes at this length. Only a negative value is refused:
            // an incomplete set passes, and decode returns -1 for its unassigned bits.
            left = left * 2 - count_[length];
            if (left < 0) return false;
        }
        std::array<uint16_t, kMaxCodeBits + 2> offset{};
        for (unsigned length = 1; length <= kMaxCodeBits; ++length)
            offset[length + 1] = static_cast<uint16_t>(offset[length] + count_[length]);
        std::array<uint32_t, kMaxCodeBits + 1> next{};
        uint32_t code = 0;
        for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
            // The first code of each length follows from the counts of the shorter ones. Lengths
            // {2, 1, 3, 3} give first codes 0, 10 and 110, so symbol 1 is 0, symbol 0 is 10,
            // symbol 2 is 110 and symbol 3 is 111.
            code = (code + count_[length - 1]) << 1;
            next[length] = code;
        }
        for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0) continue;
            symbols_[offset[length]++] = static_cast<uint16_t>(symbol);
            const uint32_t assigned = next[length]++;
            if (length > kFastBits) continue;
            // Codes are packed from their first bit on: the table is indexed
            // by the bits reversed.
            uint32_t reversed = 0;
            for (unsigned i = 0; i < length; ++i) reversed |= ((assigned >> i) & 1) << (length - 1 - i);
            // The bits above the code belong to whatever follows it, so every index ending in the
            // reversed code gets the entry. 110 reversed is 3, which fills 3, 11, 19 and so on,
            // 128 entries in all.
            for (uint32_t i = reversed; i < (1u << kFastBits); i += 1u << length)
                fast_[i] = static_cast<uint16_t>(symbol << 4 | length);
        }
        return true;
    }

    // The next symbol, or -1 when the bits are no code of this one.
    int decode(BitReader& in) const
    {
        const uint32_t bits = in.peek(kMaxCodeBits);
        // An entry in use is never 0, even for symbol 0, because its low four bits hold a length
        // of at least 1.
        if (const uint16_t entry = fast_[bits & ((1u << kFastBits) - 1)]) {
            in.skip(entry & 15);
            return entry >> 4;
        }
        // Starts again at length 1, because first and index build up from the shorter lengths.
        // With the code 110 of the example in build, first goes 0, 2, 6 and index 0, 1, 2, so the
        // third bit gives symbols_[2].
        uint32_t code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
            code |= (bits >> (length - 1)) & 1;
            const uint32_t count = count_[length];
            if (code < first + count) {
                in.skip(length);
                return symbols_[index + (code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<uint16_t, 1u << kFastBits> fast_{};   // symbol << 4 | length; 0: a longer code
    std::array<uint16_t, kMaxCodeBits + 1> count_{};
    std::array<uint16_t, kMaxLiteralCodes> symbols_{};  // in code order
};

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct FixedCodes {
    HuffmanCode literals;
    HuffmanCode distances;
    FixedCodes()
    {
        std::array<uint8_t, kMaxLiteralCodes> lengths{};
        // Symbols 286 and 287 stand for nothing, but must be counted: the 9-bit codes start at (48
        // + 152) * 2 = 400 only with them included. WalkCodes refuses them if they turn up.
        for (size_t i = 0; i < lengths.size(); ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        literals.build(lengths);
        std::array<uint8_t, kMaxDistanceCodes> distanceLengths{};
        distanceLengths.fill(5);
        distances.build(distanceLengths);
    }
};

// Walks one block's codes to its end-of-block code, counting the bytes they
// stand for so that no match reaches back before the stream's start.
bool WalkCodes(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances, uint64_t& produced)
{
    for (;;) {
        const int symbol = literals.decode(in);
        // Zeros read past the end may still decode as a symbol, so the overrun test is what stops
        // the loop on a cut-off stream.
        if (symbol < 0 || in.overrun()) return false;
        if (symbol < 256) {
            ++produced;
            continue;
        }
        if (symbol == 256) return true;
        const size_t lengthCode = static_cast<size_t>(symbol - 257);
        if (lengthCode >= kLengthBase.size()) return false;
        // The extra bits of the length come before the distance code, so the order of these reads
        // matters. Symbol 266 has base 13 and one extra bit, for a length of 13 or 14.
        const uint32_t length = kLengthBase[lengthCode] + in.take(kLengthExtra[lengthCode]);
        const int distanceCode = distances.decode(in);
        if (distanceCode < 0 || static_cast<size_t>(distanceCode) >= kDistanceBase.size()) return false;
        const uint64_t distance = kDistanceBase[distanceCode] + in.take(kDistanceExtra[distanceCode]);
        // produced includes the earlier blocks, since a match may reach back into them. A distance
        // shorter than the length is valid: the match then repeats its own output.
        if (in.overrun() || distance > kWindowSize || distance > produced) return false;
        produced += length;
    }
}

bool ReadDynamicCodes(BitReader& in, HuffmanCode& literals, HuffmanCode& distances)
{
    static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const size_t literalCount = in.take(5) + 257;
    const size_t distanceCount = in.take(5) + 1;
    const size_t lengthCodeCount = in.take(4) + 4;
    if (literalCount > 286 || distanceCount > 30) return false;
    std::array<uint8_t, 19> codeLengths{};
    // Lengths arrive in the order of kOrder, and those not sent stay 0, meaning unused.
    for (size_t i = 0; i < lengthCodeCount; ++i) codeLengths[kOrder[i]] = static_cast<uint8_t>(in.take(3));
    HuffmanCode lengthCode;
    if (in.overrun() || !lengthCode.build(codeLengths)) return false;

    // Literal and distance lengths form one sequence, so a repeat may run from the first set into
    // the second. They are split only once all are read.
    std::array<uint8_t, kMaxLiteralCodes + kMaxDistanceCodes> lengths{};
    const size_t total = literalCount + distanceCount;
    for (size_t at = 0; at < total;) {
        const int symbol = lengthCode.decode(in);
        if (symbol < 0 || in.overrun()) return false;
        if (symbol < 16) {
            lengths[at++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        size_t times = 0;
        if (symbol == 16) {
            if (at == 0) return false;
            repeated = lengths[at - 1];
            times = 3 + in.take(2);
        } else if (symbol == 17) {
            times = 3 + in.take(3);
        } else {
            times = 11 + in.take(7);
        }
        // Checked before writing, so a repeat can neither pass the announced total nor leave the
        // array.
        if (at + times > total) return false;
        for (size_t i = 0; i < times; ++i) lengths[at++] = repeated;
    }
    // Index 256 is a literal length here, as literalCount is at least 257.
    if (lengths[256] == 0) return false;   // no end-of-block code
    return literals.build(std::span(lengths).first(literalCount)) &&
           distances.build(std::span(lengths).subspan(literalCount, distanceCount));
}

} // namespace

std::optional<DeflateStreamEnd> FindDeflateStreamEnd(std::span<const uint8_t> stream)
{
    static const FixedCodes fixed;
    BitReader in(stream);
    uint64_t produced = 0;
    HuffmanCode literals, distances;
    for (;;) {
        // Noted before the header is read, so that it points at the final-block bit itself, which
        // ContinueDeflateStream clears.
        const uint64_t header = in.position();
        const bool last = in.take(1) != 0;
        const uint32_t type = in.take(2);
        if (in.overrun()) return std::nullopt;
        bool whole = false;
        if (type == 0) {
            in.alignToByte();
            const uint32_t length = in.take(16);
            const uint32_t check = in.take(16);
            // A stored block gives its length twice, the second time with all bits inverted. The
            // skip below may pass the end of the data, which the overrun test after the branches
            // catches.
            whole = (length ^ 0xFFFFu) == check;
            in.skip(uint64_t{length} * 8);
            produced += length;
        } else if (type == 1) {
            whole = WalkCodes(in, fixed.literals, fixed.distances, produced);
        } else if (type == 2) {
            whole = ReadDynamicCodes(in, literals, distances) && WalkCodes(in, literals, distances, produced);
        }
        // Block type 3 matches no branch and leaves whole false, so it is refused here too.
        if (!whole || in.overrun()) return std::nullopt;
        if (last) return DeflateStreamEnd{header, in.position()};
    }
}

std::optional<size_t> ContinueDeflateStream(std::span<uint8_t> buffer, size_t size)
{
    if (size > buffer.size() || buffer.size() - size < kContinuationRoom) return std::nullopt;
    const auto end = FindDeflateStreamEnd(buffer.first(size));
    if (!end) return std::nullopt;
    // The block that was last no longer is, so a decoder goes on to the block added below.
    buffer[end->finalHeaderBit / 8] &= static_cast<uint8_t>(~(1u << (end->finalHeaderBit % 8)));
    // An empty stored block: three zero bits of header, zeros to the byte,
    // then LEN 0 and NLEN 0xFFFF.
    size_t at = end->endBit / 8;
    const unsigned bit = end->endBit % 8;
    // Clears the bits after the stream's end, which also writes the header bits that fit in this
    // byte. When the stream ends on a byte boundary, bit is 0 and this is a fresh byte, possibly
    // the one at size.
    buffer[at] &= static_cast<uint8_t>((1u << bit) - 1);
    ++at;
    // The three header bits fit only from bit 5 or lower; from bit 6 or 7 they spill into another
    // byte. The result is at most five bytes longer than size.
    if (bit > 5) buffer[at++] = 0;
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) buffer[at++] = b;
    return at;
}

} // namespace attachments
