// Decay by elapsed time, and merging engines fed disjoint parts of a stream.
#include <gtest/gtest.h>

#include <random>

#include "engine.h"
#include "engine_reference.h"
#include "engine_complete.h"
#include "engine_fixtures.h"

// An engine and an ExactCounter take the same transactions at the same times, and the engine's
// counts and errors are held against the counter's. The helper used for the first feed settles the
// clock: feedTimed for elapsed time, feedAll for one step per transaction, after which the other
// kind is refused. The merge tests deal one stream to two engines and merge the second into the
// first, while a single counter sees everything. The refusal tests query before and after, to show
// that the engine's answers did not change.
TEST(TimedEngine, DecaysByElapsedTimeWithHonestBounds) {
    // Uneven gaps, with runs of transactions at one time.
    const double minsup = 0.15, decay = 0.99;
    std::mt19937 rng(11);
    CompleteEngine engine(paramsAt(minsup, decay));
    ExactCounter exact(decay, 8);
    double time = 1000.0;
    for (int t = 0; t < 600; ++t) {
        // Time stands still in about three rounds of seven: one in three skips the step, and a
        // step of 0 is drawn in one of seven of the rest. Other steps run from 0.75 to 4.5.
        if (rng() % 3 != 0) time += static_cast<double>(rng() % 7) * 0.75;
        const std::vector<int> tx = driftingTransaction(rng, t);
        exact.add(tx, time);
        ASSERT_EQ(feedTimed(engine, Stream{tx}, {time}).stop, FeedResult::Stop::None);
        if (t % 50 == 49) {
            EXPECT_NEAR(engine.stats().total, exact.total, 1e-9 * exact.total);
            EXPECT_HONEST(asMap(engine.frequent(minsup)), exact, minsup, "t " << t);
        }
    }
    EXPECT_EQ(engine.stats().clock, Clock::Time);
    EXPECT_EQ(engine.stats().lastTime, time);
}

TEST(TimedEngine, RefusesTimesThatGoBackAndMixedClocks) {
    CompleteEngine timed(paramsAt(0.2, 0.99));
    ASSERT_EQ(feedTimed(timed, Stream{{1, 2}, {1}}, {5.0, 6.0}).fed, 2u);
    // Asked far below the engine's own minsup of 0.2, so that the comparison covers more of what
    // it holds.
    const auto before = asMap(timed.frequent(0.01));
    struct Case {
        const char* what;
        std::vector<double> times;
        const char* says;
    };
    // The last time fed is 6. In the first case 7 is fine but 5.5 lies behind it; in the second, 4
    // already lies behind 6. The messages number transactions from 1.
    const Case cases[] = {{"before the last fed", {7.0, 5.5}, "transaction 2 of this feed goes back"},
                          {"before the miner's last", {4.0, 8.0}, "transaction 1 of this feed goes back"},
                          {"not a number", {7.0, NAN}, "transaction 2 of this feed has no finite time"}};
    for (const Case& c : cases) {
        const FeedResult r = feedTimed(timed, Stream{{1}, {2}}, c.times);
        EXPECT_EQ(r.stop, FeedResult::Stop::Refused) << c.what;
        // Nothing is fed even where the first transaction's time is good, so the times of the
        // whole feed have to be checked before any of it is taken.
        EXPECT_EQ(r.fed, 0u) << c.what;
        EXPECT_NE(r.reason.find(c.says), std::string::npos) << c.what << ": " << r.reason;
    }
    EXPECT_NE(feedAll(timed, Stream{{1}}).reason.find("decays by time"), std::string::npos);
    EXPECT_EQ(asMap(timed.frequent(0.01)), before);
    EXPECT_EQ(timed.stats().transactions, 2);

    CompleteEngine counted(paramsAt(0.2, 0.99));
    feedAll(counted, Stream{{1}});
    EXPECT_NE(feedTimed(counted, Stream{{1}}, {1.0}).reason.find("decays per transaction"), std::string::npos);
    // This engine is fresh, so no earlier clock stands in the way: the reference engine refuses
    // times as such.
    ReferenceEngine reference(paramsAt(0.2, 0.99));
    EXPECT_EQ(feedTimed(reference, Stream{{1}}, {1.0}).stop, FeedResult::Stop::Refused);
}

TEST(MergedEngines, HoldHonestBoundsForTheWholeStream) {
    // One time-stamped stream dealt to two engines (like two shops), merged
    // and held against exact counts of the whole stream.
    const double minsup = 0.15, decay = 0.98;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        CompleteEngine a(paramsAt(minsup, decay)), b(paramsAt(minsup, decay));
        ExactCounter exact(decay, 8);
        double time = 0.0;
        for (int t = 0; t < 800; ++t) {
            time += static_cast<double>(rng() % 3);
            const std::vector<int> tx = driftingTransaction(rng, t);
            exact.add(tx, time);
            // Side a gets about a third of the transactions. Each side's times still rise or stand
            // still, because a part of an ordered stream keeps its order.
            feedTimed(rng() % 3 == 0 ? a : b, Stream{tx}, {time});
        }
        // Taken before the merge, which changes a.
        const EngineStats sa = a.stats(), sb = b.stats();
        a.merge(b);
        const EngineStats merged = a.stats();
        EXPECT_EQ(merged.transactions, sa.transactions + sb.transactions);
        // The sides usually end at different times, so their totals add up to the whole stream's
        // only once both are decayed to the later one.
        EXPECT_NEAR(merged.total, exact.total, 1e-9 * exact.total);
        EXPECT_EQ(merged.lastTime, std::max(sa.lastTime, sb.lastTime));
        EXPECT_HONEST(asMap(a.frequent(minsup)), exact, minsup, "seed " << seed);
        // Both sides' recent transactions are the union's: what it reports,
        // held by one side or both, is counted over them.
        for (const double err : a.frequent(minsup).errors) EXPECT_LE(err, merged.extra("dropped") + 1e-9) << seed;
        // The merged engine goes on with the stream.
        for (int t = 0; t < 200; ++t) {
            time += 1.0;
            const std::vector<int> tx = driftingTransaction(rng, 800 + t);
            exact.add(tx, time);
            feedTimed(a, Stream{tx}, {time});
        }
        EXPECT_HONEST(asMap(a.frequent(minsup)), exact, minsup, "after more, seed " << seed);
    }
}

TEST(MergedEngines, HoldHonestBoundsWhenTheOtherNamesItsItemsApart) {
    // Side b knows item i as perm[i]: its tree is in another order.
    const double minsup = 0.15, decay = 0.98;
    const std::vector<int> perm{7, 3, 11, 0, 5, 9, 1, 10, 2, 8, 4, 6};
    std::vector<int> back(perm.size());
    // Inverts perm: perm[0] is 7, so back[7] is 0.
    for (std::size_t i = 0; i < perm.size(); ++i) back[static_cast<std::size_t>(perm[i])] = static_cast<int>(i);
    for (const bool reordered : {true, false}) {
        std::mt19937 rng(21);
        CompleteEngine a(paramsAt(minsup, decay)), b(paramsAt(minsup, decay));
        ExactCounter exact(decay, 8);
        std::vector<int> ids(perm.size());
        // ids[i] is the name in a of b's item i. Reordered, it undoes perm, so b's item 7 becomes
        // 0 again. Otherwise b's item 3 becomes 103, an item that a has never been fed.
        for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = reordered ? back[i] : static_cast<int>(i) + 100;
        for (int t = 0; t < 800; ++t) {
            std::vector<int> tx = driftingTransaction(rng, t);
            if (rng() % 2) {
                exact.add(tx, t);
                feedTimed(a, Stream{tx}, {static_cast<double>(t)});
            } else {
                std::vector<int> named;
                // The names for b must be taken from tx before the next loop rewrites it into the
                // names the merged engine will use, which are the ones the exact counter needs.
                for (int item : tx) named.push_back(reordered ? perm[static_cast<std::size_t>(item)] : item);
                for (int& item : tx) item = reordered ? item : item + 100;
                exact.add(tx, t);
                feedTimed(b, Stream{named}, {static_cast<double>(t)});
            }
        }
        a.merge(b, ids);
        EXPECT_HONEST(asMap(a.frequent(minsup)), exact, minsup, "reordered " << reordered);
    }
}

TEST(MergedEngines, WithoutDecayCountsAdd) {
    CompleteEngine a(paramsAt(0.1, 1.0)), b(paramsAt(0.1, 1.0));
    feedAll(a, Stream(30, std::vector<int>{1, 2}));
    feedAll(b, Stream(10, std::vector<int>{1, 2}));
    a.merge(b);
    const auto found = asMap(a.frequent(0.1));
    ASSERT_TRUE(found.count({1, 2}));
    // 30 + 10 transactions, each weighing 1. Whole numbers this small are exact in a double, so no
    // tolerance is needed. Engines fed without times can merge here because nothing decays.
    EXPECT_EQ(found.at({1, 2}).first, 40.0);
    EXPECT_EQ(found.at({1, 2}).second, 0.0);
    EXPECT_EQ(a.stats().total, 40.0);
}

TEST(MergedEngines, RefuseWhatDoesNotMergeAndChangeNothing) {
    CompleteEngine a(paramsAt(0.1, 0.99));
    feedTimed(a, Stream{{1, 2}, {2, 3}}, {1.0, 2.0});
    const auto before = asMap(a.frequent(0.01));
    CompleteEngine otherMinsup(paramsAt(0.2, 0.99)), counted(paramsAt(0.1, 0.99));
    feedTimed(otherMinsup, Stream{{1}}, {1.0});
    feedAll(counted, Stream{{1}});
    // Three separate grounds: another minsup, another clock, and an engine merged into itself.
    EXPECT_THROW(a.merge(otherMinsup), std::invalid_argument);
    EXPECT_THROW(a.merge(counted), std::invalid_argument);
    EXPECT_THROW(a.merge(a), std::invalid_argument);
    CompleteEngine countedToo(paramsAt(0.1, 0.99));
    EXPECT_THROW(countedToo.merge(counted), std::invalid_argument);  // decay per transaction

    EngineParams tight = paramsAt(0.1, 0.99);
    tight.nodeBudget = 3;
    // The two sides share no item, so their union needs more nodes than either side alone and goes
    // beyond the budget of 3. The merge must find this out without leaving small half merged.
    CompleteEngine small(tight), other(tight);
    feedTimed(small, Stream{{1, 2}}, {1.0});
    feedTimed(other, Stream{{3, 4}}, {1.0});
    const auto smallBefore = asMap(small.frequent(0.01));
    EXPECT_THROW(small.merge(other), NodeBudgetExceeded);
    EXPECT_EQ(asMap(small.frequent(0.01)), smallBefore);
    EXPECT_EQ(asMap(a.frequent(0.01)), before);
}
