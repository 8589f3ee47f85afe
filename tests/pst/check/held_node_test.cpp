// The checker's rules for a node held in memory, which a writer asks before
// it keeps a node as it is: a sound heap passes, and each fault the strict
// check of the written file would report is reported here already.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pst/check/held_node_check.h"
#include "pst/io/bytes.h"

namespace {

using pst::Bytes;
using pst::check::HeldNode;

// A one-block heap holding a property context of one Int32 property:
// header, BTH header (allocation 1), one record (allocation 2), page map.
Bytes propertyHeap(uint16_t propertyId)
{
    Bytes b;
    pst::appendU16(b, 28);  // ibHnpm
    b.push_back(0xEC);
    b.push_back(0xBC);
    pst::appendU32(b, 0x20);  // user root: allocation 1
    pst::appendU32(b, 0);
    b.insert(b.end(), {0xB5, 2, 6, 0});
    pst::appendU32(b, 0x40);  // BTH root: allocation 2
    pst::appendU16(b, propertyId);
    pst::appendU16(b, 0x0003);
    pst::appendU32(b, 1);
    pst::appendU16(b, 2);  // cAlloc
    pst::appendU16(b, 0);  // cFree
    for (uint16_t at : {12, 20, 28}) pst::appendU16(b, at);
    return b;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(HeldNodeCheck, EachFaultTheStrictCheckWouldFindIsFoundBeforeTheNodeIsKept)
{
    const Bytes sound = propertyHeap(0x0E07);
    Bytes pageMapTooLong = sound;
    pst::putU16(pageMapTooLong, 28, 71);  // 71 allocations in a 38-byte block
    Bytes reservedClient = pageMapTooLong;
    reservedClient[3] = 0x9C;  // a heap of a client only Outlook knows: still a heap
    Bytes unordered = sound;
    pst::putU16(unordered, 34, 10);  // allocation 2 starts before allocation 1 ends
    Bytes badRoot = sound;
    pst::putU32(badRoot, 4, 0x60);  // no allocation 3
    const Bytes named = propertyHeap(0x8005);
    const Bytes notAHeap{1, 2, 3, 4};
    const Bytes shortBlock(100, 7), lastBlock(50, 7), fullBlock(8176, 7);

    struct Case {
        const char* what;
        HeldNode node;
        std::set<uint16_t> namedIds;
        const char* problem;  // nullptr: none
    } cases[] = {
        {"a sound property context", {0xC01, {sound}, {}}, {}, nullptr},
        {"data that is no heap", {0xF01, {notAHeap}, {}}, {}, nullptr},
        {"a page map that does not fit", {0xE01, {pageMapTooLong}, {}}, {}, "page map with 71 allocations does not fit the block"},
        {"the same in a heap of another client", {0xC01, {reservedClient}, {}}, {}, "page map with 71 allocations"},
        {"allocations out of order", {0xE01, {unordered}, {}}, {}, "not ascending"},
        {"a user root that is no allocation", {0xE41, {badRoot}, {}}, {}, "node 0xE41"},
        {"a named id the map lacks", {0xF41, {named}, {}}, {}, "named property id 0x8005 has no entry"},
        {"a named id the map has", {0xF41, {named}, {}}, {0x8005}, nullptr},
        {"a subnode twice", {0xF61, {notAHeap}, {HeldNode{0x41, {notAHeap}, {}}, HeldNode{0x41, {notAHeap}, {}}}}, {},
         "subnode 0x41 is not above"},
        {"a value stream with a short block before its last",
         {0xF81, {notAHeap}, {HeldNode{0x3F, {shortBlock, lastBlock}, {}}}}, {}, "fewer than 8176 bytes"},
        {"a value stream of full blocks", {0xF81, {notAHeap}, {HeldNode{0x3F, {fullBlock, lastBlock}, {}}}}, {}, nullptr},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> problems = pst::check::checkHeldNode(c.node, c.namedIds);
        if (!c.problem) {
            EXPECT_TRUE(problems.empty()) << c.what << ":\n" << joined(problems);
        } else {
            EXPECT_NE(joined(problems).find(c.problem), std::string::npos) << c.what << ":\n" << joined(problems);
        }
    }
}

} // namespace
