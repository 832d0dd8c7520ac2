// Mining the retained transactions of a TransactionWindow exactly, with their
// weights: every itemset whose retained weight reaches a threshold.
//
// Vertical mining (an equivalence-class search): the frequent items with
// their occurrence lists, the pairs counted by one scan of the transactions
// (or, with too many items for a table of pairs, item by item over each
// item's transactions), then, below each prefix, either the lists of the transactions that hold an
// itemset (sparse data) or its difference set, the transactions of its
// prefix that lack it (dense data), chosen class by class by which is
// smaller.  A weight is the sum of the weights of a list, or the prefix's
// weight less that of a difference set.  An item that every transaction of a
// prefix holds leaves the prefix's class: each itemset found below the
// prefix is reported with every subset of such items too, at the same
// weight, without a set of its own (dense data is full of them).  The
// search keeps its own stack: an itemset as long as a transaction cannot
// exhaust the C stack.  Limits on the number of itemsets and on their items
// in all are checked as itemsets are found, before they fill memory.
#ifndef VARDECK_WINDOW_MINER_H
#define VARDECK_WINDOW_MINER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine.h"
#include "transaction_window.h"

struct WindowMiningRequest {
    double minWeight = 0.0;        // retained weight to reach (itemsets of weight 0 never count)
    std::size_t maxSize = 0;       // largest itemset reported; 0: any
    Target target = Target::Frequent;  // all the itemsets reaching minWeight, the closed or the maximal ones
    // Only the `top` heaviest (of minSize items or more), with their ties;
    // 0: all.  The threshold rises to the top-th weight found so far.
    std::size_t top = 0;
    std::size_t minSize = 0;
    std::size_t maxItemsets = 0;   // most itemsets reported; 0: no limit
    std::size_t maxItems = 0;      // most items in all the itemsets reported; 0: no limit
    std::size_t expected = 0;      // itemsets expected (room is made for them)
    std::size_t expectedItems = 0; // and their items in all
    StopCheck stop = nullptr;      // asked now and then; true stops the search
    void* context = nullptr;
};

// More itemsets reach the threshold than maxItemsets allows, or they would
// hold more than maxItems items in all (`found` is then 0).
struct OutputLimitExceeded : std::length_error {
    OutputLimitExceeded(const std::string& what, std::size_t found)
        : std::length_error(what), found(found) {}
    std::size_t found;  // itemsets found when the search stopped
};
// The stop check asked the search to end.
struct SearchInterrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Itemsets (items ascending) with their retained weights in `counts` and
// errors 0.  Throws OutputLimitExceeded or SearchInterrupted.
ItemsetTable mineWindow(const TransactionWindow& window, const WindowMiningRequest& request);

// The closed or maximal itemsets (request.target), mined directly; what
// WindowMiner::mine calls for those targets (window_closed_miner.cpp).
ItemsetTable mineClosedWindow(const TransactionWindow& window, const WindowMiningRequest& request);

// The threshold a search uses: minWeight, but never so low that an itemset
// no transaction of weight holds would count (half the lightest weight, or
// a rounding residue of the total).
double miningFloor(const std::vector<double>& weights, double minWeight);
// Leaves in the table the rows whose count reaches `least`, in order.
void keepRowsReaching(ItemsetTable& table, double least);

// A row of items[begin, end) standing for transactions of `weight` in all.
struct WeightedRow {
    std::size_t begin, end;
    double weight;
};
// The retained transactions of positive weight as rows of the ranks of
// their items ranked (rank r: the item of slotOfRank[r]), ascending, into
// items and rows (appended); returns the weight of those that hold no
// ranked item, which get no row.  Written rank by rank from each item's
// occurrences: no row is sorted.
double rowsOfRanks(const TransactionWindow& window, const std::vector<std::uint32_t>& slotOfRank,
                   const std::vector<double>& weights, std::vector<int>& items, std::vector<WeightedRow>& rows,
                   std::size_t& emptyRows);

// Database reduction: merges the identical rows of rows[from, end) (items
// in the same order), adding their weights; the first of each stays, in
// the order they came in.  Keeps its tables from one call to the next.
class RowMerger {
public:
    void merge(const std::vector<int>& items, std::vector<WeightedRow>& rows, std::size_t from);

private:
    static constexpr std::size_t kEmpty = ~std::size_t{0};
    std::vector<std::size_t> slots_;     // per slot, the kept row there, or kEmpty
    std::vector<std::uint64_t> hashes_;  // per kept row, its hash
    std::vector<WeightedRow> merged_;
};

// The same, keeping its working tables from one query to the next (one
// query at a time).
class WindowMiner {
public:
    WindowMiner();
    ~WindowMiner();
    WindowMiner(WindowMiner&&) noexcept;
    WindowMiner& operator=(WindowMiner&&) noexcept;
    ItemsetTable mine(const TransactionWindow& window, const WindowMiningRequest& request);

private:
    struct Scratch;
    std::unique_ptr<Scratch> scratch_;
};

#endif
