// The reference engine: the documented tree with its own transaction ids and
// total, and refusals that undo a transaction whole.
#include <gtest/gtest.h>

#include <random>

#include "engine.h"
#include "engine_reference.h"
#include "tree_fixtures.h"

namespace {

// Draws each item by itself, so a transaction lists its items in ascending order without
// duplicates and can come out empty (about 1 in 80). Equal seeds give equal streams.
std::vector<std::vector<int>> randomStream(unsigned seed, int n) {
    std::mt19937 rng(seed);
    std::vector<std::vector<int>> stream;
    for (int t = 0; t < n; ++t) {
        std::vector<int> tx;
        for (int item = 0; item < 14; ++item) {
            if (rng() % 100 < (item < 4 ? 50u : 15u)) tx.push_back(item);
        }
        stream.push_back(tx);
    }
    return stream;
}

FeedResult feedOne(ReferenceEngine& engine, const std::vector<int>& tx) {
    // One transaction spans offsets[0] to offsets[1]; an empty one gives {0, 0}. Both arrays are
    // only borrowed, and offsets ends with this call.
    const std::int64_t offsets[] = {0, static_cast<std::int64_t>(tx.size())};
    return engine.feed({tx.data(), offsets, 1});
}

EngineParams smallParams() {
    EngineParams p;
    p.minsup = 0.1;
    p.insSup = 0.08;
    p.pruningSup = 0.07;
    p.upperSup = 0.08;
    p.decay = 0.99;
    return p;
}

}  // namespace

TEST(ReferenceEngine, HoldsTheTreeThatTheBareTreeBuildsFromTheSameStream) {
    const EngineParams p = smallParams();
    ReferenceEngine engine(p);
    Trie bare;
    bare.updateParams(p.decay, p.minsup, p.insSup, p.pruningSup);
    double total = 0.0;
    int tid = 0;
    for (const auto& tx : randomStream(3, 400)) {
        feedOne(engine, tx);
        // Empty transactions advance neither the id nor the total here, so the engine has to pass
        // over them too. Otherwise the total runs 1, 1.99, 2.9701.
        if (!tx.empty()) {
            total = p.decay * total + 1.0;
            bare.processTransaction(tx, ++tid, p.decay, p.upperSup, total);
        }
        ASSERT_EQ(describe(engine.trie()), describe(bare)) << "after transaction " << tid;
    }
    EXPECT_EQ(engine.stats().transactions, tid);
    // Exact equality of doubles: the engine's total must come from the same arithmetic in the same
    // order.
    EXPECT_EQ(engine.stats().total, total);
}

TEST(ReferenceEngine, ARefusedTransactionIsUndoneWhole) {
    // Refusals at every point of a stream: each leaves exactly the tree that
    // was there, and the engine goes on as if it had never been fed.
    const auto stream = randomStream(11, 300);
    EngineParams tight = smallParams();
    ReferenceEngine probe(tight);
    for (const auto& tx : stream) feedOne(probe, tx);
    // Half the nodes the probe ends with, so that the budget binds partway through the same
    // stream.
    tight.nodeBudget = probe.stats().nodes / 2;
    ReferenceEngine engine(tight);
    int refusals = 0;
    for (const auto& tx : stream) {
        const std::string before = describe(engine.trie());
        const auto transactions = engine.stats().transactions;
        const FeedResult r = feedOne(engine, tx);
        if (r.stop == FeedResult::Stop::Refused) {
            ++refusals;
            EXPECT_EQ(describe(engine.trie()), before);
            EXPECT_EQ(engine.stats().transactions, transactions);
        }
        EXPECT_LE(engine.stats().nodes, tight.nodeBudget);
    }
    // Without a refusal the undo checks above would never run and the test would pass emptily.
    EXPECT_GT(refusals, 0);
}
