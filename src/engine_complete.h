// The complete engine: counts every held itemset that a transaction
// contains, grows an itemset only from held subsets, and keeps an interval
// [count - error, count] around every itemset's true decayed count (its
// error is a bound).  It decays per transaction or by time, merges with
// another miner of the same stream, and reading changes nothing.
#ifndef VARDECK_ENGINE_COMPLETE_H
#define VARDECK_ENGINE_COMPLETE_H

#include "engine.h"

// The resident memory a node of its tree costs, as measured by
// bench/node_bytes.R (bench/RESULTS.md); its budget and the bytes it
// reports use it.
constexpr std::size_t kCompleteBytesPerNode = 96;

class CompleteEngine final : public Engine {
public:
    explicit CompleteEngine(const EngineParams& params);
    ~CompleteEngine() override;

    EngineKind kind() const override { return EngineKind::Complete; }
    const char* name() const override { return "complete"; }
    FeedResult feed(const TransactionBatch& batch, StopCheck stop = nullptr,
                    void* context = nullptr) override;
    // Itemsets whose upper count / total reaches minSupport; with guaranteed,
    // those whose lower count does.  Reading changes nothing.
    using Engine::frequent;
    ItemsetTable frequent(const FrequentQuery& query) override { return report(query); }
    ItemsetTable frequent(double minSupport, bool guaranteed = false, std::size_t maxSize = 0) const {
        FrequentQuery query;
        query.minSupport = minSupport;
        query.guaranteed = guaranteed;
        query.maxSize = maxSize;
        return report(query);
    }
    EngineStats stats() const override;
    EngineParams params() const override { return params_; }
    // The largest bound on an itemset outside the tree (every node's
    // extensionBound bounds the itemsets it does not hold below it), or the
    // count of a held itemset below minsup: a walk of the whole tree.
    double unreportedBound() const override;

    // Both are brought to the later of their times; an itemset held by one
    // side only takes the other side's bound on it as count and error.
    // With otherIds, item i of `other` is item otherIds[i] here (its items
    // must be in [0, otherIds.size())).  Throws std::invalid_argument (and
    // changes nothing) when the two differ in kind, parameters or clock, and
    // NodeBudgetExceeded when the union does not fit the budget.
    void merge(const Engine& other, const std::vector<int>& otherIds = {}) override;
    // All of them in one pass: the union of the trees is built once (each
    // merged itemset's interval the sum of every side's, held or bounded;
    // the sides that lack it bounded together), the windows interleaved
    // once, and the union swept once, against the merged total.  Merges one
    // after another add in another order and prune at each step: their
    // intervals differ from these, and both hold the true counts.
    void mergeAll(const std::vector<MergeInput>& others) override;
    // The trees join at once (each such merge prunes against the total so
    // far), the windows wait as runs; finishMerge interleaves them and
    // sweeps the union once.
    void mergeAllLater(const std::vector<MergeInput>& others, PendingMerge& later) override;
    void finishMerge(PendingMerge& later) override;

    std::size_t bodySize() const override;
    void writeBody(EngineWriter& out) const override;
    static std::unique_ptr<Engine> load(EngineReader& in);

    struct Impl;

private:
    ItemsetTable report(const FrequentQuery& query) const;
    // mergeAll (later: null) and mergeAllLater.
    void mergeSides(const std::vector<MergeInput>& others, PendingMerge* later);
    EngineParams params_;
    std::unique_ptr<Impl> impl_;
};

#endif
