#pragma once
// Traditional PKWARE encryption for ZIP entries, and the password bytes it
// is keyed with. Both wipe their secrets from memory when destroyed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace attachments {

// The bytes of an archive password: the low byte of each UTF-16 code unit of
// the password text, in order, ending at the first zero byte (so a character
// whose low byte is zero ends the password there), at most kMaxLength bytes
// (longer passwords are cut). A byte of the text that does not start a valid
// UTF-8 sequence stands for itself.
class ArchivePassword {
public:
    static constexpr size_t kMaxLength = 259;

    ArchivePassword() = default;
    explicit ArchivePassword(std::string_view utf8Text);
    // Raw password bytes, taken up to the first zero byte and kMaxLength.
    static ArchivePassword FromBytes(std::span<const uint8_t> bytes);

    ArchivePassword(const ArchivePassword& other);
    ArchivePassword& operator=(const ArchivePassword& other);
    ~ArchivePassword();

    std::span<const uint8_t> bytes() const { return {bytes_.data(), length_}; }
    bool empty() const { return length_ == 0; }

private:
    bool append(uint8_t byte);   // false once the password has ended

    std::array<uint8_t, kMaxLength> bytes_{};
    size_t length_ = 0;
    bool ended_ = false;
};

// The three-key stream cipher of traditional PKWARE encryption.
class TraditionalCipher {
public:
    explicit TraditionalCipher(std::span<const uint8_t> password);
    ~TraditionalCipher();
    TraditionalCipher(const TraditionalCipher&) = delete;
    TraditionalCipher& operator=(const TraditionalCipher&) = delete;

    void encrypt(std::span<uint8_t> data);
    void decrypt(std::span<uint8_t> data);

private:
    void updateKeys(uint8_t plain);
    uint8_t keyStreamByte() const;

    uint32_t key0_ = 0x12345678;
    uint32_t key1_ = 0x23456789;
    uint32_t key2_ = 0x34567890;
};

// Fills data from the operating system's random source; false when it fails.
bool FillRandom(std::span<uint8_t> data);

} // namespace attachments
