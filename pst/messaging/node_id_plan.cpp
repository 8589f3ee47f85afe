#include "pst/messaging/node_id_plan.h"

namespace pst {

std::vector<uint8_t> NodeIdPlan::companions(uint8_t type)
{
    switch (type) {
    case NidType::NormalFolder:
        return {NidType::NormalFolder, NidType::HierarchyTable, NidType::ContentsTable, NidType::AssocContentsTable};
    case NidType::SearchFolder:
        return {NidType::SearchFolder, NidType::SearchUpdateQueue, NidType::SearchCriteria,
                NidType::SearchContentsTable};
    default:
        return {type};
    }
}

bool NodeIdPlan::isUsed(uint32_t nid) const
{
    const auto& bits = used_[nid & 0x1F];
    uint32_t index = nid >> 5;
    return index < bits.size() && bits[index];
}

bool NodeIdPlan::allFree(uint32_t index, uint8_t type) const
{
    for (uint8_t t : companions(type))
        if (isUsed(makeNid(index, t))) return false;
    return true;
}

void NodeIdPlan::markUsed(uint32_t nid)
{
    auto& bits = used_[nid & 0x1F];
    uint32_t index = nid >> 5;
    if (bits.size() <= index) bits.resize(index + 1, false);
    bits[index] = true;
    ndb_.reserveNidIndex(static_cast<uint8_t>(nid & 0x1F), index);
}

void NodeIdPlan::markAll(uint32_t index, uint8_t type)
{
    for (uint8_t t : companions(type)) markUsed(makeNid(index, t));
}

void NodeIdPlan::reserveAbove(uint32_t nid)
{
    uint8_t type = static_cast<uint8_t>(nid & 0x1F);
    for (uint8_t t : companions(type)) ndb_.reserveNidIndex(t, nid >> 5);
}

uint32_t NodeIdPlan::take(uint32_t wanted, uint8_t type)
{
    // Index 0 is never a real object, and ids past 2^27 indexes do not exist.
    if (wanted != 0 && (wanted & 0x1F) == type && (wanted >> 5) != 0 && allFree(wanted >> 5, type)) {
        markAll(wanted >> 5, type);
        return wanted;
    }
    if (wanted != 0) ++renumbered_;
    for (;;) {
        uint32_t nid = ndb_.allocateNid(type);
        if (allFree(nid >> 5, type)) {
            markAll(nid >> 5, type);
            return nid;
        }
    }
}

} // namespace pst
