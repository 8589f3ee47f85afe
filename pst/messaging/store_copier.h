#pragma once
// A whole copy of a store into a new Unicode PST: every folder below the root
// at its place (the IPM subtree, the search root and its search folders, the
// views folders, free/busy data and whatever else the source has), with the
// regular and associated contents of each, the store's own properties, and
// the node ids the source gave its folders and messages.
//
// The copy also keeps the source's data encoding, its whole name-to-id map,
// and the store's internal nodes as they are (an ANSI file's tables built
// again in this file's layout), each held to the checker's rules first. Search
// folders are copied as folders with their properties and criteria, and stay
// in the search activity list and domain as the source has them; their
// contents are left for the mail program to rebuild. Where a source id
// is taken in the new file (by one of its own fixed nodes), that node gets a
// fresh id and is counted in `renumbered`.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "pst/messaging/pst_reader.h"

namespace pst {

struct StoreCopyOptions {
    // Keep the store's record key: entry ids stored anywhere in the source
    // resolve in the copy, which then must replace the source (the two must
    // not be opened together). Without it the copy is a new store.
    bool keepStoreId = false;
    // Told about every folder or item that could not be read and was left out.
    std::function<void(const std::string& what, const std::string& why)> onProblem;
    // What is written in the place of a regular item (null: the item as it
    // is), e.g. the item with its attachments changed. May throw: the item
    // is then left out and told to onProblem.
    std::function<std::unique_ptr<MessageSource>(Message& item)> rewriteItem;
    // Told the hidden file the copy is written into, as soon as it exists.
    std::function<void(const std::string& hiddenPath)> onHiddenFile;
};

struct StoreCopyResult {
    size_t folders = 0;          // below the root
    size_t items = 0;            // regular items
    size_t associatedItems = 0;  // associated (hidden) items
    size_t renumbered = 0;       // nodes that could not keep their source's id
    size_t problems = 0;
};

// Throws IoError when the new file cannot be written (it is then removed),
// FormatError when the source's store object cannot be read.
StoreCopyResult copyWholeStore(PstReader& source, const std::string& targetPath, const StoreCopyOptions& options);

} // namespace pst
