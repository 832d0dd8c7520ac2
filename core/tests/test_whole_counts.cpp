// Without decay, counts are counts: whole numbers summed without rounding,
// and a support that lies exactly on a cut is kept.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "engine.h"
#include "engine_complete.h"
#include "engine_fixtures.h"

namespace {

// A sparse stream over many items, so that sweeps prune single items and
// later items enter bounded by their weight over the window.
Stream sparseStream(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    Stream s;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<int> t;
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < n; ++k) t.push_back(static_cast<int>(rng() % 12 == 0 ? rng() % 400 : rng() % 9));
        s.push_back(t);
    }
    return s;
}

}  // namespace

TEST(WholeCounts, TheCompleteEngineAtDecayOneCountsExactly) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Stream stream = sparseStream(3000, seed);
        ExactCounter exact(1.0, 3);
        for (const auto& t : stream) exact.add(t);
        CompleteEngine engine(paramsAt(0.01, 1.0));
        ASSERT_EQ(feedAll(engine, stream).stop, FeedResult::Stop::None);
        const ItemsetTable table = engine.frequent(0.01, false, 3);
        ASSERT_GT(table.size(), 20u);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const std::vector<int> items(table.items.begin() + static_cast<long>(table.offsets[i]),
                                         table.items.begin() + static_cast<long>(table.offsets[i + 1]));
            ASSERT_EQ(table.counts[i], std::floor(table.counts[i]));
            ASSERT_EQ(table.errors[i], std::floor(table.errors[i]));
            // The window holds the whole stream: nothing is uncertain.
            ASSERT_EQ(table.counts[i], exact.of(items));
            ASSERT_EQ(table.errors[i], 0.0);
        }
    }
}

TEST(WholeCounts, ASupportExactlyOnTheCutIsReported) {
    // {1} in 7 of 100 transactions: support 7 / 100 == 0.07, though
    // 0.07 * 100 rounds above 7.
    Stream stream;
    for (int i = 0; i < 100; ++i) stream.push_back(i < 7 ? std::vector<int>{1, 2} : std::vector<int>{2});
    for (const char* name : {"complete", "exact", "reference"}) {
        for (bool guaranteed : {false, true}) {
            SCOPED_TRACE(std::string(name) + (guaranteed ? " guaranteed" : ""));
            EngineParams p = paramsAt(0.07, 1.0);
            p.insSup = p.pruningSup = 0.01;
            p.upperSup = 0.01;
            std::unique_ptr<Engine> engine = makeEngine(name, p);
            ASSERT_EQ(feedAll(*engine, stream).stop, FeedResult::Stop::None);
            const auto found = asMap(engine->frequent(0.07, guaranteed));
            ASSERT_EQ(found.count({1}), 1u);
            EXPECT_EQ(found.at({1}).first, 7.0);
            // The reference tree enters {1, 2} by its own rules, if at all.
            if (engine->capabilities().errorIsBound) {
                EXPECT_EQ(found.at({1, 2}).first, 7.0);
            }
        }
    }
}
