// The complete-counting engine: what it finds where the documented tree
// misses, its bounds against a brute-force counter, and refusals that leave
// it as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "engine.h"
#include "engine_complete.h"
#include "engine_fixtures.h"


TEST(CompleteEngine, FindsWhatTheDocumentedTreeMisses) {
    struct Case {
        const char* what;
        Stream stream;
        std::vector<int> expected;
        double minsup;
    };
    Stream alone;  // {1} 50 times, then {1, 2} 212 times
    for (int i = 0; i < 50; ++i) alone.push_back({1});
    for (int i = 0; i < 212; ++i) alone.push_back({1, 2});
    Stream gap;  // {1, 3} held, then counted through an untracked item between
    for (int i = 0; i < 300; ++i) gap.push_back(i % 2 ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 3});
    Stream late;  // items seen alone first, then the pair in a fifth of the baskets
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) late.push_back({i % 2 ? 1 : 2, 10 + static_cast<int>(rng() % 50)});
    for (int i = 0; i < 3000; ++i) {
        std::vector<int> t{10 + static_cast<int>(rng() % 50)};
        if (i % 5 == 0) t.insert(t.end(), {1, 2});
        late.push_back(t);
    }
    const Case cases[] = {{"a pair after its first item alone", alone, {1, 2}, 0.1},
                          {"a pair with an untracked item between", gap, {1, 3}, 0.1},
                          {"a pair planted after its items were seen alone", late, {1, 2}, 0.1}};
    for (const Case& c : cases) {
        CompleteEngine engine(paramsAt(c.minsup, 0.999));
        ASSERT_EQ(feedAll(engine, c.stream).fed, c.stream.size()) << c.what;
        const auto found = asMap(engine.frequent(c.minsup));
        EXPECT_TRUE(found.count(c.expected)) << c.what;
    }
}

// Also: what a read reports is counted over the recent transactions the
// engine keeps, so its error is at most their dropped weight (none at decay
// 1), and with a byte budget that drops them early the bounds still hold.
TEST(CompleteEngine, BoundsHoldAndNothingFrequentIsMissedOnRandomStreams) {
    struct Setting {
        double decay;
        std::size_t byteBudget;  // of the window; 0: the default
    };
    for (const Setting setting : {Setting{1.0, 0}, Setting{0.995, 0}, Setting{0.99, 0}, Setting{0.995, 600}}) {
        const double decay = setting.decay;
        for (unsigned seed = 1; seed <= 6; ++seed) {
            std::mt19937 rng(seed);
            const double minsup = 0.15;
            EngineParams params = paramsAt(minsup, decay);
            params.byteBudget = setting.byteBudget;
            CompleteEngine engine(params);
            ExactCounter exact(decay, 8);
            for (int t = 0; t < 600; ++t) {
                // Drifting: the common items change every 200 transactions.
                std::vector<int> tx;
                const int base = (t / 200) * 3;
                for (int item = 0; item < 12; ++item) {
                    const bool common = item >= base && item < base + 4;
                    if (rng() % 100 < (common ? 55u : 12u)) tx.push_back(item);
                }
                exact.add(tx);
                const std::vector<std::vector<int>> one{tx};
                ASSERT_EQ(feedAll(engine, one).stop, FeedResult::Stop::None);
                if (t % 50 != 49) continue;
                const auto found = asMap(engine.frequent(minsup));
                const double tol = 1e-9 * exact.total;
                const EngineStats stats = engine.stats();
                if (setting.byteBudget > 0 && t == 599) {
                    EXPECT_GT(stats.extra("forced_drops"), 0u);
                }
                for (const auto& [items, bounds] : found) {
                    const double truth = exact.of(items);
                    EXPECT_LE(truth, bounds.first + tol) << "upper, seed " << seed << " t " << t;
                    EXPECT_GE(truth, bounds.first - bounds.second - tol)
                        << "lower, seed " << seed << " t " << t;
                    EXPECT_GE(bounds.second, 0.0);
                    EXPECT_LE(bounds.second, stats.extra("dropped") + tol) << "error, seed " << seed << " t " << t;
                }
                for (const auto& [items, count] : exact.counts) {
                    if (count / exact.total >= minsup) {
                        EXPECT_TRUE(found.count(items))
                            << "missed an itemset of " << items.size() << " items at t " << t
                            << ", decay " << decay << ", seed " << seed;
                    }
                }
                // Every guaranteed itemset is truly frequent.
                for (const auto& entry : asMap(engine.frequent(minsup, true))) {
                    EXPECT_GE(exact.of(entry.first) / exact.total, minsup * (1 - 1e-9));
                }
            }
        }
    }
}

TEST(CompleteEngine, SupportsNeverPassOneAndErrorsNeverGoBelowZero) {
    CompleteEngine engine(paramsAt(0.01, 0.9));
    Stream stream;
    for (int i = 0; i < 500; ++i) stream.push_back({1, 2, 3, i % 7 + 10});
    feedAll(engine, stream);
    const ItemsetTable table = engine.frequent(0.01);
    ASSERT_GT(table.size(), 0u);
    const double total = engine.stats().total;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_LE(table.counts[i], total * (1 + 1e-12));
        EXPECT_GE(table.errors[i], 0.0);
    }
}

TEST(CompleteEngine, RefusalsLeaveTheEngineAsItWas) {
    Stream warmUp(20, std::vector<int>{1, 2});
    auto snapshot = [](const CompleteEngine& e) {
        return std::make_pair(asMap(e.frequent(0.01)), e.stats().transactions);
    };

    // The node budget: {1, 2, 3} would add nodes past it.
    EngineParams tight = paramsAt(0.1, 0.999);
    tight.nodeBudget = 3;
    CompleteEngine budgeted(tight);
    ASSERT_EQ(feedAll(budgeted, warmUp).fed, warmUp.size());
    const auto before = snapshot(budgeted);
    const FeedResult refused = feedAll(budgeted, Stream{{1, 2, 3}});
    EXPECT_EQ(refused.stop, FeedResult::Stop::Refused);
    EXPECT_EQ(refused.fed, 0u);
    EXPECT_NE(refused.reason.find("max_nodes"), std::string::npos);
    EXPECT_EQ(snapshot(budgeted), before);
    // The miner goes on: a fresh one fed the same accepted stream agrees.
    feedAll(budgeted, Stream{{1, 2}});
    CompleteEngine fresh(tight);
    feedAll(fresh, warmUp);
    feedAll(fresh, Stream{{1, 2}});
    EXPECT_EQ(snapshot(budgeted), snapshot(fresh));

    // Too long a transaction is refused before anything of the batch is fed.
    EngineParams shortOnes = paramsAt(0.1, 0.999);
    shortOnes.maxLength = 4;
    CompleteEngine limited(shortOnes);
    feedAll(limited, warmUp);
    const auto limitedBefore = snapshot(limited);
    const FeedResult tooLong = feedAll(limited, Stream{{1, 2}, {1, 2, 3, 4, 5}});
    EXPECT_EQ(tooLong.stop, FeedResult::Stop::Refused);
    EXPECT_EQ(tooLong.fed, 0u);
    EXPECT_NE(tooLong.reason.find("max_length"), std::string::npos);
    EXPECT_EQ(snapshot(limited), limitedBefore);
}

TEST(CompleteEngine, AStopInsideATransactionLeavesItOut) {
    // A transaction of 60 items after three like it reaches some 36,000
    // held subsets and half a million candidates: the stop check is asked
    // inside it.
    Stream warmUp;
    std::vector<int> wide;
    for (int i = 0; i < 60; ++i) wide.push_back(i);
    for (int i = 0; i < 3; ++i) warmUp.push_back(wide);
    CompleteEngine engine(paramsAt(0.5, 0.999));
    feedAll(engine, warmUp);
    const auto before = asMap(engine.frequent(0.5));
    const auto nodesBefore = engine.stats().nodes;
    int calls = 0;
    auto stopOnSecondCall = [](void* context, std::size_t) { return ++*static_cast<int*>(context) >= 2; };
    const FeedResult stopped = feedAll(engine, Stream{wide}, stopOnSecondCall, &calls);
    EXPECT_EQ(stopped.stop, FeedResult::Stop::Interrupted);
    EXPECT_EQ(stopped.fed, 0u);
    EXPECT_EQ(engine.stats().transactions, 3);
    EXPECT_EQ(engine.stats().nodes, nodesBefore);
    EXPECT_EQ(asMap(engine.frequent(0.5)), before);
}

TEST(CompleteEngine, ALongTransactionOfNewItemsEntersAtOnce) {
    std::vector<int> t;
    for (int i = 0; i < 5000; ++i) t.push_back(i);
    CompleteEngine engine(paramsAt(0.9, 1.0));
    EXPECT_EQ(feedAll(engine, Stream{t}).fed, 1u);
    EXPECT_EQ(engine.stats().nodes, 5000u);
    EXPECT_EQ(engine.frequent(0.9).size(), 5000u);
}
