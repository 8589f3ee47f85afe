// The bounded cache behind the page and block caches: what it keeps, what it
// evicts (and hands back), and that its index stays consistent through many
// evictions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <utility>

#include "pst/io/lru_cache.h"

namespace {

TEST(LruCache, EvictsTheLeastRecentlyUsed)
{
    pst::LruCache<uint64_t, int> cache(3);
    cache.put(10, 1);
    cache.put(20, 2);
    cache.put(30, 3);
    ASSERT_NE(cache.get(10), nullptr);  // 10 is now the most recent, 20 the oldest
    cache.put(40, 4);
    EXPECT_EQ(cache.get(20), nullptr);
    ASSERT_NE(cache.get(10), nullptr);
    EXPECT_EQ(*cache.get(10), 1);
    cache.put(30, 33);  // a put of a held key replaces it and evicts nothing
    EXPECT_EQ(*cache.get(30), 33);
    EXPECT_EQ(*cache.get(40), 4);
    EXPECT_EQ(*cache.get(10), 1);
}

// Against a plain list model, with keys shaped like page offsets and block
// ids (multiples of 512 and of 4) so that many share index cells and each
// eviction has to close a gap in a probe run.
TEST(LruCache, MatchesAListModelThroughRandomUse)
{
    for (size_t capacity : {size_t{1}, size_t{2}, size_t{7}, size_t{128}}) {
        for (uint64_t stride : {uint64_t{4}, uint64_t{512}}) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", stride " << stride);
            pst::LruCache<uint64_t, uint64_t> cache(capacity);
            std::list<std::pair<uint64_t, uint64_t>> model;  // most recent first
            std::mt19937_64 random(capacity * 1000 + stride);
            std::uniform_int_distribution<uint64_t> pick(0, capacity * 3);
            for (int step = 0; step < 20000; ++step) {
                const uint64_t key = pick(random) * stride;
                auto held = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
                if (random() % 2) {
                    const uint64_t* got = cache.get(key);
                    if (held == model.end()) {
                        ASSERT_EQ(got, nullptr) << "key " << key;
                    } else {
                        ASSERT_NE(got, nullptr) << "key " << key;
                        ASSERT_EQ(*got, held->second);
                        model.splice(model.begin(), model, held);
                    }
                } else {
                    const uint64_t value = random();
                    // What the put hands back (the replaced or evicted value)
                    // is reused by its owner, so it must be exactly that one.
                    const uint64_t old = cache.put(key, value);
                    uint64_t expectedOld = 0;
                    if (held != model.end()) {
                        expectedOld = held->second;
                        model.erase(held);
                    }
                    model.emplace_front(key, value);
                    if (model.size() > capacity) {
                        expectedOld = model.back().second;
                        model.pop_back();
                    }
                    ASSERT_EQ(old, expectedOld) << "key " << key;
                }
            }
            for (const auto& [key, value] : model) {
                const uint64_t* got = cache.get(key);
                ASSERT_NE(got, nullptr) << "key " << key;
                EXPECT_EQ(*got, value);
            }
        }
    }
}

} // namespace
