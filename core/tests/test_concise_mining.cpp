// Closed, maximal and top itemsets: the exact engine's mining of them
// against a brute force over every itemset of a small stream, and the tree
// engines' answers against the same judgement made on what they report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_exact.h"
#include "engine_fixtures.h"

namespace {

using Counts = std::map<std::vector<int>, double>;

bool isSubset(const std::vector<int>& a, const std::vector<int>& b) {
    return a.size() < b.size() && std::includes(b.begin(), b.end(), a.begin(), a.end());
}

// Of `counts`, those reaching `least`, judged closed or maximal among the
// itemsets of `universe` that reach `least` (equal counts within `tol`).
Counts judge(const Counts& universe, double least, Target target, double tol) {
    Counts frequent, out;
    for (const auto& [items, c] : universe) {
        if (c >= least) frequent[items] = c;
    }
    for (const auto& [x, c] : frequent) {
        bool keep = true;
        for (const auto& [y, d] : frequent) {
            if (!isSubset(x, y)) continue;
            if (target == Target::Maximal || std::fabs(d - c) <= tol) keep = false;
        }
        if (keep) out[x] = c;
    }
    return out;
}

// Those of minSize to maxSize items and, with top, the top heaviest with ties.
Counts choose(Counts in, std::size_t minSize, std::size_t maxSize, std::size_t top) {
    for (auto it = in.begin(); it != in.end();) {
        const std::size_t n = it->first.size();
        it = (n < minSize || (maxSize > 0 && n > maxSize)) ? in.erase(it) : std::next(it);
    }
    if (top == 0 || in.size() <= top) return in;
    std::vector<double> c;
    for (const auto& e : in) c.push_back(e.second);
    std::sort(c.rbegin(), c.rend());
    const double kth = c[top - 1];
    for (auto it = in.begin(); it != in.end();) it = it->second < kth ? in.erase(it) : std::next(it);
    return in;
}

Counts countsOf(const ItemsetTable& t) {
    Counts out;
    for (const auto& [items, bounds] : asMap(t)) out[items] = bounds.first;
    return out;
}

void expectSame(const Counts& found, const Counts& want, double tol, const std::string& where) {
    for (const auto& [items, c] : want) {
        auto it = found.find(items);
        ASSERT_TRUE(it != found.end()) << "missing an itemset of " << items.size() << " items, " << where;
        EXPECT_NEAR(it->second, c, tol) << where;
    }
    EXPECT_EQ(found.size(), want.size()) << where;
}

Stream denseStream(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Stream s;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<int> tx;
        // Items 0-3 nearly always together, so that closures are not trivial.
        const bool block = rng() % 10 < 7;
        for (int item = 0; item < 11; ++item) {
            const unsigned p = item < 4 ? (block ? 95u : 20u) : 25u + 4u * static_cast<unsigned>(item);
            if (rng() % 100 < p) tx.push_back(item);
        }
        if (tx.empty()) tx.push_back(10);
        s.push_back(tx);
    }
    return s;
}

struct Case {
    Target target;
    double support;
    std::size_t minSize, maxSize, top;
};

const Case kCases[] = {
    {Target::Closed, 0.05, 0, 0, 0},  {Target::Maximal, 0.05, 0, 0, 0}, {Target::Closed, 0.2, 0, 3, 0},
    {Target::Maximal, 0.2, 0, 2, 0},  {Target::Closed, 0.01, 2, 0, 7},  {Target::Maximal, 0.01, 0, 0, 5},
    {Target::Frequent, 0.0, 2, 3, 9}, {Target::Frequent, 0.0, 0, 0, 1}, {Target::Closed, 0.0, 0, 0, 0},
};

const char* nameOf(Target t) {
    return t == Target::Closed ? "closed" : t == Target::Maximal ? "maximal" : "frequent";
}

}  // namespace

// Reads below minsup too: every case against the brute force over all the
// itemsets, at decay 1 (integer counts, exact ties) and decayed.
TEST(ConciseMining, ExactEngineMatchesBruteForce) {
    for (double decay : {1.0, 0.995}) {
        const Stream stream = denseStream(400, 7);
        ExactEngine engine(paramsAt(0.3, decay));
        ExactCounter exact(decay, 20);
        ASSERT_EQ(feedAll(engine, stream).stop, FeedResult::Stop::None);
        for (const auto& t : stream) exact.add(t);
        const double tol = 1e-9 * exact.total;
        for (const Case& c : kCases) {
            FrequentQuery q;
            q.minSupport = c.support;
            q.maxSize = c.maxSize;
            q.rows.minSize = static_cast<double>(c.minSize);
            q.target = c.target;
            q.top = c.top;
            const std::string where = std::string(nameOf(c.target)) + " at " + std::to_string(c.support) +
                                      ", sizes " + std::to_string(c.minSize) + "-" + std::to_string(c.maxSize) +
                                      ", top " + std::to_string(c.top) + ", decay " + std::to_string(decay);
            const double least = std::max(c.support * exact.total, 1e-12);
            const Counts want = choose(c.target == Target::Frequent ? judge(exact.counts, least, Target::Frequent, tol)
                                                                    : judge(exact.counts, least, c.target, tol),
                                       c.minSize, c.maxSize, c.top);
            expectSame(countsOf(readItemsets(engine, q)), want, tol, where);
        }
    }
}

// Parents of one transaction and deep closures: a closed itemset as long as
// the transaction, and each item's closure reached once.
TEST(ConciseMining, LongTransactionsAndDuplicates) {
    Stream stream;
    std::vector<int> all(300);
    for (int i = 0; i < 300; ++i) all[static_cast<std::size_t>(i)] = i;
    for (int k = 0; k < 5; ++k) stream.push_back(all);
    stream.push_back({1, 2, 3});
    stream.push_back({1, 2, 3});
    stream.push_back({2, 3, 400});
    ExactEngine engine(paramsAt(0.1, 1.0));
    feedAll(engine, stream);
    FrequentQuery q;
    q.minSupport = 0.3;
    q.target = Target::Closed;
    const Counts closed = countsOf(engine.frequent(q));
    const std::vector<int> two3{2, 3}, one23{1, 2, 3};
    EXPECT_EQ(closed.size(), 3u);  // {2, 3}: 8, {1, 2, 3}: 7, all 300: 5
    EXPECT_EQ(closed.at(two3), 8.0);
    EXPECT_EQ(closed.at(one23), 7.0);
    EXPECT_EQ(closed.at(all), 5.0);
    q.target = Target::Maximal;
    const Counts maximal = countsOf(engine.frequent(q));
    ASSERT_EQ(maximal.size(), 1u);
    EXPECT_EQ(maximal.begin()->first, all);
    // Within max_size the long one is left out; the judgement stays against all sizes.
    q.maxSize = 5;
    EXPECT_TRUE(engine.frequent(q).size() == 0);
    q.target = Target::Closed;
    EXPECT_EQ(countsOf(engine.frequent(q)).size(), 2u);
}

// The tree engines judge among what they report, as a batch tool would on
// that set; top counts the rows they report.
TEST(ConciseMining, TreeEnginesJudgeWhatTheyReport) {
    const Stream stream = denseStream(600, 11);
    for (const char* name : {"complete", "reference"}) {
        std::unique_ptr<Engine> engine = makeEngine(name, paramsAt(0.05, 0.999));
        feedAll(*engine, stream);
        const double minsup = engine->params().minsup;
        const Counts reported = countsOf(engine->frequent(minsup));
        const double least = minsup * engine->stats().total;
        for (const Case& c : kCases) {
            FrequentQuery q;
            q.minSupport = std::max(c.support, minsup);
            q.rows.cut = q.minSupport;
            q.maxSize = c.maxSize;
            q.rows.minSize = static_cast<double>(c.minSize);
            q.target = c.target;
            q.top = c.top;
            Counts universe;
            for (const auto& [items, count] : reported) {
                if (count >= q.minSupport * engine->stats().total) universe[items] = count;
            }
            const Counts want = choose(judge(universe, least, c.target, 0.0), c.minSize, c.maxSize, c.top);
            expectSame(countsOf(readItemsets(*engine, q)), want, 0.0,
                       std::string(name) + " " + nameOf(c.target) + " top " + std::to_string(c.top));
        }
    }
}

// The top threshold rises as the search goes: it never drops an itemset
// heavier than the top-th, even when the first ones found are light.
TEST(ConciseMining, TopRisesWithoutLosingTheHeaviest) {
    std::mt19937 rng(3);
    Stream stream;
    for (int i = 0; i < 3000; ++i) {
        std::vector<int> tx;
        for (int item = 0; item < 40; ++item) {
            if (rng() % 100 < static_cast<unsigned>(5 + 2 * item)) tx.push_back(item);
        }
        if (tx.empty()) tx.push_back(0);
        stream.push_back(tx);
    }
    ExactEngine engine(paramsAt(0.01, 1.0));
    feedAll(engine, stream);
    FrequentQuery all;
    all.minSupport = 0.05;
    all.maxSize = 3;
    const Counts every = countsOf(engine.frequent(all));
    for (std::size_t top : {1u, 10u, 100u, 2000u}) {
        FrequentQuery q = all;
        q.minSupport = 0.0;
        q.rows.minSize = 2;
        q.top = top;
        expectSame(countsOf(engine.frequent(q)), choose(every, 2, 3, top), 0.0, "top " + std::to_string(top));
    }
}
