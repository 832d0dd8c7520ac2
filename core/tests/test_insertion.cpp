#include <gtest/gtest.h>

#include "tree_fixtures.h"

TEST(InsertionPhase, FirstPositionAtOnceLaterPositionsByEstimate) {
    Trie trie;
    buildEstimateTree(trie, false);
    const Itemset t{2, 4, 7};
    Node* two = nodeAt(trie, {2});
    trie.insertionPhase(t, 6, 0.5, 0.1, 20.0, 1, two);

    Node* twoFourSeven = nodeAt(trie, {2, 4, 7});
    ASSERT_NE(twoFourSeven, nullptr);
    EXPECT_EQ(twoFourSeven->count, 1.0);
    EXPECT_EQ(twoFourSeven->err, 0.0);
    EXPECT_EQ(twoFourSeven->lastTid, 6);

    EXPECT_EQ(childItems(two), (std::vector<int>{4, 7}));
    Node* twoSeven = nodeAt(trie, {2, 7});
    EXPECT_EQ(twoSeven->count, 3.0);
    EXPECT_EQ(twoSeven->err, -6.0);
    EXPECT_EQ(twoSeven->lastTid, 6);
    EXPECT_TRUE(twoSeven->children.empty());
}

TEST(InsertionPhase, EmptyTreeGetsOnlyTheSingleItems) {
    Trie trie;
    const Itemset t{2, 4, 7};
    for (int j = 0; j < 3; ++j) trie.insertionPhase(t, 1, 0.5, 0.1, 20.0, j);
    EXPECT_EQ(trie.currentTid, 1);
    EXPECT_EQ(describe(trie),
              "2(0x1p+0,0x0p+0,1)[]4(0x1p+0,0x0p+0,1)[]7(0x1p+0,0x0p+0,1)[]");
}

TEST(DelayedInsertion, ThresholdAndFallbacks) {
    struct Case {
        double insSup, decay, total;
        bool inserted;
        double wantCount;
    };
    // Candidate {4, 7} under the root from the run 1..2 of (2, 4, 7):
    // cMax = min(count{7}, count{4}) = 3.0, cMin = 9.0, cUpper(0.5) = 3.0.
    const Case cases[] = {
        {0.15, 0.5, 20.0, true, 3.0},         // exactly insSup: inserted
        {0.1500001, 0.5, 20.0, false, 0.0},   // just above: not inserted
        {0.0008, 1.0, 20.0, true, 3.0},       // NaN bound: cMax decides
        {0.0008, 0.5, 0.0, true, 1.0},        // total 0: bound 1.0, infinite support
        {0.0008, 0.5, -20.0, true, -1.0},     // bound -1.0 over -20: positive support
        {0.0008, 1.0, -20.0, false, 0.0},     // cMax 3.0 over -20: negative support
    };
    for (const Case& c : cases) {
        Trie trie;
        child(trie.root, 4, 6.0);
        child(trie.root, 7, 3.0);
        trie.insSup = c.insSup;
        Node* four = trie.root->findChild(4);
        // The run 1..2 of (2, 4, 7) without its first position is {7}, without
        // its second {4}; the candidate goes under {4}.
        const bool result = trie.delayedInsertion({2, 4, 7}, 3, c.decay, 0.1, c.total, 1, 2, four);
        EXPECT_EQ(result, c.inserted) << c.insSup << " " << c.decay << " " << c.total;
        Node* made = four->findChild(7);
        EXPECT_EQ(made != nullptr, c.inserted);
        if (made) {
            EXPECT_EQ(made->count, c.wantCount);
            EXPECT_EQ(made->err, c.wantCount - 9.0);
            EXPECT_EQ(made->lastTid, 3);
        }
    }
}

TEST(DelayedInsertion, FirstPositionReturnsFalseButCreates) {
    Trie trie;
    EXPECT_FALSE(trie.delayedInsertion({5, 5}, 2, 0.5, 0.1, 1.0, 1, 1, trie.root));
    EXPECT_EQ(describe(trie), "5(0x1p+0,0x0p+0,2)[]");
}

TEST(InsertionPhase, RepeatedItemCanGrowUnderItself) {
    Trie trie;
    trie.processTransaction({5, 5}, 1, 0.5, 0.1, 1.0);
    EXPECT_EQ(nodeAt(trie, {5, 5}), nullptr);  // {5} is new and not entered yet
    trie.processTransaction({5, 5}, 2, 0.5, 0.1, 1.5);
    EXPECT_NE(nodeAt(trie, {5, 5}), nullptr);
}
