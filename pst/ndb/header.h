#pragma once
// The file header: format, encoding and where the two B-tree roots are.
#include <cstdint>

#include "pst/io/block_cipher.h"
#include "pst/io/file_access.h"
#include "pst/ndb/format.h"

namespace pst {

// [MS-PST] 2.2.2.6 HEADER: the fields the reader uses.
struct Header {
    Format format = Format::Unicode;
    uint16_t version = 0;
    CryptMethod crypt = CryptMethod::None;
    uint64_t fileEof = 0;
    BlockRef nbtRoot;
    BlockRef bbtRoot;

    bool unicode() const { return format != Format::Ansi; }
    // Where the records of this format keep their fields.
    const Layout& layout() const { return unicode() ? kUnicodeLayout : kAnsiLayout; }
    size_t idSize() const { return layout().idSize; }
    size_t blockTrailerSize() const { return layout().blockTrailerSize; }
    size_t maxBlockData() const { return layout().maxBlockData; }
};

// Reads and checks the header (magic, version, CRCs, sentinel, encoding).
Header readHeader(RandomAccessFile& file);

} // namespace pst
