// The tree's stop hook, used as RTrie$updateAllSets uses it: a transaction
// stopped at any look, then undone, leaves the tree bit for bit as before it,
// and the tree goes on as if the transaction had never begun.
#include <gtest/gtest.h>

#include "tree_fixtures.h"

namespace {

struct Countdown {
    std::size_t fireAt = 0;  // 0: never
    std::size_t looks = 0;
};
bool countdown(void* context) {
    auto* c = static_cast<Countdown*>(context);
    ++c->looks;
    return c->fireAt != 0 && c->looks >= c->fireAt;
}

// A tree of many pairs and triples over 20 items, built by the stream.
void grow(Trie& trie) {
    trie.updateParams(0.99, 0.1, 0.08, 0.07);
    double total = 0.0;
    for (int t = 1; t <= 40; ++t) {
        Itemset tx;
        for (int i = 0; i < 20; ++i) {
            if ((i * 7 + t * 3) % 5 < 3) tx.push_back(i);
        }
        total = 0.99 * total + 1.0;
        trie.processTransaction(tx, t, 0.99, 0.08, total);
    }
}

// Processes the transaction of items 0..19 as RTrie does: with an undo log,
// undone when stopped.  True when it was stopped.
bool process(Trie& trie, Countdown& c) {
    Itemset all;
    for (int i = 0; i < 20; ++i) all.push_back(i);
    Trie::UndoLog log;
    trie.setUndoLog(&log);
    trie.setStopHook(countdown, &c);
    bool stopped = false;
    try {
        trie.processTransaction(all, 41, 0.99, 0.08, 30.0);
        trie.commitTransaction();
    } catch (const TransactionStopped&) {
        trie.undoTransaction();
        stopped = true;
    }
    trie.setStopHook(nullptr, nullptr);
    trie.setUndoLog(nullptr);
    return stopped;
}

}  // namespace

TEST(StopHook, AStoppedTransactionIsUndoneWholeAtEveryLook) {
    Trie counting;
    grow(counting);
    Countdown never;
    ASSERT_FALSE(process(counting, never));
    ASSERT_GE(never.looks, 3u) << "the tree looks for a stop only between transactions";
    const std::string after = describe(counting);

    const std::size_t step = never.looks / 25 + 1;  // at most 25 of them, spread over the transaction
    for (std::size_t at = 1; at <= never.looks; at += step) {
        Trie trie;
        grow(trie);
        const std::string before = describe(trie);
        const int tidBefore = trie.currentTid;
        Countdown c;
        c.fireAt = at;
        ASSERT_TRUE(process(trie, c)) << "look " << at;
        EXPECT_EQ(describe(trie), before) << "stopped at look " << at;
        EXPECT_EQ(trie.currentTid, tidBefore);
        Countdown again;
        ASSERT_FALSE(process(trie, again));
        EXPECT_EQ(describe(trie), after) << "after a stop at look " << at;
    }
}
