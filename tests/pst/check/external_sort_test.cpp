// The checker's external sort: records past the in-memory limit go to the
// scratch file in sorted runs and come back in order, every one of them,
// equal records included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pst/check/external_sort.h"

namespace {

struct Pair {
    uint64_t key = 0;
    uint32_t value = 0;
    uint32_t pad = 0;
    auto operator<=>(const Pair&) const = default;
};

TEST(ExternalSort, GivesEveryRecordInOrderFromMemoryAndFromManyRuns)
{
    for (const size_t count : {0u, 1u, 15u, 16u, 17u, 1000u, 40000u}) {
        std::mt19937_64 random(count);
        std::vector<Pair> added;
        pst::check::ExternalSort<Pair> sort(16);  // 16 records a run: many runs
        for (size_t i = 0; i < count; ++i) {
            const Pair r{random() % (count / 3 + 1), static_cast<uint32_t>(random() % 4)};  // many equal ones
            added.push_back(r);
            sort.add(r);
        }
        sort.finish();
        std::vector<Pair> got;
        for (Pair r; sort.next(r);) got.push_back(r);
        std::sort(added.begin(), added.end());
        EXPECT_EQ(got, added) << count << " records";
        Pair after;
        EXPECT_FALSE(sort.next(after));
    }
}

} // namespace
