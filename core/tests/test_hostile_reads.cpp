// Reads of the tree engines after one very long transaction: every item
// tied with every other, a few rows asked for, and a host that may stop
// the read.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "engine.h"
#include "engine_fixtures.h"
#include "window_miner.h"

namespace {

// One transaction of `length` items, fed to a fresh engine of that name.
std::unique_ptr<Engine> afterOneLongTransaction(const std::string& name, int length) {
    EngineParams p = paramsAt(0.3, 0.999);
    p.maxLength = static_cast<std::size_t>(length);
    std::unique_ptr<Engine> engine = makeEngine(name, p);
    std::vector<int> items(static_cast<std::size_t>(length));
    std::iota(items.begin(), items.end(), 1);
    EXPECT_EQ(feedAll(*engine, Stream{items}).stop, FeedResult::Stop::None);
    return engine;
}

const char* const kTreeEngines[] = {"complete", "reference"};

}  // namespace

TEST(LongTransactionRead, AFewRowsKeepEveryTiedRow) {
    // Every item has support 1: each ties with the fifth row, so the engine
    // hands every one over and the host orders them by label.
    for (const char* name : kTreeEngines) {
        SCOPED_TRACE(name);
        const int length = 8000;
        std::unique_ptr<Engine> engine = afterOneLongTransaction(name, length);
        FrequentQuery query;
        query.minSupport = 0.3;
        query.rows.maxRows = 5;
        const ItemsetTable table = engine->frequent(query);
        ASSERT_EQ(table.size(), static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < table.size(); ++i) {
            ASSERT_EQ(table.offsets[i + 1] - table.offsets[i], 1u);
            ASSERT_EQ(table.items[i], static_cast<int>(i) + 1);
            ASSERT_EQ(table.counts[i], 1.0);
        }
    }
}

TEST(LongTransactionRead, AHostThatAsksToStopEndsTheRead) {
    // 200,000 items held: a read visits them all, and asks the host on the way.
    Stream singles;
    for (int i = 0; i < 200000; ++i) singles.push_back({i});
    for (const char* name : kTreeEngines) {
        SCOPED_TRACE(name);
        std::unique_ptr<Engine> engine = makeEngine(name, paramsAt(1e-7, 1.0));
        ASSERT_EQ(feedAll(*engine, singles).stop, FeedResult::Stop::None);
        int asked = 0;
        FrequentQuery query;
        query.minSupport = 1e-7;
        query.rows.maxRows = 5;
        query.stop = [](void* context, std::size_t) { return ++*static_cast<int*>(context) >= 2; };
        query.context = &asked;
        EXPECT_THROW(engine->frequent(query), SearchInterrupted);
        EXPECT_EQ(asked, 2);
        // Told to go on, the read ends whole.
        query.stop = [](void*, std::size_t) { return false; };
        EXPECT_EQ(engine->frequent(query).size(), 200000u);
    }
}
