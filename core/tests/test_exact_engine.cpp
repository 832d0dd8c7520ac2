// The exact engine against brute-force decayed counts: every itemset it
// reports carries its exact count within the reported error, and it reports
// exactly the itemsets that the retained transactions and the dropped
// weight make frequent; with the tolerance, the time clock, the byte
// budget, the output limit and max_size.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_exact.h"
#include "engine_fixtures.h"
#include "window_miner.h"

namespace {

// Streams are fed to an ExactEngine and, beside it, to an ExactCounter that forgets nothing.
// expectExact then compares three things: the engine's answer, the counter's true counts, and
// weights that retainedCounts enumerates over the transactions the engine still keeps. An answer
// gives each itemset an upper count and an error, and the error is the total weight of the dropped
// transactions. Tests that need the retained part take its length from the engine's stats, so they
// check that number on its own first where it can be predicted. The later tests cover limits,
// refusals, stopping and merging.
EngineParams exactParams(double minsup, double decay, double tolerance = 1e-6) {
    EngineParams p = paramsAt(minsup, decay);
    p.tolerance = tolerance;
    return p;
}

// Brute-force weights of every itemset (up to maxSize items) over the last
// `kept` transactions of a stream, each weighing `weights[j]`.
std::map<std::vector<int>, double> retainedCounts(const Stream& stream,
                                                  const std::vector<double>& weights,
                                                  std::size_t kept, std::size_t maxSize) {
    std::map<std::vector<int>, double> counts;
    // kept must not exceed the stream's length, or the unsigned subtraction wraps round.
    for (std::size_t j = stream.size() - kept; j < stream.size(); ++j) {
        std::vector<int> t = stream[j];
        // An item repeated within a transaction counts once, and sorting gives each subset the one
        // spelling used as its key.
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        // Each mask from 1 to 2^n - 1 picks one nonempty subset: for {1, 2}, masks 1, 2 and 3 give
        // {1}, {2} and {1, 2}. This needs fewer than 32 distinct items, and the work doubles with
        // each one, so the streams given to it must have short transactions.
        for (std::uint32_t mask = 1; mask < (1u << t.size()); ++mask) {
            std::vector<int> subset;
            for (std::size_t i = 0; i < t.size(); ++i) {
                if (mask & (1u << i)) subset.push_back(t[i]);
            }
            if (subset.size() <= maxSize) counts[subset] += weights[j];
        }
    }
    return counts;
}

// Checks one query of `engine` against the brute force: the bounds, and
// that what is reported is what should be, bar itemsets within rounding of
// the threshold.
void expectExact(const ExactEngine& engine, const ExactCounter& exact, const Stream& stream,
                 const std::vector<double>& weights, double minsup, bool guaranteed,
                 std::size_t maxSize, const std::string& where) {
    const auto found = asMap(engine.frequent(minsup, guaranteed, maxSize));
    const EngineStats s = engine.stats();
    // Rounding grows with the sums involved, so the allowance is a share of the total and not a
    // fixed amount.
    const double tol = 1e-9 * exact.total;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NEAR(s.total, exact.total, tol) << where;
    // A maxSize of 0 means no limit. 64 stands in for it here, more items than a 32-bit mask can
    // pick.
    const auto retained = retainedCounts(stream, weights, s.extra("retained"), maxSize == 0 ? 64 : maxSize);
    for (const auto& [items, bounds] : found) {
        const double truth = exact.of(items);
        EXPECT_LE(truth, bounds.first + tol) << "upper, " << where;
        EXPECT_GE(truth, bounds.first - bounds.second - tol) << "lower, " << where;
        // The error is the same for every itemset: any of them may have been in all the dropped
        // transactions, so the whole dropped weight is added to its upper count.
        EXPECT_NEAR(bounds.second, s.extra("dropped"), 1e-12 * exact.total) << where;
        const auto r = retained.find(items);
        ASSERT_TRUE(r != retained.end()) << "reported an itemset no retained transaction holds, " << where;
        EXPECT_NEAR(bounds.first - bounds.second, r->second, tol) << "retained weight, " << where;
        if (maxSize > 0) {
            EXPECT_LE(items.size(), maxSize) << where;
        }
    }
    // The loop above shows that what is reported is right; this one shows that nothing is left
    // out.
    for (const auto& [items, weight] : retained) {
        // A guaranteed query judges the retained weight alone, the other kind adds what was
        // dropped. With 14 retained, 2 dropped, a total of 100 and minsup 0.15, the itemset is
        // reported at 0.16 but not guaranteed at 0.14.
        const double support = (guaranteed ? weight : weight + s.extra("dropped")) / exact.total;
        if (std::fabs(support - minsup) < 1e-9) continue;
        EXPECT_EQ(found.count(items) > 0, support >= minsup)
            << "itemset of " << items.size() << " items, support " << support << ", " << where;
    }
}

// The weights of a stream's transactions as of its last one.
std::vector<double> weightsOf(std::size_t n, double decay, const std::vector<double>& times = {}) {
    std::vector<double> w(n);
    for (std::size_t j = 0; j < n; ++j) {
        // The last transaction weighs 1. With decay 0.5, three transactions weigh 0.25, 0.5 and 1;
        // at times 0, 1 and 3 they weigh 0.125, 0.25 and 1.
        w[j] = times.empty() ? std::pow(decay, static_cast<double>(n - 1 - j))
                             : std::pow(decay, times[n - 1] - times[j]);
    }
    return w;
}

}  // namespace

TEST(ExactEngine, ReportsExactlyTheFrequentItemsetsOfDriftingStreams) {
    struct Case {
        double decay, tolerance, minsup;
        bool guaranteed;
        std::size_t maxSize;
        bool sparse;  // 60 items, a few per transaction: lists rather than differences
        bool sticky = false;  // items 30 and 31 come with every 2 (and 32 with every 3)
    };
    const Case cases[] = {
        {1.0, 1e-6, 0.15, false, 0, false},   {0.995, 1e-6, 0.15, false, 0, false},
        {0.99, 1e-2, 0.2, false, 0, false},   {0.98, 0.05, 0.2, true, 0, false},
        {0.97, 0.1, 0.25, false, 0, false},   {0.99, 1e-3, 0.1, false, 2, false},
        {0.995, 1e-2, 0.1, false, 3, false},  {0.995, 1e-6, 0.02, false, 0, true},
        {1.0, 1e-6, 0.01, true, 0, true},
        {0.99, 1e-3, 0.1, false, 0, false, true},
        {0.995, 1e-6, 0.1, false, 4, false, true},
    };
    // Sparse: a drifting group of six common items among 60.
    auto sparseTransaction = [](std::mt19937& rng, int step) {
        std::vector<int> tx;
        // The common group moves by four items every 150 steps: items 0 to 5, then 4 to 9, up to
        // 16 to 21 at the end. Neighbouring groups share two items.
        const int base = (step / 150) * 4;
        for (int item = 0; item < 60; ++item) {
            const bool common = item >= base && item < base + 6;
            if (rng() % 100 < (common ? 30u : 3u)) tx.push_back(item);
        }
        return tx;
    };
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::mt19937 rng(seed);
            ExactEngine engine(exactParams(c.minsup, c.decay, c.tolerance));
            ExactCounter exact(c.decay, 12);
            Stream stream;
            for (int t = 0; t < 700; ++t) {
                std::vector<int> tx = c.sparse ? sparseTransaction(rng, t) : driftingTransaction(rng, t);
                if (tx.empty()) tx.push_back(20);  // the brute force skips empty ones
                // Items 30 and 31 then occur in exactly the transactions that hold 2, so many
                // itemsets have the same transactions and the same weight. The search must still
                // report each of them.
                if (c.sticky && std::count(tx.begin(), tx.end(), 2)) tx.insert(tx.end(), {30, 31});
                if (c.sticky && std::count(tx.begin(), tx.end(), 3)) tx.push_back(32);
                exact.add(tx);
                stream.push_back(tx);
                ASSERT_EQ(feedAll(engine, Stream{tx}).stop, FeedResult::Stop::None);
                if (t % 100 != 99) continue;
                const std::string where = "decay " + std::to_string(c.decay) + ", tolerance " +
                                          std::to_string(c.tolerance) + ", seed " +
                                          std::to_string(seed) + ", t " + std::to_string(t);
                // The window holds what weighs at least the tolerance.
                std::size_t expectedKept = 0;
                // A transaction of age k weighs decay^k. With decay 0.97 and tolerance 0.1, age 75
                // weighs 0.102 and stays, age 76 weighs 0.099 and goes, so 76 are kept. With decay
                // 1 nothing goes, and the stream's length ends the loop.
                while (expectedKept < stream.size() &&
                       std::pow(c.decay, static_cast<double>(expectedKept)) >= c.tolerance) {
                    ++expectedKept;
                }
                EXPECT_EQ(engine.stats().extra("retained"), expectedKept) << where;
                expectExact(engine, exact, stream, weightsOf(stream.size(), c.decay), c.minsup,
                            c.guaranteed, c.maxSize, where);
            }
        }
    }
}

TEST(ExactEngine, FindsWhatASingleTransactionMakesFrequent) {
    // {a, b} once and {a} once: {a, b} has support 0.5.
    ExactEngine engine(exactParams(0.2, 1.0));
    ASSERT_EQ(feedAll(engine, Stream{{1, 2}, {1}}).stop, FeedResult::Stop::None);
    const auto found = asMap(engine.frequent(0.2));
    const std::map<std::vector<int>, std::pair<double, double>> expected = {
        {{1}, {2.0, 0.0}}, {{2}, {1.0, 0.0}}, {{1, 2}, {1.0, 0.0}}};
    // Items 1 and 2 occur in two and one of the two transactions. Without decay the counts are
    // whole numbers, so they are compared exactly.
    EXPECT_EQ(found, expected);
}

TEST(ExactEngine, DecaysByTimeAcrossLongGaps) {
    for (const double tolerance : {1e-6, 1e-2}) {
        std::mt19937 rng(17);
        const double decay = 0.98, minsup = 0.15;
        ExactEngine engine(exactParams(minsup, decay, tolerance));
        ExactCounter exact(decay, 12);
        Stream stream;
        std::vector<double> times;
        double now = 100.0;
        for (int t = 0; t < 600; ++t) {
            std::vector<int> tx = driftingTransaction(rng, t);
            if (tx.empty()) tx.push_back(20);
            // Same times, small steps and, now and then, a gap that leaves
            // nothing of the past.
            now += t % 150 == 149 ? 1e5 : (rng() % 3) * 0.75;
            exact.add(tx, now);
            stream.push_back(tx);
            times.push_back(now);
            ASSERT_EQ(feedTimed(engine, Stream{tx}, {now}).stop, FeedResult::Stop::None);
            // Besides every 60th transaction, this queries right after each long gap. 0.98^100000
            // is 0 in a double, so just the newest transaction is kept and the rest of the stream
            // has to be forgotten.
            if (t % 60 != 59 && t % 150 != 149) continue;
            const std::string where = "tolerance " + std::to_string(tolerance) + ", t " + std::to_string(t);
            std::size_t expectedKept = 0;
            // Age is the time since the transaction, not the number fed after it, so several at
            // one time stay or go together.
            while (expectedKept < stream.size() &&
                   std::pow(decay, now - times[stream.size() - 1 - expectedKept]) >= tolerance) {
                ++expectedKept;
            }
            EXPECT_EQ(engine.stats().extra("retained"), expectedKept) << where;
            EXPECT_EQ(engine.stats().lastTime, now);
            expectExact(engine, exact, stream, weightsOf(stream.size(), decay, times), minsup, false,
                        0, where);
        }
    }
}

TEST(ExactEngine, ByteBudgetDropsEarlyAndTheErrorSaysSo) {
    std::mt19937 rng(23);
    const double decay = 0.999, minsup = 0.15;
    EngineParams p = exactParams(minsup, decay);
    p.byteBudget = 6000;  // far fewer than the 700 transactions the tolerance keeps
    ExactEngine engine(p);
    ExactCounter exact(decay, 12);
    Stream stream;
    for (int t = 0; t < 700; ++t) {
        std::vector<int> tx = driftingTransaction(rng, t);
        if (tx.empty()) tx.push_back(20);
        exact.add(tx);
        stream.push_back(tx);
        ASSERT_EQ(feedAll(engine, Stream{tx}).stop, FeedResult::Stop::None);
    }
    const EngineStats s = engine.stats();
    EXPECT_LT(s.extra("retained"), 700u);
    EXPECT_GT(s.extra("forced_drops"), 0u);
    EXPECT_GT(s.extra("forced"), 0.0);
    // The oldest of 700 transactions still weighs 0.999^699, about 0.5, far above the tolerance of
    // 1e-6. What is gone can therefore have gone only for the byte budget.
    EXPECT_NEAR(s.extra("forced"), s.extra("dropped"), 1e-9) << "every drop was forced: the tolerance keeps 700";
    // What was dropped, weighed exactly.
    double dropped = 0.0;
    const std::vector<double> w = weightsOf(stream.size(), decay);
    // Walks the oldest transactions, those before the retained tail. Adding on the left avoids an
    // unsigned subtraction.
    for (std::size_t j = 0; j + s.extra("retained") < stream.size(); ++j) dropped += w[j];
    EXPECT_NEAR(s.extra("dropped"), dropped, 1e-9 * exact.total);
    expectExact(engine, exact, stream, w, minsup, false, 0, "budget");
    // With weight dropped, the two kinds of query use different supports, so both are checked.
    expectExact(engine, exact, stream, w, minsup, true, 0, "budget, guaranteed");
}

TEST(ExactEngine, RefusesAQueryBeyondItsOutputLimitWithWhatToChange) {
    // 24 items in every transaction: 2^24 - 1 frequent itemsets.
    Stream dense(50, std::vector<int>{});
    for (auto& t : dense) {
        for (int i = 0; i < 24; ++i) t.push_back(i);
    }
    EngineParams p = exactParams(0.5, 0.999);
    // Between the two answers asked for below: the full one has 16,777,215 itemsets, the one with
    // max_size 2 has 300.
    p.maxItemsets = 1000;
    ExactEngine engine(p);
    ASSERT_EQ(feedAll(engine, dense).stop, FeedResult::Stop::None);
    try {
        engine.frequent(0.5);
        FAIL() << "expected a refusal";
    } catch (const std::length_error& e) {
        const std::string message = e.what();
        // The message must give the limit that was hit and name the settings that a caller can
        // change to get an answer.
        for (const char* part : {"1000", "max_itemsets", "minsup", "max_size", "decayed total"}) {
            EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
        }
    }
    // Small enough with max_size: C(24, 1) + C(24, 2) itemsets.
    EXPECT_EQ(engine.frequent(0.5, false, 2).size(), 24u + 276u);
}

TEST(ExactEngine, MaxSizeKeepsTheSmallItemsetsOfTheFullAnswer) {
    std::mt19937 rng(31);
    ExactEngine engine(exactParams(0.1, 0.995));
    Stream stream;
    for (int t = 0; t < 800; ++t) {
        std::vector<int> tx = driftingTransaction(rng, t);
        if (!tx.empty()) stream.push_back(tx);
    }
    ASSERT_EQ(feedAll(engine, stream).stop, FeedResult::Stop::None);
    const auto all = asMap(engine.frequent(0.1));
    for (const std::size_t maxSize : {1, 2, 3, 5}) {
        std::map<std::vector<int>, std::pair<double, double>> small;
        for (const auto& [items, bounds] : all) {
            if (items.size() <= maxSize) small[items] = bounds;
        }
        const auto got = asMap(engine.frequent(0.1, false, maxSize));
        // Equal sizes, together with every expected itemset being found below, prove that the two
        // sets are the same.
        ASSERT_EQ(got.size(), small.size()) << maxSize;
        for (const auto& [items, bounds] : small) {
            ASSERT_TRUE(got.count(items)) << maxSize;
            EXPECT_NEAR(got.at(items).first, bounds.first, 1e-9) << maxSize;
        }
    }
}

TEST(ExactEngine, RefusalsLeaveTheEngineAsItWas) {
    ExactEngine timed(exactParams(0.2, 0.99));
    ASSERT_EQ(feedTimed(timed, Stream{{1, 2}, {2}}, {1.0, 2.0}).stop, FeedResult::Stop::None);
    struct Case {
        const char* what;
        Stream stream;
        std::vector<double> times;
    };
    // The first case has a good transaction before the bad one, and neither may be taken. The last
    // holds 6,000 copies of one item: it is refused for its length as given, before repeats are
    // removed, and its time of 5 is in order.
    const Case cases[] = {
        {"a time that goes back", {{1}, {3}}, {3.0, 1.5}},
        {"a time before the last fed", {{1}}, {0.5}},
        {"no finite time", {{1}}, {NAN}},
        {"a transaction too long", {std::vector<int>(6000, 1)}, {5.0}},
    };
    for (const Case& c : cases) {
        const FeedResult r = feedTimed(timed, c.stream, c.times);
        EXPECT_EQ(r.stop, FeedResult::Stop::Refused) << c.what;
        EXPECT_EQ(r.fed, 0u) << c.what;
        EXPECT_EQ(timed.stats().transactions, 2) << c.what;
        EXPECT_EQ(timed.stats().extra("retained"), 2u) << c.what;
    }
    EXPECT_EQ(feedAll(timed, Stream{{1}}).stop, FeedResult::Stop::Refused) << "no times";
    ExactEngine counted(exactParams(0.2, 0.99));
    ASSERT_EQ(feedAll(counted, Stream{{1}}).stop, FeedResult::Stop::None);
    EXPECT_EQ(feedTimed(counted, Stream{{1}}, {1.0}).stop, FeedResult::Stop::Refused) << "times";
    // A tolerance below 0, of 1 or not a number is refused by the constructor, so no engine comes
    // to exist with it.
    for (const double tolerance : {-0.1, 1.0, std::nan("")}) {
        EXPECT_THROW(ExactEngine(exactParams(0.2, 0.99, tolerance)), std::invalid_argument);
    }
}

TEST(ExactEngine, StopsBetweenTransactionsWhenAsked) {
    ExactEngine engine(exactParams(0.2, 0.99));
    Stream stream(5000, std::vector<int>{1, 2});
    int calls = 0;
    // Asks to stop at its second call. The lambda captures nothing, since it has to serve as a
    // plain function pointer, and keeps its count through the context pointer.
    auto stopSoon = [](void* context, std::size_t) { return ++*static_cast<int*>(context) >= 2; };
    const FeedResult r = feedAll(engine, stream, stopSoon, &calls);
    EXPECT_EQ(r.stop, FeedResult::Stop::Interrupted);
    // An interrupted feed keeps what it took, so the number it returns tells the caller where to
    // go on.
    EXPECT_EQ(static_cast<std::int64_t>(r.fed), engine.stats().transactions);
    EXPECT_LT(r.fed, stream.size());
}

TEST(ExactEngine, LongFrequentItemsetsNeedNoDeepStack) {
    // One itemset of 2,000 items, frequent with every subset: max_size keeps
    // the answer small, and the search walks 2,000 deep when allowed.
    std::vector<int> longTx(2000);
    for (int i = 0; i < 2000; ++i) longTx[static_cast<std::size_t>(i)] = i;
    EngineParams p = exactParams(0.5, 1.0);
    // This is 2,003,008: room for the 2,001,000 itemsets of one or two items and 2,008 longer
    // ones. A small limit would end the search before it got deep.
    p.maxItemsets = 2000 * 1999 / 2 + 2000 + 1998 + 10;
    ExactEngine engine(p);
    ASSERT_EQ(feedAll(engine, Stream{longTx, longTx}).stop, FeedResult::Stop::None);
    EXPECT_EQ(engine.frequent(0.5, false, 1).size(), 2000u);
    // The search has to end at the output limit, however deep it has gone by then, and not by
    // running out of stack.
    EXPECT_THROW(engine.frequent(0.5), std::length_error);
}

TEST(ExactEngine, MergedPartsOfAStreamAnswerAsTheWholeStream) {
    struct Case {
        const char* what;
        double decay, tolerance;
        bool timed;
    };
    const Case cases[] = {{"by time", 0.99, 1e-3, true},
                          {"by time, nothing dropped", 0.999, 1e-6, true},
                          {"no decay, no times", 1.0, 1e-6, false}};
    for (const Case& c : cases) {
        std::mt19937 rng(41);
        const double minsup = 0.12;
        ExactEngine whole(exactParams(minsup, c.decay, c.tolerance));
        ExactEngine shopA(exactParams(minsup, c.decay, c.tolerance));
        ExactEngine shopB(exactParams(minsup, c.decay, c.tolerance));
        double now = 0.0;
        for (int t = 0; t < 900; ++t) {
            std::vector<int> tx = driftingTransaction(rng, t);
            if (tx.empty()) continue;
            now += (rng() % 4) * 0.5;
            // Two transactions in three go to shop A. The whole engine gets each of them too, so
            // it is the answer the merged engine must match.
            ExactEngine& shop = rng() % 3 ? shopA : shopB;
            if (c.timed) {
                ASSERT_EQ(feedTimed(whole, Stream{tx}, {now}).stop, FeedResult::Stop::None);
                ASSERT_EQ(feedTimed(shop, Stream{tx}, {now}).stop, FeedResult::Stop::None);
            } else {
                ASSERT_EQ(feedAll(whole, Stream{tx}).stop, FeedResult::Stop::None);
                ASSERT_EQ(feedAll(shop, Stream{tx}).stop, FeedResult::Stop::None);
            }
        }
        shopA.merge(shopB);
        const EngineStats sw = whole.stats(), sm = shopA.stats();
        EXPECT_EQ(sm.transactions, sw.transactions) << c.what;
        // A shop whose last sale is older may still hold transactions that the whole engine has
        // dropped. After the merge their age counts from the later last time, so they must go, and
        // their weight must show up in the dropped sum compared below.
        EXPECT_EQ(sm.extra("retained"), sw.extra("retained")) << c.what;
        EXPECT_NEAR(sm.total, sw.total, 1e-9 * sw.total) << c.what;
        EXPECT_NEAR(sm.extra("dropped"), sw.extra("dropped"), 1e-9 * sw.total) << c.what;
        const auto expected = asMap(whole.frequent(minsup));
        const auto got = asMap(shopA.frequent(minsup));
        ASSERT_EQ(got.size(), expected.size()) << c.what;
        for (const auto& [items, bounds] : expected) {
            ASSERT_TRUE(got.count(items)) << c.what;
            EXPECT_NEAR(got.at(items).first, bounds.first, 1e-9 * sw.total) << c.what;
            EXPECT_NEAR(got.at(items).second, bounds.second, 1e-9 * sw.total) << c.what;
        }
    }
}

TEST(ExactEngine, MergeRenamesTheOtherSidesItemsAndRefusesWhatCannotMerge) {
    ExactEngine a(exactParams(0.2, 1.0)), b(exactParams(0.2, 1.0));
    ASSERT_EQ(feedAll(a, Stream{{10, 11}, {10}}).stop, FeedResult::Stop::None);
    ASSERT_EQ(feedAll(b, Stream{{0, 1}, {1}}).stop, FeedResult::Stop::None);
    // Item 0 of b is 11 here, item 1 is 10.
    a.merge(b, {11, 10});
    // b's {0, 1} becomes {11, 10} and its {1} becomes {10}. Item 10 is then in all four
    // transactions, and 11 in two, both times together with 10.
    const std::map<std::vector<int>, std::pair<double, double>> expected = {
        {{10}, {4.0, 0.0}}, {{11}, {2.0, 0.0}}, {{10, 11}, {2.0, 0.0}}};
    EXPECT_EQ(asMap(a.frequent(0.2)), expected);

    struct Case {
        const char* what;
        EngineParams params;
        bool timed;
    };
    ExactEngine decayed(exactParams(0.2, 0.99));
    ASSERT_EQ(feedAll(decayed, Stream{{1}}).stop, FeedResult::Stop::None);
    ExactEngine other(exactParams(0.2, 0.99));
    ASSERT_EQ(feedAll(other, Stream{{2}}).stop, FeedResult::Stop::None);
    // The parameters agree, but with decay per transaction and no times nothing says how old one
    // side's transactions are beside the other's.
    EXPECT_THROW(decayed.merge(other), std::invalid_argument) << "decayed, per transaction";
    // Each case differs from a in one respect: minsup, tolerance, or having been fed with times.
    // The count of transactions is compared before and after to show that a took nothing in.
    const Case cases[] = {{"another minsup", exactParams(0.3, 1.0), false},
                          {"another tolerance", exactParams(0.2, 1.0, 1e-3), false},
                          {"another clock", exactParams(0.2, 1.0), true}};
    for (const Case& c : cases) {
        ExactEngine x(c.params);
        ASSERT_EQ((c.timed ? feedTimed(x, Stream{{1}}, {1.0}) : feedAll(x, Stream{{1}})).stop,
                  FeedResult::Stop::None);
        const EngineStats before = a.stats();
        EXPECT_THROW(a.merge(x), std::invalid_argument) << c.what;
        EXPECT_EQ(a.stats().transactions, before.transactions) << c.what;
    }
    // b holds items 0 and 1, while the list names a new id for item 0 only.
    EXPECT_THROW(a.merge(b, {11}), std::invalid_argument) << "an item without a new id";
    EXPECT_THROW(a.merge(a), std::invalid_argument) << "itself";
}

TEST(ExactEngine, CountsStayExactOverMillionsOfTransactionsAndWideTimeGaps) {
    struct Case {
        const char* what;
        double decay;
        bool timed;
    };
    const Case cases[] = {{"decay 0.999, 2 million transactions", 0.999, false},
                          {"decay 0.5, rescaled every 58 transactions", 0.5, false},
                          {"by time, gaps from 1e-9 to 1e6", 0.999, true}};
    for (const Case& c : cases) {
        ExactEngine engine(exactParams(0.1, c.decay));
        // {1} then {1, 2}, over and over; the counts by the recurrence, in
        // long double.
        long double total = 0, pair = 0;
        double now = 0.0;
        std::mt19937 rng(3);
        std::vector<int> items;
        std::vector<std::int64_t> offsets{0};
        std::vector<double> times;
        const int n = 2000000;
        for (int t = 0; t < n; ++t) {
            double gap = 1.0;
            if (c.timed) {
                const unsigned r = rng() % 1000;
                // About one gap in 1,000 wipes out the past, nearly half hardly decay anything,
                // and the rest are 1.
                gap = r == 0 ? 1e6 : r < 500 ? 1e-9 : 1.0;
                now += gap;
                times.push_back(now);
            }
            const long double f = t == 0 ? 1.0L : std::pow(static_cast<long double>(c.decay), gap);
            // Each step decays the old sum and adds the new transaction's weight of 1: with decay
            // 0.5 the total goes 1, 1.5, 1.75. This takes no powers of large ages, so it checks
            // the engine by another route.
            total = total * f + 1;
            pair = pair * f + (t % 2 ? 1 : 0);
            items.push_back(1);
            if (t % 2) items.push_back(2);
            // Transaction t spans the items from offsets[t] up to offsets[t + 1], so there is one
            // more offset than transactions: 0, 1, 3, 4 and so on here.
            offsets.push_back(static_cast<std::int64_t>(items.size()));
        }
        // The batch points into the vectors, so they must not grow or go away before the feed is
        // done.
        const TransactionBatch batch{items.data(), offsets.data(), static_cast<std::size_t>(n),
                                     c.timed ? times.data() : nullptr};
        ASSERT_EQ(engine.feed(batch).stop, FeedResult::Stop::None) << c.what;
        const EngineStats s = engine.stats();
        EXPECT_NEAR(s.total, static_cast<double>(total), 1e-9 * static_cast<double>(total)) << c.what;
        const auto found = asMap(engine.frequent(0.1));
        ASSERT_TRUE(found.count({1, 2})) << c.what;
        const auto [count, error] = found.at({1, 2});
        EXPECT_TRUE(std::isfinite(count) && std::isfinite(error)) << c.what;
        EXPECT_LE(static_cast<double>(pair), count + 1e-9 * s.total) << c.what;
        EXPECT_GE(static_cast<double>(pair), count - error - 1e-9 * s.total) << c.what;
        // With decay per transaction, the dropped part of a long stream is decay^k of the total,
        // where k transactions are retained. The first one dropped weighs decay^k, which is below
        // the tolerance, so that share is too.
        EXPECT_LE(error, 1e-6 * s.total * 1.01) << c.what << ": the tolerance bounds the error";
        // Item 1 is in every transaction, so its upper count, retained and dropped weight
        // together, must be the total.
        EXPECT_NEAR(found.at({1}).first, s.total, 1e-9 * s.total) << c.what;
    }
}

TEST(ExactEngine, AnyItemIdsAndLengthsFeed) {
    // Negative and huge ids, repeated items, a transaction of max_length.
    ExactEngine engine(exactParams(0.3, 0.99));
    std::vector<int> wide(5000);
    for (int i = 0; i < 5000; ++i) wide[static_cast<std::size_t>(i)] = INT_MAX - i;
    // The four transactions weigh 0.99^3, 0.99^2, 0.99 and 1, in all about 3.94; the expected
    // counts below are sums of these. INT_MAX is also the first item of wide, so it occurs twice.
    const Stream stream{{-5, INT_MIN, 7, 7}, {INT_MAX, -5}, wide, {-5, 7}};
    ASSERT_EQ(feedAll(engine, stream).stop, FeedResult::Stop::None);
    const auto found = asMap(engine.frequent(0.3, false, 2));
    ASSERT_TRUE(found.count({-5}));
    EXPECT_NEAR(found.at({-5}).first, 0.99 * 0.99 * 0.99 + 0.99 * 0.99 + 1.0, 1e-12);
    ASSERT_TRUE(found.count({-5, 7}));
    EXPECT_NEAR(found.at({-5, 7}).first, 0.99 * 0.99 * 0.99 + 1.0, 1e-12);
    ASSERT_TRUE(found.count({INT_MAX}));
    EXPECT_NEAR(found.at({INT_MAX}).first, 0.99 * 0.99 + 0.99, 1e-12);
    // This item is in wide alone: 0.99 / 3.94 is about 0.25, below the 0.3 asked for.
    EXPECT_FALSE(found.count({INT_MAX - 1})) << "support 0.25, in one transaction only";
    // The first transaction counts as 3 items, not 4, because its second 7 is not kept.
    EXPECT_EQ(engine.stats().extra("retained_items"), 3u + 2u + 5000u + 2u);
}

TEST(WindowMiner, RefusesAnAnswerOfTooManyItemsBeforeHoldingThem) {
    // 16 items in each of three transactions: 65,535 itemsets, 524,288 items.
    TransactionWindow window(1e-6, 0);
    std::vector<int> tx(16);
    for (int i = 0; i < 16; ++i) tx[static_cast<std::size_t>(i)] = i;
    for (int k = 0; k < 3; ++k) window.append(tx.data(), tx.size(), std::log(0.99));
    WindowMiningRequest request;
    request.minWeight = 1.0;
    // The three transactions weigh 1, 0.99 and 0.9801. Each itemset is in all of them and weighs
    // about 2.97, above the minimum of 1, so all 2^16 - 1 are found.
    EXPECT_EQ(mineWindow(window, request).size(), 65535u);
    // The same request, now with a limit on the items of all itemsets together: the answer needs
    // 16 * 2^15 of them.
    request.maxItems = 10000;
    try {
        mineWindow(window, request);
        FAIL() << "expected a refusal";
    } catch (const OutputLimitExceeded& e) {
        // The refusal comes before a single itemset counts as found, so the size of the answer
        // must be known ahead of listing it.
        EXPECT_EQ(e.found, 0u);
        EXPECT_NE(std::string(e.what()).find("10000 items"), std::string::npos) << e.what();
    }
}

TEST(ExactEngine, AReadStopsWhenAskedAndLeavesTheEngineAsItWas) {
    // 18 items in every transaction: 262,143 itemsets, many stop checks.
    Stream dense(40, std::vector<int>{});
    for (auto& t : dense) {
        for (int i = 0; i < 18; ++i) t.push_back(i);
    }
    ExactEngine engine(exactParams(0.5, 0.99));
    ASSERT_EQ(feedAll(engine, dense).stop, FeedResult::Stop::None);
    int asked = 0;
    FrequentQuery query;
    query.minSupport = 0.5;
    query.stop = [](void* context, std::size_t) { return ++*static_cast<int*>(context) >= 3; };
    query.context = &asked;
    EXPECT_THROW(engine.frequent(query), SearchInterrupted);
    // Once the callback has said stop it is not asked again.
    EXPECT_EQ(asked, 3);
    // The interrupted read left the engine usable: 18 single items and 18 * 17 / 2 pairs. This
    // call passes no stop function, so it runs to its end.
    EXPECT_EQ(engine.frequent(0.5, false, 2).size(), 18u + 153u);
}
