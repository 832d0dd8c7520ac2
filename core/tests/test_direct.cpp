/*
 * Checks how inserting one itemset straight into a Trie, without decay, changes its nodes. Every
 * test builds its own tree, calls addItemsetDirectly and then examines the nodes by path, by child
 * list or through describe. Items are sorted into a path first, so neither insertion nor lookup
 * depends on the order given.
 */
#include <gtest/gtest.h>

#include <climits>

#include "tree_fixtures.h"

TEST(DirectInsertion, CreatesTheSortedPath) {
    Trie trie;
    trie.addItemsetDirectly({3, 1, 2});
    EXPECT_EQ(describe(trie), "1(0x1p+0,0x0p+0,0)[2(0x1p+0,0x0p+0,0)[3(0x1p+0,0x0p+0,0)[]]]");
    struct Lookup {
        std::vector<int> itemset;
        bool present;
    };
    // A lookup must match from the root: {1, 2} is a prefix of the path, {2} and {1, 3} are not.
    const Lookup lookups[] = {{{2, 3, 1}, true}, {{1}, true},   {{1, 2}, true},
                              {{2}, false},      {{1, 3}, false}, {{}, true}};
    for (const Lookup& l : lookups) EXPECT_EQ(trie.searchItemset(l.itemset), l.present);
}

TEST(DirectInsertion, RaisesExistingNodesByOneAndAppendsNewChildren) {
    Trie trie;
    trie.addItemsetDirectly({1, 2, 3});
    // Held across later insertions, so existing nodes must keep their address.
    Node* three = nodeAt(trie, {1, 2, 3});
    three->lastTid = 7;
    three->err = 0.25;
    trie.addItemsetDirectly({1, 3});
    trie.addItemsetDirectly({1, 2, 3});
    EXPECT_EQ(nodeAt(trie, {1})->count, 3.0);
    EXPECT_EQ(childItems(nodeAt(trie, {1})), (std::vector<int>{2, 3}));
    EXPECT_EQ(nodeAt(trie, {1, 3})->count, 1.0);
    EXPECT_EQ(three->count, 2.0);  // not decayed, err and lastTid untouched
    EXPECT_EQ(three->err, 0.25);
    EXPECT_EQ(three->lastTid, 7);
}

TEST(DirectInsertion, EmptyItemsetChangesNothing) {
    Trie trie;
    trie.addItemsetDirectly({});
    EXPECT_TRUE(trie.root->children.empty());
    EXPECT_EQ(trie.root->count, 0.0);
}

TEST(DirectInsertion, RepeatedItemsMakeADeeperPath) {
    Trie trie;
    trie.addItemsetDirectly({2, 2});
    EXPECT_EQ(describe(trie), "2(0x1p+0,0x0p+0,0)[2(0x1p+0,0x0p+0,0)[]]");
    EXPECT_TRUE(trie.searchItemset({2, 2}));
    EXPECT_FALSE(trie.searchItemset({2, 2, 2}));
}

TEST(DirectInsertion, SmallestIntSortsFirstLikeAnyItem) {
    Trie trie;
    trie.addItemsetDirectly({5, INT_MIN, -1});
    // INT_MIN is an ordinary item, not a marker for the root.
    EXPECT_EQ(childItems(trie.root), (std::vector<int>{INT_MIN}));
    EXPECT_TRUE(trie.searchItemset({-1, 5, INT_MIN}));
}

TEST(DirectInsertion, NewNodesCountAsOfTheLatestTransaction) {
    Trie trie;
    // Makes 41 the tree's latest tid, which the nodes inserted next must take.
    trie.processTransaction({9}, 41, 0.5, 0.0008, 1.0);
    trie.addItemsetDirectly({1, 2});
    EXPECT_EQ(nodeAt(trie, {1})->lastTid, 41);
    EXPECT_EQ(nodeAt(trie, {1, 2})->lastTid, 41);
}
