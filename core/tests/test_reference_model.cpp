// A second, deliberately naive model of the stream miner, written as plain
// recursion straight from the algorithm's description, is run side by side
// with the tree on random streams: the two must agree bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>

#include "tree_fixtures.h"

namespace {

// One item on a path from the root; the path spells the itemset. Children are owned through
// unique_ptr, so erasing one frees its whole subtree, and a ModelNode* stays valid while the
// vector grows. They keep insertion order, which describe() and extract() both show.
struct ModelNode {
    int item;
    double count, err;
    int lastTid;
    std::vector<std::unique_ptr<ModelNode>> children;
    ModelNode* find(int wanted) {
        for (auto& c : children)
            if (c->item == wanted) return c.get();
        return nullptr;
    }
    void remove(int wanted) {
        for (auto it = children.begin(); it != children.end(); ++it)
            if ((*it)->item == wanted) {
                children.erase(it);
                return;
            }
    }
};

struct Model {
    ModelNode root{-1, 0.0, 0.0, 0, {}};
    double minsup = 0.001, insSup = 0.0008, pruningSup = 0.0007, decayRate = 0.999;
    int currentTid = 0;

    // Squares x while halving n, multiplying it into y at each odd n: k = 5 gives y = base, then x
    // = base^2, then x = base^4 and y = base^5. The order of the products decides the rounding, so
    // std::pow could differ in the last bit. A negative k gives the reciprocal, k = 0 gives 1.
    static double power(double base, long long k) {
        // Negated as unsigned, which is defined even for the smallest long long.
        unsigned long long n = k < 0 ? 0ULL - static_cast<unsigned long long>(k) : k;
        double y = (n % 2 == 1) ? base : 1.0, x = base;
        while (n > 1) {
            n /= 2;
            x *= x;
            if (n % 2 == 1) y *= x;
        }
        return k >= 0 ? y : 1.0 / y;
    }

    // Decays and counts nodes that already exist on paths of t; a missing one is left to insert().
    // At the root just t[pos] is followed, since process() makes one call per position.
    void update(const Itemset& t, int tid, double decay, double total, int depth, int pos,
                ModelNode* node) {
        if (node == &root) {
            ModelNode* c = root.find(t[pos]);
            if (!c) return;
            update(t, tid, decay, total, depth + 1, pos + 1, c);
            return;  // first-level nodes are never pruned
        }
        // Unsigned subtraction wraps instead of overflowing. A tid that stepped back makes k
        // negative, so power() scales the count up. A repeated item can reach the same node twice
        // in one transaction: k is then 0 and the count simply grows by 1.
        const int k = static_cast<int>(static_cast<unsigned>(tid) - static_cast<unsigned>(node->lastTid));
        const double f = power(decay, k);
        node->err = depth == 1 ? 0.0 : f * node->err;
        node->count = f * node->count + 1.0;
        node->lastTid = tid;
        for (std::size_t p = pos; p < t.size(); ++p) {
            ModelNode* c = node->find(t[p]);
            // The first item without a child ends the scan, even if later items have one.
            if (!c) break;
            update(t, tid, decay, total, depth + 1, static_cast<int>(p) + 1, c);
            // Tested after the recursion has brought c up to date; c dangles once removed. A total
            // of 0 makes the ratio infinite and prunes nothing.
            if (pruningSup > c->count / total && depth > 0) node->remove(t[p]);
        }
    }

    // Stored count of t[start..end] without positions s1 and s2 (-1 skips nothing), not decayed to
    // the current tid. A missing path gives 0.0, an invalid range -1.0. If the skips cover the
    // range, the root's own count of 0.0 comes back.
    double subset(const Itemset& t, int start, int end, int s1, int s2) {
        if (start < 0 || end < 0 || end >= static_cast<int>(t.size()) || end < start) return -1.0;
        ModelNode* n = &root;
        for (int i = start; i <= end; ++i) {
            if (i == s1 || i == s2) continue;
            n = n->find(t[i]);
            if (!n) return 0.0;
        }
        return n->count;
    }

    void insert(const Itemset& t, int tid, double decay, double up, double total, int pos,
                ModelNode* node) {
        for (int k = pos; k >= 0 && k < static_cast<int>(t.size()); ++k) {
            ModelNode* c = node->find(t[k]);
            // delayed() also returns false after adding a node for start == index, so that node is
            // not extended in this pass; one added on estimated counts is looked up again and
            // descended into.
            if (!c && delayed(t, tid, decay, up, total, pos, k, node)) c = node->find(t[k]);
            if (c) insert(t, tid, decay, up, total, k + 1, c);
        }
    }

    bool delayed(const Itemset& t, int tid, double decay, double up, double total, int start,
                 int index, ModelNode* node) {
        auto add = [&](double count, double err) {
            node->children.push_back(
                std::unique_ptr<ModelNode>(new ModelNode{t[index], count, err, tid, {}}));
        };
        if (start == index) {
            add(1.0, 0.0);
            return false;
        }
        // Upper bound: the smallest count among the subsets that lack one item. The negative start
        // lets the first value in.
        double m = -1.0;
        for (int i = start; i <= index; ++i) {
            double v = subset(t, start, index, i, -1);
            m = (m >= 0) ? (v < m ? v : m) : v;
        }
        // Lower bound by inclusion and exclusion over pairs of such subsets, at least 0. In a
        // two-item transaction the shared part is the empty set, whose count is the total.
        double l = 0.0;
        for (int i = start; i <= index; ++i)
            for (int j = i + 1; j <= index; ++j) {
                double v = subset(t, start, index, i, -1) + subset(t, start, index, j, -1) -
                           (t.size() == 2 ? std::fabs(total) : subset(t, start, index, i, j));
                if (v > l) l = v;
            }
        const double md = static_cast<double>(t.size() - 1);
        const double p = std::pow(decay, md);
        // Sum of the first md powers of decay: for decay 0.5 and three items, p = 0.25 and q =
        // 0.75 / 0.5 = 1.5 = 1 + 0.5. At decay 1 this is 0 / 0, so b is not a number, b < m is
        // false and u falls back to m.
        const double q = (1 - p) / (1 - decay);
        const double d = up * total - md * p;
        const double b = q + d;
        const double u = b < m ? b : m;
        // With total 0 a positive u passes as infinity, while u = 0 gives not-a-number and fails.
        if (u / total >= insSup) {
            add(u, u - l);
            return true;
        }
        return false;
    }

    // All updates come before the first insertion: a node added with count 1.0 has already counted
    // this transaction and would otherwise be incremented again. Sorting a private copy makes
    // paths ascend.
    void process(Itemset t, int tid, double decay, double up, double total) {
        std::sort(t.begin(), t.end());
        for (std::size_t i = 0; i < t.size(); ++i) update(t, tid, decay, total, 0, static_cast<int>(i), &root);
        for (std::size_t j = 0; j < t.size(); ++j) {
            // Set inside the loop, so an empty transaction leaves currentTid, and with it the
            // decay in extract(), unchanged.
            currentTid = tid;
            insert(t, tid, decay, up, total, static_cast<int>(j), &root);
        }
    }

    // Pre-order walk that also writes the decayed values back, so extraction changes the model.
    // Nodes below an infrequent one are neither reported nor decayed.
    void extract(ModelNode* n, std::vector<std::vector<int>>& sets, std::vector<int>& counts,
                 std::vector<int>& errs, std::vector<int>& path, double total) {
        if (n != &root) {
            if (n->lastTid < currentTid) {
                const double f = power(decayRate, static_cast<long long>(currentTid) - n->lastTid);
                n->count = f * n->count;
                n->err = f * n->err;
                n->lastTid = currentTid;
            }
            // Written as a negation so that a ratio that is not a number is rejected too.
            // Returning before the push keeps push and pop of path paired.
            if (!(minsup <= n->count / total)) return;
            path.push_back(n->item);
            sets.push_back(path);
            counts.push_back(ceilingToInt(n->count));
            errs.push_back(ceilingToInt(n->err));
        }
        for (auto& c : n->children) extract(c.get(), sets, counts, errs, path, total);
        if (n != &root) path.pop_back();
    }

    std::vector<std::vector<int>> extract(double total) {
        std::vector<std::vector<int>> sets;
        std::vector<int> counts, errs, path;
        extract(&root, sets, counts, errs, path, total);
        sets.push_back(counts);
        sets.push_back(errs);
        return sets;
    }

    // Hexfloat shows each double exactly, so equal text means equal values.
    static void describe(const ModelNode* n, std::ostringstream& out) {
        out << n->item << '(' << std::hexfloat << n->count << ',' << n->err << ',' << std::dec
            << n->lastTid << ")[";
        for (auto& c : n->children) describe(c.get(), out);
        out << ']';
    }
    std::string describe() const {
        std::ostringstream out;
        for (auto& c : root.children) describe(c.get(), out);
        return out.str();
    }
};

struct StreamSetting {
    unsigned seed;
    int alphabet, maxLength, transactions;
    double decay, minsup, insSup, pruningSup;
    bool distinct = false;  // no item twice in a transaction
};

// Returns the largest number of frequent itemsets seen at a checkpoint, so
// that a stream that never grows a tree cannot pass unnoticed.
std::size_t runStream(const StreamSetting& s) {
    std::size_t mostFrequent = 0;
    std::mt19937 rng(s.seed);
    Trie trie;
    Model model;
    trie.updateParams(s.decay, s.minsup, s.insSup, s.pruningSup);
    model.decayRate = s.decay;
    model.minsup = s.minsup;
    model.insSup = s.insSup;
    model.pruningSup = s.pruningSup;
    double total = 0.0;
    int tid = 0;
    for (int n = 1; n <= s.transactions; ++n) {
        // Lengths run from 0 to maxLength, so empty transactions occur.
        Itemset t(rng() % (s.maxLength + 1));
        for (std::size_t i = 0; i < t.size(); ++i) {
            do {
                // With distinct set, the redraw ends only if maxLength is no larger than alphabet.
                t[i] = static_cast<int>(rng() % s.alphabet);
            } while (s.distinct && std::find(t.begin(), t.begin() + i, t[i]) != t.begin() + i);
        }
        ++tid;
        if (rng() % 50 == 0) tid -= 3;  // now and then a step backwards
        total = s.decay * total + 1.0;
        double passed = total;
        // Only the argument is distorted; the running total stays intact for later transactions.
        if (rng() % 97 == 0) passed = (rng() % 2) ? 0.0 : -total;
        trie.processTransaction(t, tid, s.decay, s.insSup, passed);
        model.process(t, tid, s.decay, s.insSup, passed);
        if (n % 97 == 0 || n == s.transactions) {
            EXPECT_EQ(describe(trie), model.describe()) << "seed " << s.seed << " at " << n;
            const auto found = trie.getMostFrequentItemset(total);
            // Compared after the trees, because extraction decays nodes in place. Both sides
            // extract at the same checkpoints, as decaying in two steps can round differently from
            // one.
            EXPECT_EQ(found, model.extract(total)) << "seed " << s.seed << " at " << n;
            mostFrequent = std::max(mostFrequent, found.size() - 2);
        }
    }
    return mostFrequent;
}

}  // namespace

TEST(ReferenceModel, AgreesBitForBitOnRandomStreams) {
    const StreamSetting settings[] = {
        {1, 8, 6, 1500, 0.9, 0.05, 0.04, 0.035},
        {2, 20, 9, 1500, 0.99, 0.02, 0.016, 0.014},
        {3, 5, 12, 800, 0.5, 0.2, 0.16, 0.14},
        {4, 12, 8, 1500, 1.0, 0.05, 0.04, 0.035},
        {5, 30, 7, 2000, 0.999, 0.001, 0.0008, 0.0007},
        // Distinct items, long enough for the long scans and, over 16 items,
        // for the indexed child lists.
        {6, 40, 14, 1200, 0.99, 0.03, 0.024, 0.021, true},
        {7, 25, 10, 1500, 0.9, 0.1, 0.08, 0.07, true},
    };
    for (const StreamSetting& s : settings) EXPECT_GT(runStream(s), 10u) << "seed " << s.seed;
}
