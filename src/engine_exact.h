// The exact engine: it keeps the transactions that still weigh (a
// TransactionWindow) and mines them when asked, so that every count it
// reports is the exact decayed count up to the weight of what it dropped.
//
// With decay d and tolerance eps, a transaction is kept while its weight
// relative to the newest is at least eps; everything older weighs at most
// eps / (1 - d) in all.  A count is reported as its upper end, the retained
// weight plus the dropped weight, with the dropped weight as its error: the
// true count always lies in [count - error, count].  With decay 1 nothing
// is dropped and the counts are exact.  It decays per transaction or by
// time, merges with another miner of the same stream, and reading changes
// nothing (but the room it keeps for the next answer).
//
// With a sliding window (params.window: the last n transactions, or a span
// of time), it counts over the window only: the total is the decayed number
// of transactions in the window, and what has left it is no error (stats'
// `expired`, apart from `dropped`).
#ifndef VARDECK_ENGINE_EXACT_H
#define VARDECK_ENGINE_EXACT_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "transaction_window.h"
#include "window_miner.h"

class ExactEngine final : public Engine {
public:
    explicit ExactEngine(const EngineParams& params);

    EngineKind kind() const override { return EngineKind::Exact; }
    const char* name() const override { return "exact"; }
    FeedResult feed(const TransactionBatch& batch, StopCheck stop = nullptr,
                    void* context = nullptr) override;
    // Itemsets whose upper count / total reaches minSupport (any support:
    // minsup is only the R layer's default), with guaranteed, whose lower
    // count does, of at most maxSize items (0: any); all of them, the closed
    // or the maximal ones, mined as such, and with top only the heaviest.
    // Throws std::length_error, saying what to change, when more than
    // params().maxItemsets would be reported, and SearchInterrupted when
    // `stop` asks.  Of them, the rows query.rows chooses.
    using Engine::frequent;
    ItemsetTable frequent(const FrequentQuery& query) override;
    ItemsetTable frequent(double minSupport, bool guaranteed = false, std::size_t maxSize = 0,
                          StopCheck stop = nullptr, void* context = nullptr) const {
        FrequentQuery query;
        query.minSupport = minSupport;
        query.guaranteed = guaranteed;
        query.maxSize = maxSize;
        query.stop = stop;
        query.context = context;
        return mine(query);
    }
    EngineStats stats() const override;
    // A window of a duration as of `time` (at or after the last time fed):
    // what has left it by then leaves it, and the total.  For reading a copy
    // as of a later time; a feed after it would count a window cut short.
    void expireAt(double time);
    EngineParams params() const override { return params_; }
    const TransactionWindow& window() const { return window_; }
    Clock clock() const { return clock_; }

    // Adds the transactions that `other` (an exact engine fed another part of
    // the same stream) retains: the two windows are interleaved by time (with
    // decay 1 and no times, one follows the other), the dropped weights and
    // the totals are brought to the later time and added, so the counts stay
    // exact up to the dropped weight.  With otherIds, item i of `other` is
    // item otherIds[i] here (its items must lie in [0, otherIds.size())).
    // Throws std::invalid_argument, changing nothing, when the two differ in
    // kind, parameters or clock or cannot be interleaved.
    void merge(const Engine& other, const std::vector<int>& otherIds = {}) override;
    // All of them in one pass: the windows interleaved at once (their
    // transactions in the order merges one after another would give).
    void mergeAll(const std::vector<MergeInput>& others) override;
    // The totals and clocks join at once, the windows wait as runs, and
    // finishMerge interleaves them: the same window as mergeAll of them all.
    void mergeAllLater(const std::vector<MergeInput>& others, PendingMerge& later) override;
    void finishMerge(PendingMerge& later) override;

    std::size_t bodySize() const override;
    void writeBody(EngineWriter& out) const override;
    static std::unique_ptr<Engine> load(EngineReader& in);

private:
    bool takeClock(const TransactionBatch& batch, FeedResult& result);
    ItemsetTable mine(const FrequentQuery& query) const;
    // mergeAll (later: null) and mergeAllLater.
    void mergeSides(const std::vector<MergeInput>& others, PendingMerge* later);

    EngineParams params_;
    TransactionWindow window_;
    Clock clock_ = Clock::Unset;
    double logDecay_;
    std::int64_t tid_ = 0;   // non-empty transactions fed
    double total_ = 0.0;     // their decayed number
    double lastTime_ = 0.0;  // with Clock::Time
    std::vector<int> tx_;    // scratch
    // The search's tables, and the size of the last answer: room for the next.
    mutable WindowMiner miner_;
    mutable std::size_t lastFound_ = 0, lastItems_ = 0;
};

#endif
