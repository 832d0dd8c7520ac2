/*
 * Checks how a tree is read out, either as frequent itemsets or as printed lines. Extraction
 * returns the itemsets in pre-order, followed by one list of counts and one of errors, so a result
 * has two more entries than itemsets. It decays nodes up to currentTid as it visits them, which is
 * why several tests inspect the tree afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "tree_fixtures.h"

using Result = std::vector<std::vector<int>>;

namespace {

// root: 1 (4.0, 0.0, tid 1) with children 2 (2.0, 0.5, 3) and 3 (0.5, 0.0, 3);
//       5 (0.4, 0.0, 3) with child 6 (9.0, 0.0, 0)
void buildReportTree(Trie& trie) {
    Node* a = child(trie.root, 1, 4.0, 0.0, 1);
    child(a, 2, 2.0, 0.5, 3);
    child(a, 3, 0.5, 0.0, 3);
    Node* d = child(trie.root, 5, 0.4, 0.0, 3);
    // Decayed to tid 3 this would be 9 * 0.125 = 1.125, frequent at total 2 and minsup 0.3; it is
    // left out purely because its parent fails.
    child(d, 6, 9.0, 0.0, 0);
}

}  // namespace

TEST(Extraction, WorkedExample) {
    Trie trie;
    buildReportTree(trie);
    trie.updateParams(0.5, 0.3, 0, 0);
    trie.currentTid = 3;
    // Item 1 decays by 0.5^2 from 4 to 1, ratio 0.5. Item 2 has ratio 1 and its error 0.5 rounds
    // up to 1. Item 3 (0.25) and item 5 (0.2) miss 0.3. The second {1, 2} is the list of counts.
    const Result want{{1}, {1, 2}, {1, 2}, {0, 1}};
    EXPECT_EQ(trie.getMostFrequentItemset(2.0), want);
    EXPECT_EQ(nodeAt(trie, {1})->count, 1.0);
    EXPECT_EQ(nodeAt(trie, {1})->lastTid, 3);
    Node* e = nodeAt(trie, {5, 6});  // below an infrequent node: not even decayed
    EXPECT_EQ(e->count, 9.0);
    EXPECT_EQ(e->lastTid, 0);
    const std::string after = describe(trie);
    // A repeat at the same currentTid finds nothing left to decay.
    EXPECT_EQ(trie.getMostFrequentItemset(2.0), want);
    EXPECT_EQ(describe(trie), after);
}

TEST(Extraction, EmptyAndThresholds) {
    Trie empty;
    EXPECT_EQ(empty.getMostFrequentItemset(1.0), (Result{{}, {}}));

    struct Case {
        double count, total;
        bool reported;
    };
    const Case cases[] = {
        {1.0, 1000.0, true},   // exactly minsup 0.001
        {0.999, 1000.0, false},
        {0.5, 0.0, true},      // total 0: infinite ratio
        {0.0, 0.0, false},     // 0 / 0 is not a number
        {5.0, -1.0, false},    // negative ratio
    };
    for (const Case& c : cases) {
        Trie trie;
        child(trie.root, 7, c.count);
        // One itemset plus the two trailing lists makes 3; the lists alone make 2.
        EXPECT_EQ(trie.getMostFrequentItemset(c.total).size(), c.reported ? 3u : 2u)
            << c.count << " / " << c.total;
    }
}

TEST(Extraction, NodeAheadOfCurrentTidIsNotDecayed) {
    Trie trie;
    child(trie.root, 7, 2.0, 0.0, 10);
    trie.currentTid = 4;
    EXPECT_EQ(trie.getMostFrequentItemset(1.0), (Result{{7}, {2}, {0}}));
    EXPECT_EQ(nodeAt(trie, {7})->lastTid, 10);
}

TEST(Extraction, ItemsStayInPathOrder) {
    Trie trie;
    Node* nine = child(trie.root, 9, 5.0);
    child(nine, 3, 5.0);  // not ascending: reported as it stands
    EXPECT_EQ(trie.getMostFrequentItemset(1.0), (Result{{9}, {9, 3}, {5, 5}, {0, 0}}));
}

TEST(Ceiling, RoundsUpAndClampsToInt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int want;
    };
    // 2147483646.5 reaches INT_MAX by rounding, 3e9 by clamping. The low end stops at -INT_MAX,
    // which leaves INT_MIN to mark not-a-number.
    const Case cases[] = {{2.0, 2},          {2.25, 3},           {0.0, 0},
                          {-0.5, 0},         {-1.5, -1},          {1.0000001, 2},
                          {2147483646.5, INT_MAX}, {3e9, INT_MAX}, {inf, INT_MAX},
                          {-2147483647.5, -INT_MAX}, {-inf, -INT_MAX}, {nan, INT_MIN}};
    for (const Case& c : cases) EXPECT_EQ(ceilingToInt(c.value), c.want) << c.value;
}

TEST(Printing, ListsPreOrderDownToADepth) {
    CapturedTrie t;
    Node* one = child(t.trie.root, 1, 4.0);
    child(one, 2, 2.0, 0.5);
    child(one, 3, 0.5);
    child(child(t.trie.root, 5, 0.4), 6, 9.0);
    const std::vector<std::string> all{"1 : count :4, err: 0", "2 : count :2, err: 0.5",
                                       "3 : count :0.5, err: 0", "5 : count :0.4, err: 0",
                                       "6 : count :9, err: 0"};
    // A null node starts from the first level. Depth counts the levels printed: 0 prints none, -1
    // has no limit. Each expectation holds just the lines written since the previous lines() call.
    t.trie.printTree(nullptr, 0, 0);
    EXPECT_TRUE(t.lines().empty());
    t.trie.printTree(nullptr, 1, 0);
    EXPECT_EQ(t.lines(), (std::vector<std::string>{all[0], all[3]}));
    for (int depth : {2, 3, -1}) {
        t.trie.printTree(nullptr, depth, 0);
        EXPECT_EQ(t.lines(), all) << depth;
    }
    t.trie.printTree(one, 1, 1);  // a given node prints itself
    EXPECT_EQ(t.lines(), (std::vector<std::string>{all[0]}));
}

TEST(Printing, NegativeItemsAndLargeCounts) {
    CapturedTrie t;
    child(t.trie.root, -7, 1234567.0, 0.998001);
    t.trie.printTree(nullptr, -1, 0);
    // Six significant digits, the stream default: the count is shortened, the error fits whole.
    EXPECT_EQ(t.lines(), (std::vector<std::string>{"-7 : count :1.23457e+06, err: 0.998001"}));
}

TEST(DeepPaths, PrintAndExtractAMillionNodes) {
    CapturedTrie t;
    std::vector<int> path(1000000);
    for (int i = 0; i < 1000000; ++i) path[i] = i;
    t.trie.addItemsetDirectly(path);
    t.trie.printTree(nullptr, -1, 0);
    EXPECT_EQ(t.lines().size(), 1000000u);
    // Frequent only at the top: the walk stops below the first 3000 nodes.
    t.trie.addItemsetDirectly(std::vector<int>(path.begin(), path.begin() + 3000));
    // The first 3000 nodes now count 2 and the rest 1, so 1.5 separates them. The itemset at depth
    // k holds k items; reporting all million would take about 5 * 10^11 integers.
    t.trie.minsup = 1.5;
    const Result found = t.trie.getMostFrequentItemset(1.0);
    ASSERT_EQ(found.size(), 3002u);
    EXPECT_EQ(found[2999].size(), 3000u);
    EXPECT_EQ(found[2999].back(), 2999);
}
