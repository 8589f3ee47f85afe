#pragma once
// Writes the sample mailbox: nested folders (and Deleted Items) filled with
// generated messages, some of them repeated. The same options give the
// same content.
#include <cstdint>
#include <functional>
#include <string>

#include "pst/io/block_cipher.h"

namespace cli {

struct SampleOptions {
    std::string path;
    uint32_t folders = 8;
    uint32_t messages = 60;
    uint64_t attachmentSize = 48 * 1024;
    uint64_t size = 0;  // when set: write messages until about this many bytes of content
    uint64_t seed = 1;
    pst::CryptMethod crypt = pst::CryptMethod::None;  // how data blocks are encoded
    // Told the hidden file the sample is written into, as soon as it exists.
    std::function<void(const std::string& hiddenPath)> onHiddenFile;
};

struct SampleSummary {
    uint32_t folders = 0;  // Deleted Items included
    uint32_t messages = 0;
};

// Throws when the file cannot be written.
SampleSummary WriteSampleMailbox(const SampleOptions& options);

} // namespace cli
