/*
 * Checks how stored counts and errors are decayed and raised by a transaction, from the power
 * function up to whole transactions. The UpdatePhase tests hang nodes by hand with child() and
 * call updateWord directly, so each expected number follows from count * factor + 1. The
 * Transaction tests go through processTransaction, which also moves currentTid. Results are
 * compared exactly, so a change in the order of the arithmetic can fail them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "tree_fixtures.h"

TEST(DecayPower, RepeatedSquaringAndNegativeExponents) {
    EXPECT_EQ(decayPower(0.5, 0), 1.0);
    EXPECT_EQ(decayPower(0.5, 1), 0.5);
    EXPECT_EQ(decayPower(0.5, 10), std::ldexp(1.0, -10));
    EXPECT_EQ(decayPower(0.5, -2), 4.0);
    // The factors are multiplied in squaring order: 13 = 1 + 4 + 8.
    const double d = 0.999;
    // Floating-point products depend on their grouping, so the expected value has to repeat the
    // grouping exactly. For a negative exponent the inverse is taken once, of the finished
    // product.
    const double x2 = d * d, x4 = x2 * x2, x8 = x4 * x4;
    EXPECT_EQ(decayPower(d, 13), (d * x4) * x8);
    EXPECT_EQ(decayPower(d, -13), 1.0 / ((d * x4) * x8));
    EXPECT_TRUE(std::isnan(decayPower(std::nan(""), 3)));
}

TEST(UpdatePhase, WalkStopsAtTheFirstMissingChild) {
    // {a}, {b}, {a, c}; transaction (a, b, c)
    Trie trie;
    Node* a = child(trie.root, 1, 1.0, 0.0, 0);
    Node* b = child(trie.root, 2, 1.0, 0.0, 0);
    Node* ac = child(a, 3, 1.0, 0.0, 0);
    const Itemset transaction{1, 2, 3};
    // One call for each starting position. {a} and {b} each go from 1 to 1 * 0.5 + 1 = 1.5, once,
    // and position 2 finds no child 3 under the root and creates none.
    for (int i = 0; i < 3; ++i) trie.updateWord(transaction, 1, 0.5, 10.0, 0, i);
    EXPECT_EQ(a->count, 1.5);
    EXPECT_EQ(a->lastTid, 1);
    EXPECT_EQ(b->count, 1.5);
    EXPECT_EQ(ac->count, 1.0);  // not reached: the scan under {a} ends at b
    EXPECT_EQ(ac->lastTid, 0);
    EXPECT_EQ(childItems(trie.root), (std::vector<int>{1, 2}));
}

TEST(UpdatePhase, PrunesWeakItemsetsOfTwoOrMoreItemsOnly) {
    Trie trie;  // pruningSup 0.0007
    Node* one = child(trie.root, 1, 0.2, 0.0, 5);
    Node* two = child(one, 2, 0.2, 0.0, 5);
    child(two, 3, 50.0, 0.0, 5);  // strong, but goes with its parent
    child(one, 4, 9.0, 0.0, 5);
    const Itemset transaction{1, 2};
    // 1.2 / 2000 is 0.0006, below 0.0007, so {1, 2} goes and takes {1, 2, 3} with it. {1} has the
    // same support but stays as a 1-itemset, and {1, 4} is not in the transaction, so it is left
    // alone.
    trie.updateWord(transaction, 5, 0.5, 2000.0, 0, 0);  // both counts become 1.2
    EXPECT_EQ(one->count, 1.2);
    EXPECT_EQ(childItems(trie.root), (std::vector<int>{1}));
    EXPECT_EQ(childItems(one), (std::vector<int>{4}));
}

TEST(UpdatePhase, FactorsErrorsAndTransactionIds) {
    struct Case {
        int lastTid, tid;
        double decay;
        double wantCount, wantDeepErr;
    };
    const Case cases[] = {
        {10, 10, 0.5, 3.0, 0.5},    // same transaction: factor 1
        {10, 8, 0.5, 9.0, 2.0},     // going backwards: factor 1 / 0.5^2 = 4
        {3, 13, 1.0, 3.0, 0.5},     // no decay
        {8, 10, 0.5, 1.5, 0.125},
        {INT_MAX, INT_MIN, 0.5, 2.0, 0.25},  // wraps around to a difference of 1
    };
    for (const Case& c : cases) {
        Trie trie;
        Node* one = child(trie.root, 1, 2.0, 0.75, c.lastTid);
        Node* two = child(one, 2, 2.0, 0.5, c.lastTid);
        // The total of 1.0 keeps every support above the pruning limit, so `two` still exists when
        // it is read below. For ids 8 to 10 the factor is 0.25: the count becomes 2 * 0.25 + 1 =
        // 1.5 and the error 0.5 * 0.25 = 0.125.
        trie.updateWord({1, 2}, c.tid, c.decay, 1.0, 0, 0);
        EXPECT_EQ(one->count, c.wantCount);
        EXPECT_EQ(one->err, 0.0);  // 1-itemsets carry no error
        EXPECT_EQ(two->count, c.wantCount);
        EXPECT_EQ(two->err, c.wantDeepErr);
        EXPECT_EQ(two->lastTid, c.tid);
    }
}

// The outcome rests on dividing by the total: 1 / 0 is infinite and not below the limit, while 1 /
// -3 is negative and below it. Comparing count with limit * total instead would keep the node for
// -3.
TEST(UpdatePhase, TotalOfZeroPrunesNothingANegativeTotalEverythingDeep) {
    for (double total : {0.0, -3.0}) {
        Trie trie;
        Node* one = child(trie.root, 1, 0.0, 0.0, 1);
        child(one, 2, 0.0, 0.0, 1);
        trie.updateWord({1, 2}, 1, 0.5, total, 0, 0);
        EXPECT_EQ(one->count, 1.0);
        EXPECT_EQ(one->findChild(2) != nullptr, total == 0.0) << "total " << total;
    }
}

TEST(UpdatePhase, NodeAtTheLastPositionIsUpdatedButScansNothing) {
    Trie trie;
    Node* one = child(trie.root, 1, 1.0, 0.0, 0);
    Node* three = child(one, 3, 1.0, 0.0, 0);
    child(three, 4, 1.0, 0.0, 0);
    trie.updateWord({1, 3}, 0, 0.5, 1.0, 0, 0);
    EXPECT_EQ(three->count, 2.0);
    EXPECT_EQ(three->findChild(4)->count, 1.0);
}

TEST(Transaction, RepeatedItemIsCountedTwice) {
    Trie trie;
    Node* one = child(trie.root, 1, 4.0, 0.0, 0);
    trie.processTransaction({1, 1}, 2, 0.5, 0.0008, 1.0);
    // The first occurrence decays by 0.5^2 and adds 1. The second finds the node already at tid 2,
    // so its factor is 1 and the result is 4 * 0.25 + 1 + 1 = 3.
    EXPECT_EQ(one->count, 4.0 * 0.25 + 2.0);
    EXPECT_EQ(trie.currentTid, 2);
}

TEST(Transaction, OrderOfItemsDoesNotMatterAndEmptyChangesNothing) {
    Trie sorted, shuffled;
    const std::vector<std::vector<int>> stream{{1, 2, 3}, {2, 3}, {1, 3, 4}, {1, 2, 3, 4}};
    int tid = 0;
    // Taken by value, because the reversal changes the transaction in place.
    for (auto t : stream) {
        ++tid;
        sorted.processTransaction(t, tid, 0.9, 0.1, tid);
        std::reverse(t.begin(), t.end());
        shuffled.processTransaction(t, tid, 0.9, 0.1, tid);
    }
    EXPECT_EQ(describe(sorted), describe(shuffled));
    const std::string before = describe(sorted);
    sorted.processTransaction({}, 99, 0.9, 0.1, 5.0);
    EXPECT_EQ(describe(sorted), before);
    EXPECT_EQ(sorted.currentTid, 4);
}
