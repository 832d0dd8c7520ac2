// Estimates of the count of a candidate itemset, the run of positions
// start..end of the transaction, from the stored counts of its subsets.
// Counts are used as stored, without decay.  They only read the tree.
#include "trie.h"

#include <cmath>

// The stored count of the run without the positions skip1 and skip2: -1.0 for
// an invalid run, 0.0 when that subset is not in the tree (the empty subset is
// the root, whose count is 0.0).
double Trie::getCountForSubset(const Itemset& transaction, int start, int end, int skip1,
                               int skip2) {
    const int length = static_cast<int>(transaction.size());
    if (start < 0 || end < 0 || end >= length || end < start) return -1.0;
    const Node* node = root;
    for (int i = start; i <= end; ++i) {
        if (i == skip2 || i == skip1) continue;
        node = node->findChild(transaction[i]);
        if (!node) return 0.0;
    }
    return node->count;
}

// Upper estimate: the smallest count among the subsets that leave out one
// position.  The first value is always taken, so an invalid run gives -1.0.
double Trie::cMax(const Itemset& transaction, int start, int end) {
    double smallest = -1.0;
    if (start > end) return -1.0;
    for (int i = start; i <= end; ++i) {
        const double v = getCountForSubset(transaction, start, end, i, -1);
        if (smallest >= 0) {
            if (v < smallest) smallest = v;
        } else {
            smallest = v;
        }
    }
    return smallest;
}

// Lower estimate by inclusion and exclusion over pairs of positions, never
// below 0.0.  In a transaction of two items the subset without both is the
// empty itemset, which every transaction contains: it counts |total| there.
double Trie::cMin(const Itemset& transaction, int start, int end, double total) {
    if (start >= end) return 0.0;
    double largest = 0.0;
    for (int i = start; i <= end; ++i) {
        for (int j = i + 1; j <= end; ++j) {
            const double a = getCountForSubset(transaction, start, end, i, -1);
            const double b = getCountForSubset(transaction, start, end, j, -1);
            double v;
            if (transaction.size() == 2) {
                v = a + b - std::fabs(total);
            } else {
                v = a + b - getCountForSubset(transaction, start, end, i, j);
            }
            if (v > largest) largest = v;
        }
    }
    return largest;
}

// A bound on the count that a new itemset of a transaction of n items can have
// gathered: (1 - decay^m) / (1 - decay) + upperSupport * total - m * decay^m,
// with m = n - 1.  With decay 1.0 it is not a number, and callers fall back on
// cMax.
double Trie::cUpper(const Itemset& transaction, double upperSupport, double total,
                    double decay) {
    const std::size_t m = transaction.size() - 1;
    const double md = static_cast<double>(m);
    const double p = std::pow(decay, md);
    const double q = (1 - p) / (1 - decay);
    const double d = upperSupport * total - md * p;
    return q + d;
}
