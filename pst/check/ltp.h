#pragma once
// The LTP layer as the checker sees it: heaps (HN), B-trees on heaps (BTH),
// property contexts (PC) and table contexts (TC). Each reader verifies the
// structure while it decodes and reports problems under the caller's name
// for the object ("node 0x8022", "node 0x200004 subnode 0x671").
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pst/check/check_context.h"
#include "pst/check/node_access.h"
#include "pst/ltp/format.h"
#include "pst/ltp/tc_column.h"

namespace pst::check {

class Heap {
public:
    // Checks the heap made of these blocks; nullopt when it cannot be used.
    static std::optional<Heap> open(std::vector<Bytes> blocks, const std::string& where, Report& report);

    uint8_t clientSig() const { return clientSig_; }
    uint32_t userRoot() const { return userRoot_; }
    // The bytes of one allocation; nullopt when the HID names none.
    std::optional<ByteView> allocation(uint32_t hid) const;

private:
    std::vector<Bytes> blocks_;
    std::vector<std::vector<uint16_t>> offsets_;  // rgibAlloc per block
    uint8_t clientSig_ = 0;
    uint32_t userRoot_ = 0;
};

struct BthRecord {
    ByteView key;
    ByteView data;
};

// Reads the BTH whose header is at `hid`; records in key order.
// cbEnt 0 accepts the record size the header states.
std::optional<std::vector<BthRecord>> readBth(const Heap& heap, uint32_t hid, uint8_t cbKey, uint8_t cbEnt,
                                              const std::string& where, Report& report);

// A property value, normalised so PC values and table cells compare: fixed
// types hold their natural width (Boolean 1, Int16 2, Int32 4, 8-byte types
// 8, GUID 16); variable types hold their bytes unless kept in a subnode.
struct PropertyValue {
    uint16_t type = 0;
    Bytes bytes;
    bool inSubnode = false;
    uint32_t subnodeNid = 0;
    uint64_t size = 0;  // value length in bytes
};

// Fixed width of a property type (0 for variable-size types, -1 unknown).
int fixedTypeWidth(uint16_t type);
bool isVariableType(uint16_t type);

using PropertyMap = std::map<uint16_t, PropertyValue>;  // by property id

// Reads the PC held by a node or subnode with these subnodes.
std::optional<PropertyMap> readPropertyContext(const CheckContext& ctx, uint64_t bidData,
                                               const std::vector<Subnode>& subnodes, const std::string& where);

using TableColumn = pst::TcColumn;

class TableReader;

class Table {
public:
    std::vector<TableColumn> columns;
    std::vector<uint32_t> rowIds;  // per matrix row

    size_t rowCount() const { return rowIds.size(); }
    int columnIndex(uint32_t tag) const;
    // The value of a cell; nullopt when the cell does not exist.
    std::optional<PropertyValue> cell(size_t row, size_t column) const;

private:
    friend class TableReader;
    ByteView rowBytes(size_t row) const;
    std::optional<Heap> heap_;
    std::vector<Bytes> matrix_;
    uint32_t matrixHid_ = 0;  // row matrix kept in the heap (0: in a subnode)
    size_t rowSize_ = 0;
    size_t rowsPerBlock_ = 0;
    size_t cebAt_ = 0;
    std::vector<Subnode> subnodes_;
    const CheckContext* ctx_ = nullptr;
};

// Reads the TC held by a node or subnode with these subnodes.
std::optional<Table> readTableContext(const CheckContext& ctx, uint64_t bidData, const std::vector<Subnode>& subnodes,
                                      const std::string& where);

// Reads and checks the heap of any node whose data is a heap (other clients).
std::optional<Heap> readHeap(const CheckContext& ctx, uint64_t bidData, const std::string& where);

std::string tagName(uint32_t tag);  // "0x0E080003"

// The heap of a node whose data is one; nullopt for other data.
std::optional<Heap> readHeapIfHeap(const CheckContext& ctx, const NodeInfo& n);

// First place each named property id is used ("... column" for a table's).
using NamedUses = std::map<uint16_t, std::string>;
void noteNamedPropertyIds(const PropertyMap& pc, const std::string& where, NamedUses& uses);
void noteNamedTableColumns(const Table& t, const std::string& where, NamedUses& uses);
// Named ids used that the name-to-id map does not define.
void checkNamedUses(const NamedUses& uses, const std::set<uint16_t>& namedIds, Report& r);

// The messaging pass's rules for a node it knows only by its content (0xC01,
// 0xE01, 0x64C, queues, undocumented internal nodes): the heap, when its data
// is one, and the property or table context the heap holds.
void checkOtherNode(const CheckContext& ctx, const NodeInfo& n, NamedUses& uses);

} // namespace pst::check
