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
#include <string>
#include <vector>

#include "transaction_window.h"

namespace {

// The window as a list: every transaction ever appended with its log weight
// relative to the first, and which of them are still retained.
struct WindowModel {
    // Items stay in the order they were appended, since expectSameAsModel compares them with
    // itemsOf() as sequences, not as sets.
    struct Tx {
        std::vector<int> items;
        double logWeight;
        double time;
    };
    std::deque<Tx> kept;
    // The newest transaction's log weight. Steps are logs of factors up to 1, so it never falls,
    // and stored weights need no rewriting as time passes. At decay 0.5 it stands at 1.386 after
    // three transactions, and the first then weighs exp(0 - 1.386) = 0.25.
    double logNow = 0.0;
    bool any = false;
    double dropped = 0.0;  // as of now

    void append(const std::vector<int>& items, double logStep, double time = 0.0) {
        // The first transaction has nothing before it to decay, so its step is ignored.
        if (any) {
            logNow -= logStep;
            // Weight already dropped goes on decaying just like the retained weights, so the two
            // stay comparable as of now.
            dropped *= std::exp(logStep);
        }
        any = true;
        kept.push_back({items, logNow, time});
    }
    double weight(const Tx& t) const { return std::exp(t.logWeight - logNow); }
    void dropOldest() {
        // The weight must be added before the pop, and after append() has moved logNow, so that it
        // counts as of the newest transaction.
        dropped += weight(kept.front());
        kept.pop_front();
    }
    // Weights do not fall from front to back, so the scan can stop at the first one heavy enough.
    // The newest stays whatever the tolerance. The comparison is strict: a weight equal to the
    // tolerance is kept, and a tolerance of 0 drops nothing.
    void dropBelow(double tolerance) {
        while (kept.size() > 1 && weight(kept.front()) < tolerance) dropOldest();
    }
};

std::vector<int> randomTransaction(std::mt19937& rng, int step) {
    std::set<int> items;
    // Steps 0 to 299 favour items 0 to 7, steps 300 to 599 items 5 to 12, and so on. Neighbouring
    // ranges share three items, so old items fade out while new ones come in.
    const int base = (step / 300) * 5;  // the common items drift
    const std::size_t n = 1 + rng() % 6;
    // The set swallows repeats, so drawing goes on until n distinct items are held. About two
    // draws in three come from the common range, the rest from 0 to 399.
    while (items.size() < n) {
        items.insert(rng() % 3 ? base + static_cast<int>(rng() % 8) : static_cast<int>(rng() % 400));
    }
    std::vector<int> t(items.begin(), items.end());
    // The set yields ascending items; shuffling makes the window show that it gives back the order
    // it was fed.
    std::shuffle(t.begin(), t.end(), rng);
    return t;
}

// Rebuilds each item's occurrence list and weight sum from the model's transactions, then holds
// the window's slots against them. A failed ASSERT leaves this function but not the test that
// called it.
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
            // Positions count from the oldest retained transaction and are pushed in rising order,
            // so the later list comparison also checks the order of occurrencesOf().
            lists[item].push_back(static_cast<std::uint32_t>(j));
            sums[item] += m.weight(m.kept[j]);
        }
    }
    std::size_t live = 0;
    // slotCount() also covers freed slots, so the live ones are counted one by one.
    for (std::uint32_t s = 0; s < w.slotCount(); ++s) live += w.slotLive(s);
    EXPECT_EQ(live, lists.size()) << what << ": slots of items no longer retained are freed";
    for (const auto& [item, list] : lists) {
        const std::int64_t slot = w.slotOf(item);
        // Checked before the casts below: -1, the answer for an item not held, would turn into a
        // huge slot number.
        ASSERT_GE(slot, 0) << what << ", item " << item;
        std::vector<std::uint32_t> got;
        w.occurrencesOf(static_cast<std::uint32_t>(slot), got);
        EXPECT_EQ(got, list) << what << ", item " << item;
        // The running sum is within its stated slack of the exact sum (an
        // engine takes it as a bound).
        EXPECT_NEAR(w.slotWeight(static_cast<std::uint32_t>(slot)), sums[item], w.slotWeightSlack() + 1e-12 * sums[item])
            << what;
    }
    // No stream compared here holds this id: randomTransaction stays below 400.
    EXPECT_EQ(w.slotOf(123456789), -1);
    EXPECT_NEAR(w.dropped(), m.dropped, 1e-9 * (1 + m.dropped)) << what;
}

}  // namespace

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
        // The second argument is the byte budget. At 0 none is expected to apply, so the tolerance
        // alone decides what goes.
        TransactionWindow w(c.tolerance, 0);
        w.keepTimes(c.byTime);
        WindowModel m;
        double time = 0.0;
        for (int step = 0; step < 2500; ++step) {
            const std::vector<int> t = randomTransaction(rng, step);
            double logStep = std::log(c.decay);
            if (c.byTime) {
                // One gap in fifty is 5000, the others 0 to 1.5. At decay 0.99 the long one
                // multiplies weights by about exp(-50), far below the tolerance of 1e-4, so just
                // the new transaction survives it. A gap of 0 leaves the weights as they were.
                const double gap = rng() % 50 == 0 ? 5000.0 : (rng() % 4) * 0.5;
                time += gap;
                logStep = std::log(c.decay) * gap;
            }
            w.append(t.data(), t.size(), logStep, time);
            m.append(t, logStep, time);
            m.dropBelow(c.tolerance);
            if (step % 500 == 499) expectSameAsModel(w, m, c.what);
        }
        // In these cases nothing can fall below the tolerance: at decay 1 all weights stay 1, and
        // 0.9 to the power 2499 is tiny but still above 0.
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
        // After the last append the first transaction still weighs 0.998 to the power 2999, about
        // 0.0025, which is above the tolerance, so the sums below run over all 3000.
        m.dropBelow(1e-3);
    }
    // Items 45 to 47 are common at the end of the stream. 0 is common in the first 300 steps and
    // 45 only from step 2400, so that pair is rare. 999 never occurs.
    const std::vector<std::vector<int>> itemsets = {{45}, {45, 46}, {45, 46, 47}, {0, 45}, {999}, {}};
    for (const auto& x : itemsets) {
        double expected = 0.0;
        for (const auto& t : m.kept) {
            const std::set<int> have(t.items.begin(), t.items.end());
            // all_of is true for an empty range, so without the first test the empty itemset would
            // be expected to weigh the whole window instead of 0.
            if (!x.empty() && std::all_of(x.begin(), x.end(), [&](int i) { return have.count(i); })) {
                expected += m.weight(t);
            }
        }
        EXPECT_NEAR(w.weightOf(x.data(), x.size()), expected, 1e-9 * (1 + expected)) << x.size();
    }
}

TEST(TransactionWindow, ByteBudgetDropsTheOldestEarlyAndCountsThem) {
    for (const std::size_t budget : {std::size_t{2000}, std::size_t{10000}, std::size_t{30000}}) {
        std::mt19937 rng(3);
        TransactionWindow w(1e-6, budget);
        WindowModel m;
        std::uint64_t forcedDrops = 0;
        double forced = 0.0;
        for (int step = 0; step < 4000; ++step) {
            const std::vector<int> t = randomTransaction(rng, step);
            // At decay 0.999 the oldest of 4000 transactions still weighs about 0.018, far above
            // 1e-6, so the drops in this test come from the budget.
            w.append(t.data(), t.size(), std::log(0.999));
            m.append(t, std::log(0.999));
            // Decayed before this step's drops are added, in the same order as the model's dropped
            // weight.
            forced *= 0.999;
            m.dropBelow(1e-6);
            // The model drops the same number as the window did.
            while (m.kept.size() > w.size()) {
                // Read before dropOldest() removes the transaction. The same weight also goes into
                // the model's dropped total, of which the forced part is a share.
                forced += m.weight(m.kept.front());
                m.dropOldest();
                ++forcedDrops;
            }
            // The budget has to hold after each append, not just at the end of the stream.
            ASSERT_LE(w.liveBytes(), budget);
        }
        expectSameAsModel(w, m, "budget");
        EXPECT_EQ(w.forcedDrops(), forcedDrops);
        EXPECT_GT(forcedDrops, 0u) << budget;
        EXPECT_NEAR(w.forced(), forced, 1e-9 * (1 + forced));
        EXPECT_LE(w.forced(), w.dropped() + 1e-12);
    }
}

TEST(TransactionWindow, ALongGapOfTimeLeavesOnlyTheNewTransaction) {
    TransactionWindow w(1e-6, 0);
    const std::vector<int> a{1, 2}, b{2, 3};
    for (int i = 0; i < 100; ++i) w.append(a.data(), a.size(), std::log(0.99));
    // A gap whose decay underflows: what came before weighs nothing.
    w.append(b.data(), b.size(), -1e6);
    EXPECT_EQ(w.size(), 1u);
    EXPECT_EQ(w.weight(0), 1.0);
    // Item 1 was in the old transactions alone, so its slot must be gone; item 2 is also in the
    // new one.
    EXPECT_EQ(w.slotOf(1), -1);
    // A decay factor of 0 multiplied by an infinite rescaling factor would give NaN, which this
    // catches.
    EXPECT_TRUE(std::isfinite(w.dropped()));
    EXPECT_NEAR(w.weightOf(b.data(), b.size()), 1.0, 1e-15);
}

namespace {

// Every figure of two windows fed the same transactions, to the bit.
void expectSameWindows(const TransactionWindow& a, const TransactionWindow& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    EXPECT_EQ(a.bytes(), b.bytes()) << what;
    EXPECT_EQ(a.liveBytes(), b.liveBytes()) << what;
    const TransactionWindow::Parts pa = a.parts(), pb = b.parts();
    EXPECT_EQ(std::vector<std::size_t>({pa.items, pa.perTransaction, pa.chunks, pa.chunksLive, pa.slots, pa.slotsLive, pa.hash}),
              std::vector<std::size_t>({pb.items, pb.perTransaction, pb.chunks, pb.chunksLive, pb.slots, pb.slotsLive, pb.hash}))
        << what;
    EXPECT_EQ(a.occurrences(), b.occurrences()) << what;
    EXPECT_EQ(a.appended(), b.appended()) << what;
    EXPECT_EQ(a.dropped(), b.dropped()) << what;
    EXPECT_EQ(a.forced(), b.forced()) << what;
    EXPECT_EQ(a.forcedDrops(), b.forcedDrops()) << what;
    EXPECT_EQ(a.slotWeightSlack(), b.slotWeightSlack()) << what;
    EXPECT_EQ(a.listWeightSlack(), b.listWeightSlack()) << what;
    std::vector<std::uint32_t> sa, sb;
    for (std::size_t j = 0; j < a.size(); ++j) {
        EXPECT_EQ(a.scaledWeight(j), b.scaledWeight(j)) << what << ", transaction " << j;
        if (a.keepsTimes()) {
            EXPECT_EQ(a.time(j), b.time(j)) << what << ", transaction " << j;
        }
        // Slot numbers are compared rather than items, so both windows must have handed out and
        // reused slots in the same order. The slotItem() check below ties the numbers to items.
        a.slotsOf(j, sa);
        b.slotsOf(j, sb);
        ASSERT_EQ(sa, sb) << what << ", transaction " << j;
    }
    ASSERT_EQ(a.slotCount(), b.slotCount()) << what;
    for (std::uint32_t s = 0; s < a.slotCount(); ++s) {
        ASSERT_EQ(a.slotLive(s), b.slotLive(s)) << what << ", slot " << s;
        // For a freed slot only its being free is compared.
        if (!a.slotLive(s)) continue;
        EXPECT_EQ(a.slotItem(s), b.slotItem(s)) << what << ", slot " << s;
        EXPECT_EQ(a.slotWeight(s), b.slotWeight(s)) << what << ", slot " << s;
        sa.clear();
        sb.clear();
        a.occurrencesOf(s, sa);
        b.occurrencesOf(s, sb);
        ASSERT_EQ(sa, sb) << what << ", slot " << s;
        // Looks the item up again in the second window, the one callers fill through a builder, to
        // show that its lookup by item leads back to the same slot.
        EXPECT_EQ(b.slotOf(b.slotItem(s)), static_cast<std::int64_t>(s)) << what;
    }
}

// A transaction of randomTransaction's items, now and then with items that
// no table by item holds (negative, or past a million).
std::vector<int> transactionWithFarItems(std::mt19937& rng, int step) {
    std::vector<int> t = randomTransaction(rng, step);
    if (rng() % 4 == 0) t.push_back(-1 - static_cast<int>(rng() % 30));
    if (rng() % 4 == 0) t.push_back(5000000 + static_cast<int>(rng() % 30));
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    std::shuffle(t.begin(), t.end(), rng);
    return t;
}

}  // namespace

// A builder feeds a window as its own calls do: appended, then read back
// (restored) from what the first kept, through drops of every kind.
TEST(TransactionWindow, ABuilderGivesTheFiguresOfOneByOne) {
    struct Case {
        const char* what;
        double tolerance;
        double decay;
        std::size_t budget;
        bool byTime;
    };
    const Case cases[] = {
        {"decay 1", 1e-6, 1.0, 0, false},
        {"a slow decay, items leave and slots are taken again", 1e-3, 0.995, 0, false},
        {"a fast decay, rescaled often", 1e-6, 0.5, 0, false},
        {"a byte budget", 1e-6, 0.999, 6000, false},
        {"decay 1 under a byte budget", 1e-6, 1.0, 20000, false},
        {"by time, with gaps", 1e-4, 0.99, 0, true},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(17);
        TransactionWindow own(c.tolerance, c.budget), built(c.tolerance, c.budget);
        own.keepTimes(c.byTime);
        built.keepTimes(c.byTime);
        // The builder works on `built` itself, which is read below between appends without any
        // closing call.
        TransactionWindow::Builder builder(built);
        double time = 0.0;
        for (int step = 0; step < 3000; ++step) {
            const std::vector<int> t = transactionWithFarItems(rng, step);
            double logStep = std::log(c.decay);
            if (c.byTime) {
                const double gap = rng() % 50 == 0 ? 5000.0 : (rng() % 4) * 0.5;
                time += gap;
                logStep = std::log(c.decay) * gap;
            }
            own.append(t.data(), t.size(), logStep, time);
            builder.append(t.data(), t.size(), logStep, time);
            if (step % 1000 == 999) expectSameWindows(own, built, std::string(c.what) + ", appended");
        }
        // Without forced drops the budget cases would not exercise what they are named for.
        if (c.budget > 0) {
            EXPECT_GT(own.forcedDrops(), 0u) << c.what;
        }

        // Read back as a saved window is: liveBytes() after every
        // transaction decides what a budget refuses.
        TransactionWindow oneByOne(c.tolerance, c.budget), inBulk(c.tolerance, c.budget);
        oneByOne.keepTimes(c.byTime);
        inBulk.keepTimes(c.byTime);
        TransactionWindow::Builder restorer(inBulk);
        std::vector<int> items;
        for (std::size_t j = 0; j < own.size(); ++j) {
            own.itemsOf(j, items);
            const double at = c.byTime ? own.time(j) : 0.0;
            oneByOne.restore(items.data(), items.size(), own.scaledWeight(j), at);
            ASSERT_TRUE(restorer.restore(items.data(), items.size(), own.scaledWeight(j), at)) << c.what;
            ASSERT_EQ(oneByOne.liveBytes(), inBulk.liveBytes()) << c.what << ", transaction " << j;
        }
        // The dropped figures belong to transactions no longer retained, so restoring the retained
        // ones cannot supply them; they are handed over separately.
        oneByOne.setDropped(own.dropped(), own.forced(), own.forcedDrops());
        inBulk.setDropped(own.dropped(), own.forced(), own.forcedDrops());
        expectSameWindows(oneByOne, inBulk, std::string(c.what) + ", restored");
        // Fed on, the two go on alike, the builder's appends mixed with the
        // window's own.
        for (int step = 0; step < 500; ++step) {
            // The step count starts again at 0, so the common items jump from 45 to 52 back to 0
            // to 7, and items enter while others age.
            const std::vector<int> t = transactionWithFarItems(rng, step);
            // Goes on from the stream's last time, so times do not run backwards. With a gap of 1,
            // the step by time equals the step by transaction.
            time += 1.0;
            const double logStep = std::log(c.decay);
            oneByOne.append(t.data(), t.size(), logStep, time);
            // Every third append bypasses the builder, which must then carry on correctly from a
            // window changed without it.
            if (step % 3 == 0) {
                inBulk.append(t.data(), t.size(), logStep, time);
            } else {
                restorer.append(t.data(), t.size(), logStep, time);
            }
        }
        expectSameWindows(oneByOne, inBulk, std::string(c.what) + ", restored and fed on");
    }
}

TEST(TransactionWindow, ABuilderRefusesAnItemTwiceInOneTransaction) {
    // Repeats among small, negative and very large items, next to each other and with others
    // between.
    const std::vector<std::vector<int>> twice = {{3, 1, 3}, {-7, 2, -7}, {9000000, 9000000}, {5, 4, 3, 2, 1, 5}};
    for (const auto& t : twice) {
        TransactionWindow w(1e-6, 0);
        TransactionWindow::Builder b(w);
        // Restored first, so that most of the repeated items already have a slot: the builder must
        // tell an item seen in an earlier transaction from one seen twice in this one.
        const std::vector<int> fine{1, 2, 3, -7, 9000000};
        ASSERT_TRUE(b.restore(fine.data(), fine.size(), 1.0, 0.0));
        EXPECT_FALSE(b.restore(t.data(), t.size(), 1.0, 0.0)) << t.size();
        EXPECT_EQ(w.size(), 1u) << "the transaction is not restored";
    }
    // The same items in transactions one after another are no repeat.
    TransactionWindow w(1e-6, 0);
    TransactionWindow::Builder b(w);
    const std::vector<int> t{4, -2, 7000000};
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(b.restore(t.data(), t.size(), 1.0, 0.0));
    // Each of the three transactions counts once for the negative item.
    EXPECT_EQ(w.slotOccurrences(static_cast<std::uint32_t>(w.slotOf(-2))), 3u);
}
