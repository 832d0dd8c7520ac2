// The complete engine when the decayed total is small (early in a stream,
// a short half-life, a low minsup): a single transaction can then make its
// itemsets frequent before they can enter the tree.  Against exact decayed
// counts on many tiny random streams: every reported interval holds the
// true count, no itemset that is not reported passes unreportedBound(), and
// every frequent itemset of k items is reported once
// (minsup - insSup) * total >= k - 1.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine.h"
#include "engine_complete.h"
#include "engine_fixtures.h"

namespace {

struct Tally {
    int streams = 0;
    int smallTotals = 0;     // streams that ended with (minsup - insSup) * total < 1
    int missedFrequent = 0;  // frequent itemsets not reported (all where the condition fails)
};

void checkStream(const Stream& stream, const std::vector<double>& times, const EngineParams& p,
                 Tally& tally, const std::string& where) {
    CompleteEngine engine(p);
    ExactCounter exact(p.decay, 8);
    if (times.empty()) {
        ASSERT_EQ(feedAll(engine, stream).stop, FeedResult::Stop::None) << where;
        for (const auto& t : stream) exact.add(t);
    } else {
        ASSERT_EQ(feedTimed(engine, stream, times).stop, FeedResult::Stop::None) << where;
        for (std::size_t t = 0; t < stream.size(); ++t) exact.add(stream[t], times[t]);
    }
    if (exact.total == 0.0) return;
    ++tally.streams;
    const double total = engine.stats().total;
    const double tol = 1e-9 * (1.0 + total);
    EXPECT_NEAR(total, exact.total, tol) << where;
    const auto found = asMap(engine.frequent(p.minsup));
    const double unreported = engine.unreportedBound();
    const double slack = (p.minsup - p.insSup) * total;
    if (slack < 1.0) ++tally.smallTotals;
    for (const auto& [items, bounds] : found) {
        const double truth = exact.of(items);
        EXPECT_LE(truth, bounds.first + tol) << "upper, " << where;
        EXPECT_GE(truth, bounds.first - bounds.second - tol) << "lower, " << where;
    }
    for (const auto& [items, truth] : exact.counts) {
        if (found.count(items)) continue;
        EXPECT_LE(truth, unreported + tol) << "an unreported itemset of " << items.size()
                                           << " items above the bound, " << where;
        // Frequent by more than rounding (the engine compares in doubles).
        if (truth < p.minsup * total + tol) continue;
        ++tally.missedFrequent;
        EXPECT_LT(slack, static_cast<double>(items.size() - 1))
            << "a frequent itemset of " << items.size() << " items missed although "
            << "(minsup - insSup) * total = " << slack << ", " << where;
    }
    // Where the bound says nothing frequent is missing, nothing is.
    if (unreported < p.minsup * total) {
        for (const auto& [items, truth] : exact.counts) {
            if (truth >= p.minsup * total + tol) {
                EXPECT_TRUE(found.count(items)) << where;
            }
        }
    }
}

}  // namespace

TEST(SmallTotals, BoundsHoldAndRecallFollowsTheCondition) {
    std::mt19937 rng(17);
    Tally tally;
    const double decays[] = {1.0, 0.9, 0.7, 0.5};
    for (int c = 0; c < 6000; ++c) {
        EngineParams p = paramsAt(0.1 + 0.1 * static_cast<double>(rng() % 6), decays[rng() % 4]);
        if (rng() % 3 == 0) {
            p.insSup = p.minsup * (0.1 + 0.009 * static_cast<double>(rng() % 100));
            p.pruningSup = p.insSup * (0.1 + 0.009 * static_cast<double>(rng() % 100));
        }
        const int n = 1 + static_cast<int>(rng() % 30);
        const int universe = 3 + static_cast<int>(rng() % 5);
        Stream stream;
        for (int t = 0; t < n; ++t) {
            std::vector<int> tx;
            for (int i = 0; i < universe; ++i) {
                if (rng() % 100 < 45) tx.push_back(i);
            }
            stream.push_back(tx);
        }
        std::vector<double> times;
        if (rng() % 2) {
            double at = 0.0;
            for (int t = 0; t < n; ++t) times.push_back(at += 0.5 * static_cast<double>(rng() % 3));
        }
        checkStream(stream, times, p, tally, "stream " + std::to_string(c));
        if (HasFatalFailure()) return;
    }
    // The streams reach the regime they are for: small totals and frequent
    // itemsets that could not enter in time.
    EXPECT_GT(tally.streams, 5000);
    EXPECT_GT(tally.smallTotals, 1000);
    EXPECT_GT(tally.missedFrequent, 1000);
}

// The smallest case: {a, b} then {a} at decay 1 and minsup 0.2.  {a, b} has
// support 0.5 but enters no earlier than its next occurrence; the bound says
// so, which is what the R layer warns from.
TEST(SmallTotals, APairMadeFrequentByOneTransaction) {
    EngineParams p = paramsAt(0.2, 1.0);
    p.insSup = 0.1;
    p.pruningSup = 0.0875;
    CompleteEngine engine(p);
    feedAll(engine, {{1, 2}, {1}});
    const auto found = asMap(engine.frequent(0.2));
    EXPECT_FALSE(found.count({1, 2}));
    EXPECT_TRUE(found.count({1}));
    EXPECT_TRUE(found.count({2}));
    EXPECT_GE(engine.unreportedBound(), 1.0);
    EXPECT_LT((p.minsup - p.insSup) * engine.stats().total, 1.0);
    // Once the total meets the condition, the bound clears minsup * total.
    Stream more(40, std::vector<int>{3});
    feedAll(engine, more);
    EXPECT_GE((p.minsup - p.insSup) * engine.stats().total, 1.0);
    EXPECT_LT(engine.unreportedBound(), p.minsup * engine.stats().total);
}

TEST(SmallTotals, ADenseStreamIsFoundOnceAndASparseOneNot) {
    // Sixteen items in every transaction: every subset is frequent, and the
    // tree counts hundreds of them per item from the first transactions on.
    EngineParams p = paramsAt(0.3, 0.999);
    CompleteEngine dense(p);
    Stream stream(12, std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    feedAll(dense, stream);
    EXPECT_GT(dense.stats().extra("dense_ratio"), 50.0);  // found, at the engine's bar
    std::mt19937 rng(4);
    Stream sparse;
    for (int t = 0; t < 3000; ++t) sparse.push_back(driftingTransaction(rng, t));
    CompleteEngine light(paramsAt(0.05, 0.995));
    feedAll(light, sparse);
    EXPECT_EQ(light.stats().extra("dense_ratio"), 0.0);
}
