#include <gtest/gtest.h>

#include <algorithm>

#include "tree_fixtures.h"

namespace {

// Sets the node limit for one test and puts the default back afterwards.
struct ScopedNodeLimit {
    explicit ScopedNodeLimit(std::size_t limit) { setNodeLimit(limit); }
    ~ScopedNodeLimit() { setNodeLimit(0); }
};

}  // namespace

TEST(NodeLimit, CountsNodesOfAllTreesAsTheyComeAndGo) {
    const std::size_t before = liveNodeCount();
    {
        Trie first, second;
        first.addItemsetDirectly({1, 2, 3});
        second.addItemsetDirectly({4, 5});
        EXPECT_EQ(liveNodeCount(), before + 2 + 5);  // two roots and five nodes
        first.deleteItemset({1, 2, 3});
        EXPECT_EQ(liveNodeCount(), before + 2 + 2);
    }
    EXPECT_EQ(liveNodeCount(), before);
    EXPECT_GT(nodeLimit(), std::size_t{1} << 20);  // any machine holds a million
}

TEST(NodeLimit, RefusedNodeLeavesTheTreeWholeAndUsable) {
    Trie trie;
    trie.addItemsetDirectly({1, 2});
    const std::string before = describe(trie);
    {
        ScopedNodeLimit limit(liveNodeCount() + 3);
        try {
            trie.addItemsetDirectly({1, 2, 3, 4, 5, 6});
            FAIL() << "the limit was not enforced";
        } catch (const NodeLimitExceeded& e) {
            EXPECT_NE(std::string(e.what()).find("higher minimum support"), std::string::npos);
        }
        // What was linked stays: the counts raised and the three new nodes.
        EXPECT_TRUE(trie.searchItemset({1, 2, 3, 4, 5}));
        EXPECT_FALSE(trie.searchItemset({1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(nodeAt(trie, {1, 2, 3, 4, 5})->count, 1.0);
        EXPECT_THROW(trie.processTransaction({7, 8}, 1, 0.5, 0.1, 1.0), NodeLimitExceeded);
        EXPECT_TRUE(trie.searchItemset({1, 2}));  // nothing already there was lost
    }
    trie.processTransaction({1, 2, 3, 4, 5, 6}, 2, 0.5, 0.1, 2.0);
    EXPECT_TRUE(trie.searchItemset({1, 2, 3, 4, 5, 6}));
    EXPECT_NE(describe(trie), before);
}

TEST(NodeLimit, StreamStoppedAtTheLimitKeepsItsInvariants) {
    // A tree grown up to the limit in the middle of a transaction must still
    // hold distinct, ordered children along every path.
    Trie trie;
    ScopedNodeLimit limit(liveNodeCount() + 40);
    int tid = 0;
    double total = 0.0;
    bool refused = false;
    for (int round = 0; round < 50 && !refused; ++round) {
        total = 0.9 * total + 1.0;
        try {
            trie.processTransaction({1, 2, 3, 4, 5, 6, 7}, ++tid, 0.9, 0.01, total);
        } catch (const NodeLimitExceeded&) {
            refused = true;
        }
    }
    ASSERT_TRUE(refused);
    std::vector<const Node*> pending{trie.root};
    std::size_t nodes = 0;
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        ++nodes;
        std::vector<int> items = childItems(node);
        std::vector<int> unique = items;
        std::sort(unique.begin(), unique.end());
        EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end());
        for (const Node* c : node->children) {
            if (node != trie.root) {
                EXPECT_GE(c->item, node->item);
            }
            pending.push_back(c);
        }
    }
    EXPECT_EQ(nodes, 41u);  // the root and the 40 nodes the limit let in
}

TEST(NodeLimit, PrunedSubtreesMakeRoomBeforeTheInsertionPhase) {
    // The update phase prunes {1, 2} with {1, 2, 3} and {1, 2, 3, 4}; the
    // insertion phase then adds {1, 2} (count 1) and {2}.  With the limit one
    // below the nodes held at the start, that only fits if the pruned nodes
    // are gone before the first new one is made.
    Trie trie;
    Node* one = child(trie.root, 1, 5.0, 0.0, 1);
    Node* weak = child(one, 2, 0.1, 0.0, 1);
    child(child(weak, 3, 0.1, 0.0, 1), 4, 0.1, 0.0, 1);
    const std::size_t held = liveNodeCount();
    ScopedNodeLimit limit(held - 1);
    EXPECT_NO_THROW(trie.processTransaction({1, 2}, 1, 0.5, 0.0008, 10000.0));
    EXPECT_EQ(liveNodeCount(), held - 3 + 2);
    EXPECT_EQ(nodeAt(trie, {1, 2})->count, 1.0);
    EXPECT_FALSE(trie.searchItemset({1, 2, 3}));
    EXPECT_TRUE(trie.searchItemset({2}));
}
