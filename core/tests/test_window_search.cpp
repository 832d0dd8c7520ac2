// The window searches (frequent, closed, maximal, top) on many small random
// windows of uneven weights, against a brute force over every itemset: the
// dense and sparse paths, the switch to difference sets, items held by every
// transaction of a prefix, rows merged, bit-vector classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "window_miner.h"

namespace {

using Counts = std::map<std::vector<int>, double>;

struct Shape {
    int items;           // items 0 .. items-1
    unsigned firstPct;   // chance of item 0, falling to lastPct for the last
    unsigned lastPct;
    int transactions;
    double logStep;      // decay between transactions (0: decay 1)
};

// A window and the weight of every itemset in it, by brute force.
struct Sample {
    TransactionWindow window{0.0, 0};
    Counts weights;
    double total = 0.0;
};

// The brute force over the transactions given, appended with `logStep`.
Sample sampleOf(const std::vector<std::vector<int>>& txs, double logStep) {
    Sample s;
    for (const auto& tx : txs) s.window.append(tx.data(), tx.size(), logStep);
    for (std::size_t j = 0; j < s.window.size(); ++j) {
        const double w = s.window.weight(j);
        s.total += w;
        const auto& tx = txs[j];
        for (std::uint32_t mask = 1; mask < (1u << tx.size()); ++mask) {
            std::vector<int> subset;
            for (std::size_t i = 0; i < tx.size(); ++i) {
                if (mask & (1u << i)) subset.push_back(tx[i]);
            }
            s.weights[subset] += w;
        }
    }
    return s;
}

Sample sample(const Shape& shape, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<int>> txs;
    for (int t = 0; t < shape.transactions; ++t) {
        std::vector<int> tx;
        // Now and then a copy of an earlier one: rows to merge.
        if (!txs.empty() && rng() % 5 == 0) {
            tx = txs[rng() % txs.size()];
        } else {
            for (int i = 0; i < shape.items; ++i) {
                const unsigned p = shape.firstPct -
                                   (shape.firstPct - shape.lastPct) * static_cast<unsigned>(i) /
                                       static_cast<unsigned>(std::max(1, shape.items - 1));
                if (rng() % 100 < p) tx.push_back(i);
            }
        }
        if (tx.empty()) tx.push_back(static_cast<int>(rng() % static_cast<unsigned>(shape.items)));
        txs.push_back(tx);
    }
    return sampleOf(txs, shape.logStep);
}

// What a request should find: the itemsets reaching minWeight (closed or
// maximal among all of those), then min/max size, then the top with ties.
Counts expected(const Sample& s, int items, const WindowMiningRequest& r, double tol) {
    Counts frequent, out;
    for (const auto& [items, w] : s.weights) {
        if (w >= r.minWeight - tol) frequent[items] = w;
    }
    // Closed: no one-item-larger superset of the same weight; maximal: none
    // frequent (a larger one would have such a superset on the way).
    for (const auto& [x, w] : frequent) {
        bool keep = true;
        for (int e = 0; keep && r.target != Target::Frequent && e < items; ++e) {
            if (std::binary_search(x.begin(), x.end(), e)) continue;
            std::vector<int> y = x;
            y.insert(std::lower_bound(y.begin(), y.end(), e), e);
            auto it = frequent.find(y);
            if (it != frequent.end() && (r.target == Target::Maximal || std::fabs(it->second - w) <= tol)) keep = false;
        }
        if (keep && x.size() >= r.minSize && (r.maxSize == 0 || x.size() <= r.maxSize)) out[x] = w;
    }
    if (r.top == 0 || out.size() <= r.top) return out;
    std::vector<double> w;
    for (const auto& e : out) w.push_back(e.second);
    std::sort(w.rbegin(), w.rend());
    const double kth = w[r.top - 1];
    for (auto it = out.begin(); it != out.end();) it = it->second < kth - tol ? out.erase(it) : std::next(it);
    return out;
}

std::string describe(const Shape& sh, unsigned seed, const WindowMiningRequest& r) {
    const char* target = r.target == Target::Closed ? "closed" : r.target == Target::Maximal ? "maximal" : "frequent";
    return std::string(target) + " seed " + std::to_string(seed) + ", " + std::to_string(sh.items) + " items " +
           std::to_string(sh.firstPct) + "-" + std::to_string(sh.lastPct) + "%, " +
           std::to_string(sh.transactions) + " tx, log step " + std::to_string(sh.logStep) + ", min weight " +
           std::to_string(r.minWeight) + ", sizes " + std::to_string(r.minSize) + "-" + std::to_string(r.maxSize) +
           ", top " + std::to_string(r.top);
}

void check(const Sample& s, int items, const WindowMiningRequest& r, const std::string& where, int& failures) {
    const double tol = 1e-9 * s.total;
    const Counts want = expected(s, items, r, tol);
    const ItemsetTable table = WindowMiner().mine(s.window, r);
    Counts found;
    bool duplicate = false;
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::vector<int> items(table.items.begin() + static_cast<long>(table.offsets[i]),
                               table.items.begin() + static_cast<long>(table.offsets[i + 1]));
        duplicate |= found.count(items) > 0;
        // Smaller ones come along for the caller's rows to judge.
        if (items.size() >= r.minSize) found[items] = table.counts[i];
    }
    bool same = !duplicate && found.size() == want.size();
    for (const auto& [items, w] : want) {
        auto it = found.find(items);
        same = same && it != found.end() && std::fabs(it->second - w) <= tol;
    }
    if (!same) {
        ++failures;
        ADD_FAILURE() << where << ": found " << found.size() << (duplicate ? " (with duplicates)" : "")
                      << ", expected " << want.size();
    }
}

}  // namespace

// Every target and option on a range of densities (sparse lists, difference
// sets, items in every transaction) and weights (decay 1, decayed, steep).
TEST(WindowSearch, MatchesBruteForceOnRandomWindows) {
    const Shape shapes[] = {
        {10, 95, 60, 60, 0.0},      // dense: difference sets, items everywhere
        {12, 70, 10, 120, 0.0},     // mixed: the switch from lists to differences
        {11, 40, 5, 200, -0.01},    // sparse, decayed
        {9, 99, 80, 40, -0.2},      // nearly every item everywhere, steep weights
        {12, 85, 30, 300, -0.003},  // many rows, mostly merged
        {12, 98, 2, 400, 0.0},      // a rare item against a common one (galloping)
        {14, 60, 40, 500, -0.001},  // hundreds of distinct dense rows (bit sets summed by bytes)
    };
    int failures = 0;
    for (const Shape& sh : shapes) {
        for (unsigned seed = 1; seed <= 5 && failures < 5; ++seed) {
            const Sample s = sample(sh, seed * 7919u + static_cast<unsigned>(sh.items));
            for (double share : {0.02, 0.1, 0.3, 0.6}) {
                for (Target target : {Target::Frequent, Target::Closed, Target::Maximal}) {
                    WindowMiningRequest r;
                    r.minWeight = share * s.total;
                    r.target = target;
                    check(s, sh.items, r, describe(sh, seed, r), failures);
                    r.maxSize = 3;
                    check(s, sh.items, r, describe(sh, seed, r), failures);
                    r.maxSize = 0;
                    r.minWeight = 0.0;
                    for (std::size_t top : {1u, 7u, 60u}) {
                        r.top = top;
                        r.minSize = seed % 3;
                        check(s, sh.items, r, describe(sh, seed, r), failures);
                    }
                }
            }
        }
    }
}

// Thousands of items, most of them frequent (retail-like): the pairs are
// counted item by item rather than in one table, and a top search raises
// its first threshold from the pairs of the heaviest items.
TEST(WindowSearch, ManyItemsMatchBruteForce) {
    std::mt19937 rng(5);
    std::vector<std::vector<int>> txs;
    for (int t = 0; t < 3000; ++t) {
        std::vector<int> tx;
        while (tx.size() < 5) {
            // Skewed: low ids are common, and 6,000 ids in all.
            const int item = static_cast<int>(std::pow(static_cast<double>(rng() % 1000000) / 1e6, 2.0) * 6000);
            if (std::find(tx.begin(), tx.end(), item) == tx.end()) tx.push_back(item);
        }
        std::sort(tx.begin(), tx.end());
        txs.push_back(tx);
    }
    int failures = 0;
    for (double logStep : {0.0, -0.0005}) {
        const Sample s = sampleOf(txs, logStep);
        WindowMiningRequest r;
        r.minWeight = 0.9 * s.window.weight(s.window.size() - 1);  // nearly every item
        check(s, 6000, r, "frequent, many items, log step " + std::to_string(logStep), failures);
        r.minWeight = 0.0;
        for (std::size_t top : {50u, 5000u}) {
            for (std::size_t minSize : {1u, 2u}) {
                r.top = top;
                r.minSize = minSize;
                check(s, 6000, r, "top " + std::to_string(top) + " of " + std::to_string(minSize) +
                      " items or more, log step " + std::to_string(logStep), failures);
            }
        }
    }
}
