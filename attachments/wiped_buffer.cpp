#include "attachments/wiped_buffer.h"

#include <string.h>
#include <sys/mman.h>

#include <new>

namespace attachments {

WipedBuffer::WipedBuffer(size_t size) : size_(size)
{
    // Never empty, so that data() always points somewhere.
    if (size_ == 0) size_ = 1;
    if (size_ < kMappedBufferSize) {
        data_ = new uint8_t[size_];
    } else {
        void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(mapped);
    }
    size_ = size;
}

WipedBuffer::WipedBuffer(WipedBuffer&& other) noexcept : data_(other.data_), size_(other.size_)
{
    other.data_ = nullptr;
    other.size_ = 0;
}

WipedBuffer::~WipedBuffer()
{
    if (!data_) return;
    const size_t allocated = size_ == 0 ? 1 : size_;
    explicit_bzero(data_, allocated);
    if (allocated < kMappedBufferSize) delete[] data_;
    else munmap(data_, allocated);
}

} // namespace attachments
