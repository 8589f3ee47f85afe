#pragma once
// The file header: format, encoding and where the two B-tree roots are.
#include <cstdint>

#include "pst/io/block_cipher.h"
#include "pst/io/file_access.h"
#include "pst/messaging/pst_reader.h"

namespace pst {

struct BlockRef {
    uint64_t bid = 0;
    uint64_t ib = 0;
};

struct Header {
    Format format = Format::Unicode;
    uint16_t version = 0;
    CryptMethod crypt = CryptMethod::None;
    uint64_t fileEof = 0;
    BlockRef nbtRoot;
    BlockRef bbtRoot;

    bool unicode() const { return format != Format::Ansi; }
    // Sizes that differ between the formats.
    size_t idSize() const { return unicode() ? 8 : 4; }
    size_t blockTrailerSize() const { return unicode() ? 16 : 12; }
    size_t maxBlockData() const { return unicode() ? 8176 : 8180; }
};

// Reads and checks the header (magic, version, CRCs, sentinel, encoding).
Header readHeader(RandomAccessFile& file);

} // namespace pst
