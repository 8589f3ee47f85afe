#pragma once
// Where a saved copy's bytes go: a new file written here, or one handed to
// another thread that writes it. Bytes come front to back; a header that is
// known only at the end is written over the first bytes last.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pst/io/bytes.h"

namespace mailstore {

class ContentSink {
public:
    virtual ~ContentSink() = default;
    // Appends size bytes. Throws pst::IoError naming shownPath() when the
    // system refuses them.
    virtual void Write(const uint8_t* data, size_t size) = 0;
    // Writes data over the first data.size() bytes, which were written already.
    virtual void WriteAtStart(pst::ByteView data) = 0;
    // The path named in error texts while the file has no name yet.
    virtual const std::string& shownPath() const = 0;
};

} // namespace mailstore
