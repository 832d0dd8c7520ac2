// An engine that keeps transactions under a byte budget, saved and read
// back, goes on exactly as the original: the budget drops the same
// transactions from both, whatever order the original took its slots and
// chunks in.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine.h"
#include "engine_fixtures.h"

TEST(BudgetRestore, ARestoredWindowDropsWhatTheOriginalWould) {
    std::mt19937 rng(7);
    Stream stream;
    // Items come and go, so that slots are given back and taken again and
    // lists lose their oldest entries part-way through a chunk.
    for (int t = 0; t < 4000; ++t) {
        std::vector<int> tx = driftingTransaction(rng, t);
        tx.push_back(1000 + t % 300);
        // Rare items, pruned and entering again over the window.
        if (t % 3 == 0) tx.push_back(5000 + static_cast<int>(rng() % 40));
        stream.push_back(tx);
    }
    const Stream first(stream.begin(), stream.begin() + 2000), rest(stream.begin() + 2000, stream.end());
    struct Case {
        const char* engine;
        double decay;
        std::size_t budget;
    };
    const Case cases[] = {{"exact", 1.0, 20000}, {"exact", 1.0, 7000},   {"exact", 0.999, 20000},
                          {"exact", 1.0, 0},     {"complete", 1.0, 20000}, {"complete", 0.999, 9000},
                          {"complete", 0.99, 0},   {"complete", 0.995, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.engine) + " decay " + std::to_string(c.decay) + " budget " +
                     std::to_string(c.budget));
        EngineParams p = paramsAt(0.05, c.decay);
        p.byteBudget = c.budget;
        std::unique_ptr<Engine> original = makeEngine(c.engine, p);
        ASSERT_EQ(feedAll(*original, first).stop, FeedResult::Stop::None);
        if (c.budget > 0) {
            ASSERT_GT(original->stats().extra("forced_drops"), 0.0);
        }
        const std::vector<unsigned char> saved = saveEngine(*original);
        LoadedEngine copy = loadEngine(saved.data(), saved.size());
        EXPECT_EQ(copy.engine->stats().extra("retained_bytes"), original->stats().extra("retained_bytes"));
        ASSERT_EQ(saveEngine(*copy.engine), saved);
        ASSERT_EQ(feedAll(*original, rest).stop, FeedResult::Stop::None);
        ASSERT_EQ(feedAll(*copy.engine, rest).stop, FeedResult::Stop::None);
        const EngineStats a = original->stats(), b = copy.engine->stats();
        EXPECT_EQ(a.extra("retained_bytes"), b.extra("retained_bytes"));
        EXPECT_EQ(a.extra("forced_drops"), b.extra("forced_drops"));
        EXPECT_EQ(a.extra("dropped"), b.extra("dropped"));
        EXPECT_EQ(saveEngine(*copy.engine), saveEngine(*original));
        const ItemsetTable x = original->frequent(0.05), y = copy.engine->frequent(0.05);
        EXPECT_GT(x.size(), 5u);
        EXPECT_EQ(x.items, y.items);
        EXPECT_EQ(x.counts, y.counts);
        EXPECT_EQ(x.errors, y.errors);
    }
}

TEST(BudgetRestore, AWindowOfOneTransactionAboveItsBudgetReadsBack) {
    // The newest transaction is never dropped, however large.
    std::vector<int> wide(3000);
    for (int i = 0; i < 3000; ++i) wide[static_cast<std::size_t>(i)] = i;
    for (const char* name : {"exact", "complete"}) {
        SCOPED_TRACE(name);
        EngineParams p = paramsAt(0.5, 1.0);
        p.byteBudget = 1000;
        std::unique_ptr<Engine> engine = makeEngine(name, p);
        ASSERT_EQ(feedAll(*engine, Stream{{1, 2}, wide}).stop, FeedResult::Stop::None);
        ASSERT_EQ(engine->stats().extra("retained"), 1.0);
        ASSERT_GT(engine->stats().extra("retained_bytes"), 1000.0);
        const std::vector<unsigned char> saved = saveEngine(*engine);
        LoadedEngine copy = loadEngine(saved.data(), saved.size());
        EXPECT_EQ(saveEngine(*copy.engine), saved);
    }
}
