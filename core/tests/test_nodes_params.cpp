/*
 * Checks the basic behaviour of the tree: its starting state, finding and removing children,
 * changing and printing the parameters, and destroying a very deep tree. Each test builds its own
 * tree, so the tests share no state and can run in any order. The expected defaults recur in
 * several tests, so a changed default must be changed in each of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tree_fixtures.h"

TEST(Trie, StartsWithBareRootAndDefaultParameters) {
    Trie trie;
    EXPECT_EQ(trie.root->item, -1);
    EXPECT_EQ(trie.root->count, 0.0);
    EXPECT_TRUE(trie.root->children.empty());
    // The root's own item is -1, but the search covers its children only, so a bare root finds
    // nothing.
    EXPECT_EQ(trie.root->findChild(-1), nullptr);
    EXPECT_EQ(trie.minsup, 0.001);
    EXPECT_EQ(trie.insSup, 0.0008);
    EXPECT_EQ(trie.pruningSup, 0.0007);
    EXPECT_EQ(trie.decayRate, 0.999);
    EXPECT_EQ(trie.currentTid, 0);
}

TEST(Node, FindsMinusOneLikeAnyItem) {
    Trie trie;
    Node* minusOne = child(trie.root, -1, 1.0);
    EXPECT_EQ(trie.root->findChild(-1), minusOne);
    EXPECT_EQ(trie.root->findChild(0), nullptr);
}

TEST(Node, RemoveChildKeepsOrderOfTheOthers) {
    Trie trie;
    for (int item : {5, 3, 9}) child(trie.root, item, 1.0);
    EXPECT_FALSE(trie.root->removeChild(4));
    EXPECT_EQ(childItems(trie.root), (std::vector<int>{5, 3, 9}));
    EXPECT_TRUE(trie.root->removeChild(3));
    EXPECT_EQ(childItems(trie.root), (std::vector<int>{5, 9}));
    EXPECT_TRUE(trie.root->removeChild(9));
    EXPECT_TRUE(trie.root->removeChild(5));
    EXPECT_TRUE(trie.root->children.empty());
    EXPECT_FALSE(trie.root->removeChild(5));
}

TEST(Trie, UpdateParamsStoresOnlyPositiveValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double decayRate, minsup, insSup, pruningSup;
        double wantDecay, wantMinsup, wantIns, wantPruning;
    };
    // Zero, negative zero, negatives and NaN leave the old value, each parameter on its own: the
    // second row keeps decay 0.999 and minsup 0.001 yet stores insSup 0.0009. There is no upper
    // bound, as 2.0 and 3.0 are stored, and the call returns true even when it ignores a value.
    const Case cases[] = {
        {0, 0.05, 0, 0, 0.999, 0.05, 0.0008, 0.0007},
        {-1, nan, 0.0009, 0, 0.999, 0.001, 0.0009, 0.0007},
        {0.99, 0.01, 0.008, 0.007, 0.99, 0.01, 0.008, 0.007},
        {2.0, 3.0, -0.0, nan, 2.0, 3.0, 0.0008, 0.0007},
    };
    for (const Case& c : cases) {
        Trie trie;
        EXPECT_TRUE(trie.updateParams(c.decayRate, c.minsup, c.insSup, c.pruningSup));
        EXPECT_EQ(trie.decayRate, c.wantDecay);
        EXPECT_EQ(trie.minsup, c.wantMinsup);
        EXPECT_EQ(trie.insSup, c.wantIns);
        EXPECT_EQ(trie.pruningSup, c.wantPruning);
    }
}

TEST(Trie, PrintSupportsInDefaultNotation) {
    CapturedTrie t;
    t.trie.printSupports();
    EXPECT_EQ(t.lines(), (std::vector<std::string>{"minsup: 0.001", "insSup: 0.0008",
                                                   "pruningSup: 0.0007", "decayRate: 0.999"}));
    // Six significant digits turn 1234567 into 1.23457e+06, and the final 0 keeps pruningSup. The
    // second lines() must return only what was printed since the first.
    t.trie.updateParams(0.5, 1234567, 0.00012, 0);
    t.trie.printSupports();
    EXPECT_EQ(t.lines(), (std::vector<std::string>{"minsup: 1.23457e+06", "insSup: 0.00012",
                                                   "pruningSup: 0.0007", "decayRate: 0.5"}));
}

// The increasing items form a single chain, one node per level. A destructor that recursed into
// children would need a million nested calls and could exhaust the stack.
TEST(Trie, DestroysAMillionNodePathWithoutRecursion) {
    std::vector<int> path(1000000);
    for (int i = 0; i < 1000000; ++i) path[i] = i;
    auto* trie = new Trie;
    trie->addItemsetDirectly(path);
    EXPECT_TRUE(trie->searchItemset(path));
    delete trie;
}
