/*
 * Builds small trees by direct insertion, removes parts of them, and checks both what disappears
 * and what stays. The first tests remove below a given node or a named child; the later ones
 * delete by itemset and also compare the lines written along the way. Paths of a million nodes run
 * through both routes, where a walk recursing once per level would need a million stack frames.
 */
#include <gtest/gtest.h>

#include "tree_fixtures.h"

TEST(SubtreeRemoval, DeleteDescendentsKeepsTheNodeItself) {
    Trie trie;
    trie.addItemsetDirectly({1, 2, 3, 4});
    trie.addItemsetDirectly({1, 5});
    trie.addItemsetDirectly({1, 2, 6});
    Node* one = nodeAt(trie, {1});
    // Values a fresh node would not have, so a reset during the removal would show. The count is 3
    // because three itemsets pass through item 1.
    one->err = 0.5;
    one->lastTid = 9;
    trie.deleteDescendentNodes(one);
    EXPECT_TRUE(one->children.empty());
    EXPECT_EQ(one->count, 3.0);
    EXPECT_EQ(one->err, 0.5);
    EXPECT_EQ(one->lastTid, 9);
    trie.deleteDescendentNodes(one);  // a leaf: nothing to do
    EXPECT_EQ(describe(trie), "1(0x1.8p+1,0x1p-1,9)[]");
}

TEST(SubtreeRemoval, DeleteChildRemovesItsWholeSubtreeOnly) {
    Trie trie;
    for (auto itemset : std::vector<std::vector<int>>{{1, 2}, {1, 3, 4}, {1, 3, 5}, {1, 6}}) {
        trie.addItemsetDirectly(itemset);
    }
    Node* one = nodeAt(trie, {1});
    EXPECT_TRUE(trie.deleteChildNodeAndDescendents(one, 3));
    EXPECT_EQ(childItems(one), (std::vector<int>{2, 6}));
    EXPECT_TRUE(trie.deleteChildNodeAndDescendents(one, 2));  // a leaf
    EXPECT_EQ(childItems(one), (std::vector<int>{6}));
    // An item that is not a child returns false and leaves the siblings alone.
    EXPECT_FALSE(trie.deleteChildNodeAndDescendents(one, 42));
    EXPECT_EQ(childItems(one), (std::vector<int>{6}));

    trie.addItemsetDirectly({1, 3});  // a fresh node: nothing of the old one survives
    EXPECT_EQ(nodeAt(trie, {1, 3})->count, 1.0);
    EXPECT_TRUE(nodeAt(trie, {1, 3})->children.empty());
}

TEST(SubtreeRemoval, HandlesAMillionNodePath) {
    Trie trie;
    std::vector<int> path(1000000);
    for (int i = 0; i < 1000000; ++i) path[i] = i + 1;
    trie.addItemsetDirectly(path);
    // Removes 999,999 nodes in one call; only item 1 is left.
    EXPECT_TRUE(trie.deleteChildNodeAndDescendents(nodeAt(trie, {1}), 2));
    EXPECT_EQ(describe(trie), "1(0x1p+0,0x0p+0,0)[]");
}

// Each row writes one r1 per argument item matched down the path, then one r2 if anything matched.
// Holding {1, 2, 3}, the argument {1, 3} matches just 1, hence r1, r2. A node that still has
// children stays, and the result is true in exactly the rows where {1} itself is gone.
TEST(ItemsetDeletion, FollowsTheDocumentedTable) {
    using Sets = std::vector<std::vector<int>>;
    struct Case {
        Sets held;
        std::vector<int> argument;
        std::vector<std::string> lines;
        Sets gone;  // itemsets that must no longer be present
        Sets kept;  // itemsets that must still be present
        bool result;
    };
    const std::vector<std::string> r1r2{"r1", "r2"}, r1r1r2{"r1", "r1", "r2"}, none{};
    const Case cases[] = {
        {{{1, 2}}, {1, 2}, r1r1r2, {{1}}, {}, true},
        {{{1, 2}, {1, 3}}, {2, 1}, r1r1r2, {{1, 2}}, {{1, 3}}, false},
        {{{1, 2}}, {1}, r1r2, {}, {{1, 2}}, false},
        {{{1}}, {1}, r1r2, {{1}}, {}, true},
        {{{1}}, {1, 2}, r1r2, {{1}}, {}, true},
        {{{1}, {1, 3}}, {1, 2}, r1r2, {}, {{1, 3}}, false},
        {{{1, 2, 3}}, {1, 3}, r1r2, {}, {{1, 2, 3}}, false},
        {{{1, 2, 3}}, {1, 2, 3, 4}, {"r1", "r1", "r1", "r2"}, {{1}}, {}, true},
        {{{1}}, {7}, none, {}, {{1}}, false},
        {{{1}}, {}, none, {}, {{1}}, false},
        {{{1, 1}}, {1, 1}, r1r1r2, {{1}}, {}, true},
    };
    for (const Case& c : cases) {
        CapturedTrie t;
        for (const auto& itemset : c.held) t.trie.addItemsetDirectly(itemset);
        std::vector<int> argument = c.argument;
        EXPECT_EQ(t.trie.deleteItemset(argument), c.result);
        // The second row passes {2, 1} and still finds the path 1, 2; the caller's vector must
        // keep its order.
        EXPECT_EQ(argument, c.argument);
        EXPECT_EQ(t.lines(), c.lines);
        for (const auto& itemset : c.gone) EXPECT_FALSE(t.trie.searchItemset(itemset));
        for (const auto& itemset : c.kept) EXPECT_TRUE(t.trie.searchItemset(itemset));
    }
}

TEST(ItemsetDeletion, RemovesAMillionNodeChain) {
    CapturedTrie t;
    std::vector<int> path(1000000);
    for (int i = 0; i < 1000000; ++i) path[i] = i;
    t.trie.addItemsetDirectly(path);
    // A second first-level item, to show that only the chain goes.
    t.trie.addItemsetDirectly({-5});
    EXPECT_TRUE(t.trie.deleteItemset(path));
    EXPECT_EQ(childItems(t.trie.root), (std::vector<int>{-5}));
    const auto lines = t.lines();
    // A million r1 lines and the closing r2. Asserted, because the next checks index into the
    // lines.
    ASSERT_EQ(lines.size(), 1000001u);
    EXPECT_EQ(lines[999999], "r1");
    EXPECT_EQ(lines.back(), "r2");
}
