// The sliding window of the transaction window and of the exact engine:
// what leaves it (by count and by time, at its edge), the weight it takes
// out of the total apart from the dropped weight, the marks of dropped
// transactions leaving with it, and its saved and merged forms, against a
// plain model: every transaction with its time, weighed and counted anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "engine.h"
#include "engine_exact.h"
#include "engine_fixtures.h"
#include "transaction_window.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Bursts of transactions at one time, then gaps of up to `gap`.
std::vector<double> burstyTimes(std::mt19937& rng, std::size_t n, double gap) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> times;
    double t = 1000.0;
    while (times.size() < n) {
        const int burst = 1 + static_cast<int>(u(rng) * 4);
        for (int k = 0; k < burst && times.size() < n; ++k) times.push_back(t);
        t += std::floor(u(rng) * gap);
    }
    return times;
}

// The decayed counts over the window of the stream's first `n`
// transactions: those of the last `count` (0: all), or less than `span`
// older than the newest; decay `d` per unit of time (timed) or per
// transaction.  Every itemset of the window's transactions, with the total.
struct Counted {
    std::map<std::vector<int>, double> counts;
    double total = 0.0;
};
Counted bruteForce(const Stream& stream, const std::vector<double>& times, std::size_t n, std::size_t count,
                   double span, double d, double asOf) {
    Counted out;
    for (std::size_t j = 0; j < n; ++j) {
        if (count > 0 && j + count < n) continue;
        if (span > 0 && !(asOf - times[j] < span)) continue;
        const double w = times.empty() ? std::pow(d, static_cast<double>(n - 1 - j)) : std::pow(d, asOf - times[j]);
        out.total += w;
        const std::vector<int>& t = stream[j];
        for (std::uint32_t mask = 1; mask < (1u << t.size()); ++mask) {
            std::vector<int> set;
            for (std::size_t k = 0; k < t.size(); ++k) {
                if (mask >> k & 1u) set.push_back(t[k]);
            }
            out.counts[set] += w;
        }
    }
    return out;
}

Stream smallStream(unsigned seed, std::size_t n) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> item(0, 7), length(1, 4);
    Stream s;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<int> t;
        const int k = length(rng);
        while (static_cast<int>(t.size()) < k) {
            const int x = item(rng);
            if (std::find(t.begin(), t.end(), x) == t.end()) t.push_back(x);
        }
        std::sort(t.begin(), t.end());
        s.push_back(t);
    }
    return s;
}

EngineParams windowParams(double window, double decay, double tolerance = 0.0) {
    EngineParams p = paramsAt(0.01, decay);
    p.window = window;
    p.tolerance = tolerance;
    p.byteBudget = std::size_t{1} << 26;
    return p;
}

// Every itemset the engine reports at support 0 (min 1e-12) against the
// brute force: the same itemsets, counts within [count - error, count].
void expectCounts(Engine& engine, const Counted& truth, const std::string& where) {
    const EngineStats s = engine.stats();
    EXPECT_NEAR(s.total, truth.total, 1e-9 * (1 + truth.total)) << where;
    FrequentQuery q;
    q.minSupport = 1e-12;
    const auto found = asMap(engine.frequent(q));
    std::size_t truePositive = 0;
    for (const auto& [set, value] : truth.counts) {
        const auto it = found.find(set);
        if (it == found.end()) {
            // Only what weighs next to nothing may be missed: a dropped one's error covers it.
            EXPECT_LE(value, s.extra("dropped") + 1e-9) << where;
            continue;
        }
        ++truePositive;
        EXPECT_LE(it->second.first - it->second.second, value + 1e-9 * (1 + value)) << where;
        EXPECT_GE(it->second.first, value - 1e-9 * (1 + value)) << where;
    }
    EXPECT_EQ(found.size(), truePositive) << where << ": reported itemsets the window does not hold";
}

}  // namespace

TEST(SlidingWindow, ACountWindowHoldsTheLastNAndWhatLeftIsExpiredNotDropped) {
    const Stream stream = smallStream(3, 300);
    for (const std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{50}, std::size_t{1000}}) {
        for (const double d : {1.0, 0.97}) {
            SCOPED_TRACE(std::to_string(n) + " at decay " + std::to_string(d));
            ExactEngine engine(windowParams(static_cast<double>(n), d));
            for (std::size_t i = 0; i < stream.size(); ++i) {
                feedAll(engine, Stream{stream[i]});
                if (i % 37 != 36 && i + 1 != stream.size()) continue;
                expectCounts(engine, bruteForce(stream, {}, i + 1, n, 0, d, 0), "after " + std::to_string(i + 1));
                const EngineStats s = engine.stats();
                EXPECT_EQ(s.extra("dropped"), 0.0);
                EXPECT_EQ(s.extra("in_window"), static_cast<double>(std::min(n, i + 1)));
                EXPECT_EQ(s.extra("expired_transactions"), static_cast<double>(i + 1 - std::min(n, i + 1)));
            }
        }
    }
}

TEST(SlidingWindow, ASpanWindowHoldsWhatIsLessThanItsSpanOlderThanTheNewest) {
    std::mt19937 rng(5);
    const Stream stream = smallStream(4, 400);
    const std::vector<double> times = burstyTimes(rng, stream.size(), 30.0);
    for (const double d : {1.0, 0.99}) {
        ExactEngine engine(windowParams(-60.0, d));
        for (std::size_t i = 0; i < stream.size(); ++i) {
            feedTimed(engine, Stream{stream[i]}, {times[i]});
            if (i % 41 != 40) continue;
            expectCounts(engine, bruteForce(stream, times, i + 1, 0, 60.0, d, times[i]),
                         "after " + std::to_string(i + 1));
        }
        // As of a later time, on a copy: what is 60 older by then has left.
        for (const double later : {times.back() + 1.0, times.back() + 59.5, times.back() + 60.0}) {
            const Bytes bytes = saveEngine(engine);
            LoadedEngine copy = loadEngine(bytes.data(), bytes.size());
            auto& e = static_cast<ExactEngine&>(*copy.engine);
            e.expireAt(later);
            Counted truth = bruteForce(stream, times, stream.size(), 0, 60.0, d, later);
            // Counts stay relative to the last time fed (a read scales them).
            const double back = std::pow(d, later - times.back());
            truth.total /= back;
            for (auto& c : truth.counts) c.second /= back;
            expectCounts(e, truth, "as of " + std::to_string(later));
        }
    }
}

TEST(SlidingWindow, ATransactionExactlyTheSpanOlderHasLeft) {
    ExactEngine engine(windowParams(-10.0, 1.0));
    feedTimed(engine, Stream{{1}, {2}, {3}}, {0.0, 0.5, 9.5});
    EXPECT_EQ(engine.stats().total, 3.0);
    feedTimed(engine, Stream{{4}}, {10.0});  // the one at 0 is 10 older: out
    EXPECT_EQ(engine.stats().total, 3.0);
    EXPECT_EQ(engine.window().weightOf(std::vector<int>{1}.data(), 1), 0.0);
    EXPECT_EQ(engine.window().weightOf(std::vector<int>{2}.data(), 1), 1.0);
    engine.expireAt(20.0);  // all of them, the newest too
    EXPECT_EQ(engine.stats().total, 0.0);
    EXPECT_EQ(engine.frequent(0.01).size(), 0u);
}

TEST(SlidingWindow, DroppedTransactionsLeaveTheErrorWhenTheyLeaveTheWindow) {
    // A steep decay and a high tolerance drop most of the window early.
    const Stream stream = smallStream(6, 200);
    ExactEngine engine(windowParams(20.0, 0.8, 0.05));
    for (std::size_t i = 0; i < stream.size(); ++i) {
        feedAll(engine, Stream{stream[i]});
        const EngineStats s = engine.stats();
        // The dropped weight is that of the window's transactions not retained.
        double notRetained = 0.0;
        const std::size_t inWindow = std::min<std::size_t>(20, i + 1);
        for (std::size_t age = engine.window().size(); age < inWindow; ++age) notRetained += std::pow(0.8, age);
        EXPECT_NEAR(s.extra("dropped"), notRetained, 1e-12);
        EXPECT_EQ(s.extra("in_window"), static_cast<double>(inWindow));
    }
    expectCounts(engine, bruteForce(stream, {}, stream.size(), 20, 0, 0.8, 0), "at the end");
    EXPECT_LT(engine.window().size(), 20u);
}

TEST(SlidingWindow, ASavedWindowComesBackWholeAndAMergeIsTheWindowOfTheWholeStream) {
    std::mt19937 rng(8);
    const Stream stream = smallStream(9, 300);
    const std::vector<double> times = burstyTimes(rng, stream.size(), 20.0);
    const EngineParams p = windowParams(-45.0, 0.98, 0.6);  // drops some: marks are saved
    ExactEngine whole(p), a(p), b(p);
    Stream partA, partB;
    std::vector<double> timesA, timesB;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        (i % 3 == 0 ? partA : partB).push_back(stream[i]);
        (i % 3 == 0 ? timesA : timesB).push_back(times[i]);
    }
    feedTimed(whole, stream, times);
    feedTimed(a, partA, timesA);
    feedTimed(b, partB, timesB);
    ASSERT_GT(whole.window().marks(), 0u);
    // Saved and read: the same bytes, and it goes on as the original.
    const Bytes bytes = saveEngine(whole);
    LoadedEngine loaded = loadEngine(bytes.data(), bytes.size());
    EXPECT_TRUE(saveEngine(*loaded.engine) == bytes);
    const Stream more = smallStream(10, 40);
    std::vector<double> moreTimes;
    for (std::size_t i = 0; i < more.size(); ++i) moreTimes.push_back(times.back() + static_cast<double>(i));
    feedTimed(*loaded.engine, more, moreTimes);
    ExactEngine again(p);
    feedTimed(again, stream, times);
    feedTimed(again, more, moreTimes);
    EXPECT_TRUE(saveEngine(*loaded.engine) == saveEngine(again));
    // The merged window counts what the whole stream's window counts.
    a.merge(b);
    expectCounts(a, bruteForce(stream, times, stream.size(), 0, 45.0, 0.98, times.back()), "merged");
    EXPECT_NEAR(a.stats().total, whole.stats().total, 1e-9);
    // Windows of other sizes do not merge.
    ExactEngine c(windowParams(-46.0, 0.98, 0.6));
    feedTimed(c, partB, timesB);
    EXPECT_THROW(a.merge(c), std::invalid_argument);
}

TEST(SlidingWindow, ASavedWindowThatDoesNotHoldIsRefused) {
    ExactEngine engine(windowParams(5.0, 1.0));
    feedAll(engine, smallStream(11, 12));
    const Bytes good = saveEngine(engine);
    // The window parameter follows the clock byte (kParamBytes + 24 bytes in).
    const std::size_t at = 24 + 7 * 8 + 24 + 1;
    double w;
    std::memcpy(&w, &good[at], 8);
    ASSERT_EQ(w, 5.0);
    for (const double bad : {4.0, 0.5, HUGE_VAL}) {
        Bytes bytes = good;
        std::memcpy(&bytes[at], &bad, 8);
        reseal(bytes);
        EXPECT_THROW(loadEngine(bytes.data(), bytes.size()), FormatError) << bad;
    }
    // No window flag on a miner that has one.
    Bytes bytes = good;
    bytes[at - 1] &= 0x7F;
    reseal(bytes);
    EXPECT_THROW(loadEngine(bytes.data(), bytes.size()), FormatError);
}

TEST(SlidingWindow, AWindowOfADurationRefusesAFeedWithoutTimes) {
    ExactEngine engine(windowParams(-10.0, 1.0));
    const FeedResult r = feedAll(engine, Stream{{1, 2}});
    EXPECT_EQ(r.stop, FeedResult::Stop::Refused);
    EXPECT_EQ(engine.stats().transactions, 0);
    EXPECT_THROW(paramsOf(*findEngineType("complete"), {{"window", 10.0}}), std::invalid_argument);
    for (const double bad : {0.0, 0.5, 2.5}) {
        EXPECT_THROW(paramsOf(*findEngineType("exact"), {{"window", bad}}), std::invalid_argument) << bad;
    }
}
