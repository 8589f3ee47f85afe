#include "pst/check/held_node_check.h"

#include <algorithm>

#include "pst/check/check_context.h"
#include "pst/check/ltp.h"
#include "pst/io/error.h"

namespace pst::check {

namespace {

// Gives each data and subnode tree of the node a made-up block id (data
// even, subnode trees odd multiples of two, as internal block ids are).
class HeldTreesBuilder {
public:
    explicit HeldTreesBuilder(Report& report) : report_(report) {}

    NodeInfo add(const HeldNode& node, const std::string& where, int depth)
    {
        NodeInfo n;
        n.nid = node.nid;
        if (!node.blocks.empty()) {
            n.bidData = next();
            trees.data[n.bidData] = node.blocks;
        }
        if (node.subnodes.empty()) return n;
        if (depth >= kMaxSubnodeDepth) {
            report_.error(where + ": subnode trees nested deeper than " + std::to_string(kMaxSubnodeDepth));
            return n;
        }
        n.bidSub = next() | 2;
        std::vector<Subnode>& list = trees.subnodes[n.bidSub];
        for (const HeldNode& sub : node.subnodes) {
            const std::string subWhere = where + " subnode " + hex(sub.nid);
            const NodeInfo s = add(sub, subWhere, depth + 1);
            list.push_back(Subnode{s.nid, s.bidData, s.bidSub});
            // A value too big for the heap is a stream: full blocks but the last.
            if (nidType(sub.nid) == 0x1F)
                for (size_t i = 0; i + 1 < sub.blocks.size(); ++i)
                    if (sub.blocks[i].size() != kUnicodeLayout.maxBlockData) {
                        report_.error(subWhere + ": data tree has a leaf block other than the last with fewer than " +
                                      std::to_string(kUnicodeLayout.maxBlockData) + " bytes");
                        break;
                    }
        }
        std::sort(list.begin(), list.end(), [](const Subnode& a, const Subnode& b) { return a.nid < b.nid; });
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i].nid == list[i - 1].nid)
                report_.error(where + ": subnode " + hex(list[i].nid) + " is not above the previous entry " + hex(list[i - 1].nid));
        return n;
    }

    HeldTrees trees;

private:
    uint64_t next() { return bid_ += 4; }
    Report& report_;
    uint64_t bid_ = 0;
};

} // namespace

std::vector<std::string> checkHeldNode(const HeldNode& node, const std::set<uint16_t>& namedIds)
{
    CheckResult result;
    Report report(result, 20, true);
    const CheckFile noFile;
    CheckContext ctx(noFile, report);
    ctx.layout = kUnicodeLayout;
    HeldTreesBuilder builder(report);
    const NodeInfo n = builder.add(node, nodeName(node.nid), 0);
    ctx.held = &builder.trees;
    try {
        NamedUses uses;
        checkOtherNode(ctx, n, uses);
        checkNamedUses(uses, namedIds, report);
    } catch (const FormatError& e) {
        report.error(nodeName(node.nid) + ": " + e.what());
    }
    if (result.suppressedErrors) result.errors.push_back(std::to_string(result.suppressedErrors) + " more problems");
    return result.errors;
}

} // namespace pst::check
