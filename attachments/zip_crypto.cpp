/*
 * Reduces password text to bytes and runs the traditional PKWARE stream cipher over data in place.
 * The password bytes first stir a cipher's three keys, which then advance with each plaintext
 * byte, so one object must take an entry's data in order, starting with its encryption header.
 * Password bytes and keys are wiped on destruction.
 */
#include "attachments/zip_crypto.h"

#include <string.h>
#include <sys/random.h>
#include <zlib.h>

#include <cerrno>
#include <string>

#include "attachments/utf8_text.h"
#include "pst/io/utf8.h"

namespace attachments {

ArchivePassword::ArchivePassword(std::string_view text)
{
    for (size_t pos = 0; pos < text.size() && !ended_;) {
        const size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) {
            append(static_cast<uint8_t>(text[pos]));
            ++pos;
            continue;
        }
        std::u16string units;
        pst::appendUtf16(units, DecodeUtf8At(text, pos, length));
        pos += length;
        // Only the low byte of each UTF-16 unit is kept: U+00E9 gives E9, while U+0100 gives 0,
        // which ends the password.
        for (char16_t unit : units)
            if (!append(static_cast<uint8_t>(unit))) break;
    }
}

ArchivePassword ArchivePassword::FromBytes(std::span<const uint8_t> bytes)
{
    ArchivePassword password;
    for (uint8_t byte : bytes)
        if (!password.append(byte)) break;
    return password;
}

ArchivePassword::ArchivePassword(const ArchivePassword& other)
    : bytes_(other.bytes_), length_(other.length_), ended_(other.ended_)
{
}

ArchivePassword& ArchivePassword::operator=(const ArchivePassword& other)
{
    bytes_ = other.bytes_;
    length_ = other.length_;
    ended_ = other.ended_;
    return *this;
}

ArchivePassword::~ArchivePassword()
{
    explicit_bzero(bytes_.data(), bytes_.size());
}

bool ArchivePassword::append(uint8_t byte)
{
    // Once a zero byte or a full buffer ends the password, ended_ keeps later bytes out too.
    if (ended_ || byte == 0 || length_ == kMaxLength) {
        ended_ = true;
        return false;
    }
    bytes_[length_++] = byte;
    return true;
}

TraditionalCipher::TraditionalCipher(std::span<const uint8_t> password)
{
    for (uint8_t byte : password) updateKeys(byte);
}

TraditionalCipher::~TraditionalCipher()
{
    explicit_bzero(&key0_, sizeof key0_);
    explicit_bzero(&key1_, sizeof key1_);
    explicit_bzero(&key2_, sizeof key2_);
}

void TraditionalCipher::updateKeys(uint8_t plain)
{
    static const z_crc_t* const table = get_crc_table();
    const auto crcStep = [](uint32_t crc, uint8_t byte) {
        return static_cast<uint32_t>(table[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
    };
    // The order matters: each key is updated from the new value of the one before it.
    key0_ = crcStep(key0_, plain);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    key2_ = crcStep(key2_, static_cast<uint8_t>(key1_ >> 24));
}

uint8_t TraditionalCipher::keyStreamByte() const
{
    // For example, key2_ = 0x0100 gives temp 258, and 258 * 259 = 66822, shifted right by 8, is
    // 261, so the byte is 5.
    const uint32_t temp = (key2_ | 2) & 0xFFFF;   // unsigned: the product exceeds int
    return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

void TraditionalCipher::encrypt(std::span<uint8_t> data)
{
    for (uint8_t& byte : data) {
        // Saved before it is overwritten, because the keys must advance on plaintext; decrypt
        // updates them after its XOR instead.
        const uint8_t plain = byte;
        byte = plain ^ keyStreamByte();
        updateKeys(plain);
    }
}

void TraditionalCipher::decrypt(std::span<uint8_t> data)
{
    for (uint8_t& byte : data) {
        byte ^= keyStreamByte();
        updateKeys(byte);
    }
}

bool FillRandom(std::span<uint8_t> data)
{
    size_t done = 0;
    while (done < data.size()) {
        // getrandom may return fewer bytes than asked, so the loop continues from done.
        const ssize_t got = getrandom(data.data() + done, data.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace attachments
