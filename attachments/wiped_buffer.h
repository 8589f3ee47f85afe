#pragma once
// A buffer that is wiped before it is freed: it may hold a file that goes
// into an encrypted archive. A large one is mapped on its own, so that its
// pages go back to the system when it is freed: from the heap, the buffers
// of several archive threads stayed in their threads' arenas after use.
#include <cstddef>
#include <cstdint>
#include <span>

namespace attachments {

class WipedBuffer {
public:
    // Throws std::bad_alloc when there is no memory for it.
    explicit WipedBuffer(size_t size);
    ~WipedBuffer();
    WipedBuffer(WipedBuffer&& other) noexcept;
    WipedBuffer& operator=(WipedBuffer&&) = delete;
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    static constexpr size_t kMappedBufferSize = 256 << 10;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace attachments
