// The retained-transaction window against a plain model of it: which
// transactions it keeps, their weights, the occurrence lists and the
// dropped weight, through rescaling, long gaps of time and the byte budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "transaction_window.h"

namespace {

// The window as a list: every transaction ever appended with its log weight
// relative to the first, and which of them are still retained.
struct WindowModel {
    // The items stay in the order they were appended, which is shuffled, so comparing them with
    // itemsOf also checks that the window keeps that order. logWeight is fixed at the append and
    // not touched again.
    struct Tx {
        std::vector<int> items;
        double logWeight;
        double time;
    };
    std::deque<Tx> kept;
    // Grows as the decay proceeds: each logStep is the log of a factor of at most 1, so
    // subtracting it raises logNow. Older entries keep their smaller logWeight, and the newest one
    // equals logNow.
    double logNow = 0.0;
    bool any = false;
    double dropped = 0.0;  // as of now

    // The step is the decay between the previous transaction and this one, so the first append
    // ignores it. The dropped weight must decay by the same step, before anything new is added to
    // it, to stay comparable with the weights of now. With a decay of 0.5, the second append moves
    // logNow from 0 to 0.69, and the first transaction then weighs exp(0 - 0.69) = 0.5.
    void append(const std::vector<int>& items, double logStep, double time = 0.0) {
        if (any) {
            logNow -= logStep;
            dropped *= std::exp(logStep);
        }
        any = true;
        kept.push_back({items, logNow, time});
    }
    double weight(const Tx& t) const { return std::exp(t.logWeight - logNow); }
    void dropOldest() {
        dropped += weight(kept.front());
        kept.pop_front();
    }
    // The newest transaction stays whatever the tolerance, and the comparison is strict, so a
    // tolerance of 0 drops nothing. Looking at the front alone is enough because weights do not
    // decrease from oldest to newest.
    void dropBelow(double tolerance) {
        while (kept.size() > 1 && weight(kept.front()) < tolerance) dropOldest();
    }
};

// Two draws in three come from the eight common items starting at base, the rest from 0 to 399.
// Base moves by 5 every 300 steps (step 650 gives 10), so old items fade out and their slots have
// to be given up. The set rejects repeats, so a transaction holds 1 to 6 distinct items.
std::vector<int> randomTransaction(std::mt19937& rng, int step) {
    std::set<int> items;
    const int base = (step / 300) * 5;  // the common items drift
    const std::size_t n = 1 + rng() % 6;
    while (items.size() < n) {
        items.insert(rng() % 3 ? base + static_cast<int>(rng() % 8) : static_cast<int>(rng() % 400));
    }
    std::vector<int> t(items.begin(), items.end());
    std::shuffle(t.begin(), t.end(), rng);
    return t;
}

// Rebuilds the occurrence lists and item sums from the model, then compares the window's own with
// them. The size is asserted first because the loop indexes m.kept by the window's positions. A
// failed ASSERT leaves this helper, not the test that called it.
void expectSameAsModel(const TransactionWindow& w, const WindowModel& m, const char* what) {
    ASSERT_EQ(w.size(), m.kept.size()) << what;
    std::map<int, std::vector<std::uint32_t>> lists;
    std::map<int, double> sums;
    std::vector<int> items;
    for (std::size_t j = 0; j < w.size(); ++j) {
        w.itemsOf(j, items);
        ASSERT_EQ(items, m.kept[j].items) << what << ", transaction " << j;
        if (w.keepsTimes()) {
            EXPECT_EQ(w.time(j), m.kept[j].time) << what << ", transaction " << j;
        }
        EXPECT_NEAR(w.weight(j), m.weight(m.kept[j]), 1e-12 * (1 + m.weight(m.kept[j]))) << what;
        for (int item : m.kept[j].items) {
            lists[item].push_back(static_cast<std::uint32_t>(j));
            sums[item] += m.weight(m.kept[j]);
        }
    }
    // The number of live slots must equal the number of distinct retained items. With the lookup
    // of each of those items below, this shows that no slot is left over.
    std::size_t live = 0;
    for (std::uint32_t s = 0; s < w.slotCount(); ++s) live += w.slotLive(s);
    EXPECT_EQ(live, lists.size()) << what << ": slots of items no longer retained are freed";
    for (const auto& [item, list] : lists) {
        const std::int64_t slot = w.slotOf(item);
        ASSERT_GE(slot, 0) << what << ", item " << item;
        std::vector<std::uint32_t> got;
        w.occurrencesOf(static_cast<std::uint32_t>(slot), got);
        EXPECT_EQ(got, list) << what << ", item " << item;
        // The running sum is within its stated slack of the exact sum (an
        // engine takes it as a bound).
        EXPECT_NEAR(w.slotWeight(static_cast<std::uint32_t>(slot)), sums[item], w.slotWeightSlack() + 1e-12 * sums[item])
            << what;
    }
    EXPECT_EQ(w.slotOf(123456789), -1);
    EXPECT_NEAR(w.dropped(), m.dropped, 1e-9 * (1 + m.dropped)) << what;
}

}  // namespace

// The window drops by itself inside append, the model through dropBelow, so both must be given the
// same tolerance. With decay 0.5 and tolerance 1e-6, 20 transactions stay: 0.5^19 is 1.9e-6, and
// 0.5^20 is 9.5e-7.
TEST(TransactionWindow, KeepsWhatStillWeighsAndDropsTheRest) {
    struct Case {
        const char* what;
        double tolerance;
        double decay;
        bool byTime;
    };
    const Case cases[] = {
        {"decay 1 keeps everything", 1e-6, 1.0, false},
        {"a slow decay", 1e-3, 0.995, false},
        // Rescaled every 40 / 0.69 transactions: many times over the stream.
        {"a fast decay, rescaled often", 1e-6, 0.5, false},
        {"by time, with gaps", 1e-4, 0.99, true},
        {"no tolerance keeps everything", 0.0, 0.9, false},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(11);
        TransactionWindow w(c.tolerance, 0);
        w.keepTimes(c.byTime);
        WindowModel m;
        double time = 0.0;
        for (int step = 0; step < 2500; ++step) {
            const std::vector<int> t = randomTransaction(rng, step);
            double logStep = std::log(c.decay);
            if (c.byTime) {
                // Short gaps run from 0 to 1.5, and a gap of 0 leaves the weights as they were. A
                // gap of 5000 at decay 0.99 multiplies them by about exp(-50), far below the
                // tolerance of 1e-4, so just the new transaction remains.
                const double gap = rng() % 50 == 0 ? 5000.0 : (rng() % 4) * 0.5;
                time += gap;
                logStep = std::log(c.decay) * gap;
            }
            w.append(t.data(), t.size(), logStep, time);
            m.append(t, logStep, time);
            m.dropBelow(c.tolerance);
            if (step % 500 == 499) expectSameAsModel(w, m, c.what);
        }
        if (c.decay == 1.0 || c.tolerance == 0.0) {
            EXPECT_EQ(w.size(), 2500u) << c.what;
        }
    }
}

TEST(TransactionWindow, WeightOfAnItemsetIsTheSumOverTheTransactionsHoldingIt) {
    std::mt19937 rng(5);
    TransactionWindow w(1e-3, 0);
    WindowModel m;
    for (int step = 0; step < 3000; ++step) {
        const std::vector<int> t = randomTransaction(rng, step);
        w.append(t.data(), t.size(), std::log(0.998));
        m.append(t, std::log(0.998));
        m.dropBelow(1e-3);
    }
    // Items 45 to 47 are common from step 2400 on, while 0 is common in the first 300 steps, which
    // makes {0, 45} a rare pair. 999 is beyond what the generator draws.
    const std::vector<std::vector<int>> itemsets = {{45}, {45, 46}, {45, 46, 47}, {0, 45}, {999}, {}};
    for (const auto& x : itemsets) {
        double expected = 0.0;
        for (const auto& t : m.kept) {
            const std::set<int> have(t.items.begin(), t.items.end());
            // all_of is true for an empty range, so without the first test the empty itemset would
            // be expected to weigh as much as the whole window. Its expected weight is 0.
            if (!x.empty() && std::all_of(x.begin(), x.end(), [&](int i) { return have.count(i); })) {
                expected += m.weight(t);
            }
        }
        EXPECT_NEAR(w.weightOf(x.data(), x.size()), expected, 1e-9 * (1 + expected)) << x.size();
    }
}

// At decay 0.999 the oldest of 4000 transactions still weighs about 0.018, far above the
// tolerance, so the budget alone causes the drops here.
TEST(TransactionWindow, ByteBudgetDropsTheOldestEarlyAndCountsThem) {
    for (const std::size_t budget : {std::size_t{2000}, std::size_t{10000}, std::size_t{30000}}) {
        std::mt19937 rng(3);
        TransactionWindow w(1e-6, budget);
        WindowModel m;
        std::uint64_t forcedDrops = 0;
        double forced = 0.0;
        for (int step = 0; step < 4000; ++step) {
            const std::vector<int> t = randomTransaction(rng, step);
            w.append(t.data(), t.size(), std::log(0.999));
            m.append(t, std::log(0.999));
            // Decayed before this step's drops are added, in the order the model uses for its
            // dropped weight. The other order would decay the new drops one step too early.
            forced *= 0.999;
            m.dropBelow(1e-6);
            // The model drops the same number as the window did.
            while (m.kept.size() > w.size()) {
                forced += m.weight(m.kept.front());
                m.dropOldest();
                ++forcedDrops;
            }
            ASSERT_LE(w.liveBytes(), budget);
        }
        expectSameAsModel(w, m, "budget");
        EXPECT_EQ(w.forcedDrops(), forcedDrops);
        EXPECT_GT(forcedDrops, 0u) << budget;
        EXPECT_NEAR(w.forced(), forced, 1e-9 * (1 + forced));
        EXPECT_LE(w.forced(), w.dropped() + 1e-12);
    }
}

// The step of -1e6 makes the decay factor exactly 0 in a double, and its inverse would overflow to
// infinity. Infinity times 0 is NaN, which the finiteness check on the dropped weight would catch.
// Item 1 goes with the old transactions, while item 2 is also in the new one.
TEST(TransactionWindow, ALongGapOfTimeLeavesOnlyTheNewTransaction) {
    TransactionWindow w(1e-6, 0);
    const std::vector<int> a{1, 2}, b{2, 3};
    for (int i = 0; i < 100; ++i) w.append(a.data(), a.size(), std::log(0.99));
    // A gap whose decay underflows: what came before weighs nothing.
    w.append(b.data(), b.size(), -1e6);
    EXPECT_EQ(w.size(), 1u);
    EXPECT_EQ(w.weight(0), 1.0);
    EXPECT_EQ(w.slotOf(1), -1);
    EXPECT_TRUE(std::isfinite(w.dropped()));
    EXPECT_NEAR(w.weightOf(b.data(), b.size()), 1.0, 1e-15);
}
