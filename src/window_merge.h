// Windows of recent transactions put together: the union of windows over
// disjoint parts of one stream, interleaved in time order, from the windows
// themselves or from runs copied out of them earlier.
//
// A merge of inputs that come one at a time (saved miners read in turn,
// each let go before the next is read) cannot interleave their transactions
// until the last has come.  Each input's transactions are copied out as a
// WindowRun (compact: times and items, no occurrence lists or slots) and
// the input is let go; once all have come, the runs are interleaved into
// the merged window, each run freed block by block as it is read, so that
// memory holds the merged window and what is left of the runs, not both
// whole.
#ifndef VARDECK_WINDOW_MERGE_H
#define VARDECK_WINDOW_MERGE_H

#include <cstdint>
#include <vector>

#include "transaction_window.h"

// A window's transactions as the merged window takes them, oldest first:
// its marks (the transactions it dropped that a sliding window still
// counts: a time and whether the byte budget forced them out), then its
// retained transactions (a time and the items, renamed into the merged
// miner's items and sorted when a renaming is given, otherwise in the order
// fed).  Read once, from the oldest; what is read is freed.
class WindowRun {
public:
    // Copies `window`'s transactions, its items renamed by `rename` (null
    // or empty: kept; throws std::invalid_argument when an item has no new
    // id), and the figures a merge brings forward; `lastTime` is the time of
    // the miner's newest transaction (what its figures are as of).
    WindowRun(const TransactionWindow& window, const std::vector<int>* rename, double lastTime);

    bool done() const { return lengths_.empty() && marksLeft_ == 0; }
    double time() const { return timed_ ? times_[times_.head()] : 0.0; }
    bool atMark() const { return marksLeft_ > 0; }
    bool forcedMark() const { return forced_[forced_.head()] != 0; }
    // The next transaction's items into `out` (a mark: none), then moves on.
    void take(std::vector<int>& out);

    double lastTime() const { return lastTime_; }
    // What the window had let go, as of lastTime().
    double expired() const { return expired_; }
    std::uint64_t expiredCount() const { return expiredCount_; }
    double dropped() const { return dropped_; }
    double forced() const { return forcedWeight_; }
    std::uint64_t forcedDrops() const { return forcedDrops_; }

private:
    bool timed_;
    std::size_t marksLeft_ = 0;
    BlockFifo<std::uint8_t, 14> items_;   // items as variable-length numbers
    BlockFifo<std::uint32_t, 10> lengths_;  // items per retained transaction
    BlockFifo<double, 10> times_;         // marks' then transactions' (timed only)
    BlockFifo<std::uint8_t, 10> forced_;  // per mark
    double lastTime_;
    double expired_, dropped_, forcedWeight_;
    std::uint64_t expiredCount_, forcedDrops_;
};

// The union of windows over disjoint parts of one stream, as of `mergeTime`
// (timed): transactions in time order, part p's after those of the parts
// before it on ties (without times, after all of theirs), with its items
// renamed by its `rename` (null or empty: kept) and what it dropped brought
// forward by its factor; `like` gives the tolerance, the byte budget and
// the sliding window.  Work in proportion to what the parts hold, times the
// log of their number.  Throws std::invalid_argument when an item of a
// part has no new id.
struct WindowPart {
    const TransactionWindow* window;
    double factor;
    const std::vector<int>* rename;
};
TransactionWindow mergeWindows(const std::vector<WindowPart>& parts, const TransactionWindow& like,
                               double logDecay, bool timed, double mergeTime);

// The inputs of a merge of many that come one at a time: the runs of those
// merged so far (the merging engine's own window first), kept until the
// last has come (see Engine::mergeAllLater).
class PendingMerge {
public:
    // The runs a merge of more inputs starts from: the merging engine's own
    // window (`own`, as of `ownLastTime`) on the first such merge, else
    // none.  The engine adds its inputs' runs, then keeps them all.
    std::vector<WindowRun> fresh(const TransactionWindow& own, double ownLastTime) const;
    // Keeps `runs` (emptied); on the first merge `own` is emptied too, its
    // transactions being in the first run.  Throws before anything changes.
    void keep(std::vector<WindowRun>& runs, TransactionWindow& own);
    bool started() const { return started_; }
    std::size_t waiting() const { return runs_.size(); }
    // The union of every run, read (and so emptied) as they are merged,
    // each run's figures brought forward from its lastTime() to `mergeTime`
    // (timed); `like` gives the tolerance, the byte budget and the sliding
    // window (see mergeWindows).  Nothing waits any more afterwards.
    TransactionWindow interleave(const TransactionWindow& like, double logDecay, bool timed, double mergeTime);

private:
    bool started_ = false;
    std::vector<WindowRun> runs_;
};

#endif
