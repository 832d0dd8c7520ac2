/*
 * Pins the count estimates of Trie to exact values on small fixed trees. Counts of a run of items
 * with one or two left out feed both the upper bound, the least count with one item left out, and
 * the lower bound, which combines two such subsets; cUpper needs no counts, only the itemset's
 * length. Runs are inclusive index ranges into the itemset. A run past its end gives -1 from the
 * counts and cMax, but 0 from cMin.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tree_fixtures.h"

TEST(Estimates, SubsetCountsOfARun) {
    Trie trie;
    buildEstimateTree(trie);
    const Itemset t{2, 4, 7};
    struct Case {
        int start, end, skip1, skip2;
        double want;
    };
    const Case cases[] = {
        {0, 2, 2, -1, 2.5}, {0, 2, 1, -1, 2.0}, {0, 2, 0, -1, 1.5},  {0, 2, 0, 1, 3.0},
        {0, 2, 0, 2, 6.0},  {0, 2, 1, 2, 5.0},  {0, 2, -1, -1, 0.0}, {0, 3, -1, -1, -1.0},
        {2, 1, -1, -1, -1.0}, {1, 1, 1, -1, 0.0}, {-1, 1, -1, -1, -1.0}, {0, -1, -1, -1, -1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trie.getCountForSubset(t, c.start, c.end, c.skip1, c.skip2), c.want)
            << c.start << ".." << c.end << " without " << c.skip1 << "," << c.skip2;
    }
}

TEST(Estimates, UpperFromSubsets) {
    Trie trie;
    buildEstimateTree(trie);
    const Itemset t{2, 4, 7};
    EXPECT_EQ(trie.cMax(t, 0, 2), 1.5);
    EXPECT_EQ(trie.cMax(t, 2, 1), -1.0);
    EXPECT_EQ(trie.cMax(t, 0, 3), -1.0);
    EXPECT_EQ(trie.cMax(t, 1, 1), 0.0);
    Trie without;
    buildEstimateTree(without, false);
    EXPECT_EQ(without.getCountForSubset(t, 0, 2, 1, -1), 0.0);
    EXPECT_EQ(without.cMax(t, 0, 2), 0.0);
}

TEST(Estimates, LowerByInclusionExclusion) {
    Trie trie;
    buildEstimateTree(trie);
    const Itemset t{2, 4, 7};
    // The best pair of subsets is {4, 7} and {2, 7}, which share {7}: 1.5 + 2.0 - 3.0 = 0.5. The
    // other two pairs come out negative.
    EXPECT_EQ(trie.cMin(t, 0, 2, 20.0), 0.5);
    EXPECT_EQ(trie.cMin(t, 1, 2, 20.0), 9.0);
    EXPECT_EQ(trie.cMin(t, 1, 1, 20.0), 0.0);
    EXPECT_EQ(trie.cMin(t, 0, 3, 20.0), 0.0);

    Trie pair;
    child(pair.root, 2, 5.0);
    child(pair.root, 4, 6.0);
    const Itemset two{2, 4};
    EXPECT_EQ(pair.cMin(two, 0, 1, 8.0), 3.0);
    // The sign of the total makes no difference: 5 + 6 - 8 = 3 either way.
    EXPECT_EQ(pair.cMin(two, 0, 1, -8.0), 3.0);
    EXPECT_EQ(pair.cMin(two, 0, 1, 20.0), 0.0);
}

TEST(Estimates, BoundFromTheTransactionLength) {
    Trie trie;
    // With three items p is 0.5^2 = 0.25, so the bound is 0.75 / 0.5 + (0.1 * 20 - 2 * 0.25) = 1.5
    // + 1.5 = 3. At decay 1 the first term is 0 / 0, hence NaN.
    EXPECT_EQ(trie.cUpper({2, 4, 7}, 0.1, 20.0, 0.5), 3.0);
    EXPECT_EQ(trie.cUpper({2}, 0.1, 20.0, 0.5), 0.1 * 20.0);
    EXPECT_TRUE(std::isnan(trie.cUpper({2, 4, 7}, 0.1, 20.0, 1.0)));
    // Q and D are formed separately, then added.
    const double d = 0.999, p = std::pow(d, 9.0);
    EXPECT_EQ(trie.cUpper(Itemset(10, 1), 0.0008, 123.5, d),
              (1 - p) / (1 - d) + (0.0008 * 123.5 - 9.0 * p));
}
