#include "pst/ndb/read_windows.h"

#include <algorithm>
#include <cstring>

namespace pst {

void ReadWindows::readAt(uint64_t offset, std::span<uint8_t> out, const char* what)
{
    const uint64_t size = file_->size();
    // An empty read, a read that the overlap cannot hold, or one that passes
    // the end (which the file's own read reports), is the file's.
    if (!onDisk_ || out.empty() || out.size() > kOverlapBytes || offset > size || out.size() > size - offset)
        return file_->readAt(offset, out, what);
    const uint64_t start = offset - offset % kWindowBytes;
    const auto copyFrom = [&](const Window& w) { std::memcpy(out.data(), w.bytes.get() + (offset - start), out.size()); };
    {
        std::lock_guard lock(mutex_);
        if (const auto* w = windows_.get(start)) return copyFrom(**w);
    }
    auto w = std::make_shared<Window>();
    w->size = static_cast<size_t>(std::min<uint64_t>(kWindowBytes + kOverlapBytes, size - start));
    w->bytes = std::make_unique_for_overwrite<uint8_t[]>(w->size);
    try {
        file_->readAt(start, std::span(w->bytes.get(), w->size), what);
    } catch (...) {
        // The file changed under us: let the read asked for tell it.
        return file_->readAt(offset, out, what);
    }
    copyFrom(*w);
    std::lock_guard lock(mutex_);
    windows_.put(start, std::move(w));
}

} // namespace pst
