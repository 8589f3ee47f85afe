// The property context writer keeps the heap heapBytes() builds for finish()
// and writes new Int32 and Boolean values into it in place: whatever changes
// after heapBytes(), the node must hold the same bytes as one written without
// it, and heapBytes() must tell the size that node has.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "pst/io/file_access.h"
#include "pst/ltp/property_context.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/messaging/property_access.h"
#include "pst/ndb/header.h"
#include "pst/ndb/ndb_writer.h"
#include "pst/ndb/node.h"
#include "tests/support/scratch_folder.h"

namespace pst::testing {
namespace {

using Edit = std::function<void(PropertyContextWriter&)>;

Property binary(uint32_t tag, size_t size, uint8_t seed)
{
    Bytes value;
    for (size_t i = 0; i < size; ++i) value.push_back(static_cast<uint8_t>(seed + i * 7));
    return makeProperty(tag, std::move(value));
}

struct Case {
    const char* name;
    Edit base;     // the properties set first
    Edit change;   // what changes after heapBytes()
    uint32_t tag;  // a property to read back
    Bytes value;   // its value after the change; empty: the property is gone
};

Bytes u32Bytes(uint32_t v)
{
    Bytes b;
    appendU32(b, v);
    return b;
}

void smallObject(PropertyContextWriter& pc)
{
    pc.setInt32(0x0E070003, 1);
    pc.setBool(0x0E1B000B, false);
    pc.set(binary(0x10000102, 40, 1));
    pc.setBytes(0x00390040, Bytes(8, 3));
}

// More records than one B-tree leaf holds (447), so the tree has an index level.
void manyInt32s(PropertyContextWriter& pc)
{
    for (uint32_t i = 0; i < 600; ++i) pc.setInt32(makeTag(static_cast<uint16_t>(0x1000 + i), PropType::Int32), i);
}

// Values filling several heap blocks.
void severalHeapBlocks(PropertyContextWriter& pc)
{
    for (uint32_t i = 0; i < 300; ++i) pc.set(binary(makeTag(static_cast<uint16_t>(0x2000 + i), PropType::Binary), 100, static_cast<uint8_t>(i)));
    pc.setInt32(0x60000003, 5);
}

struct Written {
    uint32_t cached = 0;       // node written after heapBytes()
    uint32_t fresh = 0;        // node given the same properties without it
    uint64_t heapBytes = 0;    // what heapBytes() said after the change
};

Bytes nodeData(const std::shared_ptr<NodeDatabase>& db, uint32_t nid)
{
    auto tree = Node::open(db, nid).data();
    Bytes all;
    for (size_t i = 0; i < tree->blockCount(); ++i) appendBytes(all, tree->block(i).view());
    return all;
}

TEST(PropertyContextWriter, HeapBuiltForItsSizeFollowsLaterChanges)
{
    const Case cases[] = {
        {"new Int32 value", smallObject, [](PropertyContextWriter& pc) { pc.setInt32(0x0E070003, 0x12345678); }, 0x0E070003,
         u32Bytes(0x12345678)},
        {"new Boolean value", smallObject, [](PropertyContextWriter& pc) { pc.setBool(0x0E1B000B, true); }, 0x0E1B000B, Bytes{1}},
        {"new Int32 property", smallObject, [](PropertyContextWriter& pc) { pc.setInt32(0x0E170003, 9); }, 0x0E170003, u32Bytes(9)},
        {"new heap value", smallObject, [](PropertyContextWriter& pc) { pc.set(binary(0x10010102, 300, 2)); }, 0x10010102,
         binary(0, 300, 2).value},
        {"new value of a type held in the heap", smallObject,
         [](PropertyContextWriter& pc) { pc.setBytes(0x00390040, Bytes(8, 0x44)); }, 0x00390040, Bytes(8, 0x44)},
        {"other type under an existing id", smallObject,
         [](PropertyContextWriter& pc) { pc.setBytes(0x0E070102, Bytes(3, 0x55)); }, 0x0E070102, Bytes(3, 0x55)},
        {"removed property", smallObject, [](PropertyContextWriter& pc) { pc.remove(0x1000); }, 0x10000102, {}},
        {"Int32 in the second B-tree leaf", manyInt32s,
         [](PropertyContextWriter& pc) { pc.setInt32(makeTag(0x1000 + 550, PropType::Int32), 0xCAFE); },
         makeTag(0x1000 + 550, PropType::Int32), u32Bytes(0xCAFE)},
        {"Int32 after several heap blocks", severalHeapBlocks, [](PropertyContextWriter& pc) { pc.setInt32(0x60000003, 6); },
         0x60000003, u32Bytes(6)},
    };

    test_support::ScratchFolder dir;
    const std::string path = dir / "contexts.pst";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    std::vector<Written> written;
    {
        NdbWriter ndb(fd, path, CryptMethod::None);
        for (const Case& c : cases) {
            Written w;
            PropertyContextWriter cached(ndb);
            c.base(cached);
            cached.heapBytes();
            c.change(cached);
            w.heapBytes = cached.heapBytes();
            WrittenNode node = cached.finish();
            w.cached = ndb.allocateNid(NidType::Ltp);
            ndb.addNode(w.cached, node.bidData, node.bidSub, 0);

            PropertyContextWriter fresh(ndb);
            c.base(fresh);
            c.change(fresh);
            node = fresh.finish();
            w.fresh = ndb.allocateNid(NidType::Ltp);
            ndb.addNode(w.fresh, node.bidData, node.bidSub, 0);
            written.push_back(w);
        }
        ndb.finish();
    }
    ::close(fd);

    auto file = openReadOnlyFile(path);
    auto db = std::make_shared<NodeDatabase>(file, readHeader(*file));
    for (size_t i = 0; i < written.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Bytes cached = nodeData(db, written[i].cached);
        EXPECT_EQ(cached, nodeData(db, written[i].fresh));
        EXPECT_EQ(written[i].heapBytes, cached.size());
        PropertyContext pc(Node::open(db, written[i].cached));
        const PcEntry* e = pc.entry(tagId(c.tag));
        if (c.value.empty()) {
            EXPECT_FALSE(e);
            continue;
        }
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tag(), c.tag);
        auto p = pc.value(*e);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->value, c.value);
    }
}

} // namespace
} // namespace pst::testing
