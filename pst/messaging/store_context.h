#pragma once
// State shared by an open file and every object read from it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "pst/ndb/header.h"
#include "pst/messaging/name_map.h"
#include "pst/ndb/node.h"
#include "pst/ndb/node_database.h"
#include "pst/messaging/pst_reader.h"

namespace pst {

class StoreContext;

// A second context over the same file, with caches of its own, for work on
// another thread; whoever reads through it holds `turn` for the while.
struct SecondReader {
    std::mutex turn;
    std::shared_ptr<StoreContext> ctx;
};

class StoreContext {
public:
    StoreContext(std::shared_ptr<RandomAccessFile> file, ReadOptions opts);

    const Header& header() const { return header_; }
    const std::shared_ptr<NodeDatabase>& db() const { return db_; }
    const ReadOptions& options() const { return opts_; }
    const PropertyList& storeProperties() const { return store_; }
    uint32_t ipmSubtree() const { return ipmSubtree_; }
    std::optional<uint32_t> deletedItems() const { return deletedItems_; }

    // Loaded on first use; throws (every time) when the map is damaged.
    const NameMap& names();
    // Sets the name of every property 0x8000 and up, and converts 8-bit
    // strings; the code page is asked for only when there are some.
    void finish(PropertyList& props, const std::function<int()>& codePage);
    // The file's code page for strings that carry none (see PstReader::codePage).
    int codePage();
    // The code page an object's own properties name, if any.
    static std::optional<int> ownCodePage(const PropertyList& props);
    // The file's second reader, opened on first use (throws as opening the
    // file does) and kept for every later use.
    std::shared_ptr<SecondReader> secondReader();

private:
    std::optional<int> guessCodePage();
    std::shared_ptr<RandomAccessFile> file_;
    Header header_;
    std::shared_ptr<NodeDatabase> db_;
    ReadOptions opts_;
    PropertyList store_;
    uint32_t ipmSubtree_ = 0;
    std::optional<uint32_t> deletedItems_;
    std::optional<NameMap> names_;
    std::optional<FormatError> namesError_;
    std::optional<int> codePage_;
    std::shared_ptr<SecondReader> second_;
};

} // namespace pst
