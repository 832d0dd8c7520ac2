// The inside of the complete-counting engine, shared by its rules and its
// saved body (engine_complete.cpp) and its merging (engine_merge.cpp).
#ifndef VARDECK_ENGINE_COMPLETE_TREE_H
#define VARDECK_ENGINE_COMPLETE_TREE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine_complete.h"
#include "transaction_window.h"
#include "trie_free.h"


// A node of the complete engine's tree.  It has the fields of the
// documented tree's Node and one more, but it is not a Node: its children
// are CountedNodes, so that no code can reach one through a CountedNode* (and free
// it as one, with the wrong size and destructor).  The tree's walks, codecs
// and freeing are templates over the node type.
struct CountedNode {
    int item;
    int lastTid;
    double count;
    double err;
    BasicChildList<CountedNode> children;  // owned; insertion order
    // As of lastTid: a bound on the decayed count of every itemset made of
    // this node's itemset and one larger item that the tree does not hold.
    double extensionBound;

    // Throws NodeLimitExceeded when the process already holds nodeLimit() nodes.
    CountedNode(int item, double count, double err, int lastTid, double bound)
        : item(item), lastTid(lastTid), count(count), err(err), extensionBound(bound) {
        countNewNode();
    }
    ~CountedNode() { countFreedNode(); }
    CountedNode(const CountedNode&) = delete;
    CountedNode& operator=(const CountedNode&) = delete;
    static void* operator new(std::size_t bytes) { return allocateBlock(bytes); }
    static void operator delete(void* node, std::size_t bytes) noexcept { freeBlock(node, bytes); }

    CountedNode* findChild(int wanted) const {
        VARDECK_COUNT(childLookups);
        return children.find(wanted);
    }
    // Appends a child made by the caller; on failure to allocate it throws
    // and the caller still owns the child.
    void appendChildNode(CountedNode* child) { children.push_back(child); }
    template <class Doomed>
    void detachChildrenIf(Doomed doomed, std::vector<CountedNode*>& detached) {
        children.detachIf(doomed, detached);
    }
};

// Owns a node made but not yet linked into the tree.
struct CountedNodeDelete {
    void operator()(CountedNode* node) const noexcept { delete node; }
};
using CountedNodePtr = std::unique_ptr<CountedNode, CountedNodeDelete>;


// Work units (node visits, child lookups) between two calls of the host's
// stop check inside a transaction.
inline constexpr std::size_t kWorkBetweenChecks = std::size_t{1} << 16;


struct CompleteEngine::Impl {
    const EngineParams& params;  // the engine's own

    CountedNode* root;
    int tid = 0;
    double total = 0.0;
    // What the decay counts: transactions, or (once a feed brings times) the
    // time elapsed, in the caller's unit; fixed by the first feed.
    Clock clock = Clock::Unset;
    double logDecay = 0.0;     // log(decay), for decay over elapsed time
    // Times of the transactions timesBase, timesBase + 1, ..., tid.  Every
    // node was brought forward at timesBase (a sweep brings every node
    // forward), so no node is behind the first of them.
    int timesBase = 0;
    std::vector<double> times;
    std::size_t nodes = 0;  // below the root
    // The recent transactions (the newest is transaction tid): a new item
    // enters with its weight there, and the itemsets that reach minsup are
    // counted over them (by sweeps, and by reads for themselves), so that
    // what is reported carries at most their dropped weight as its error.
    TransactionWindow window;
    std::size_t workSinceSweep = 0;
    std::size_t workSinceCheck = 0;

    // One held subset of the transaction, reached by the walk; `parent` is
    // the visit of its prefix.  The values are those after the transaction.
    struct Visit {
        CountedNode* node;
        int parent;
        int depth;
        int pos;            // position in the transaction of the node's item
        double factor;      // decay from the node's lastTid to now
        double upper;       // count after this transaction
        double lower;       // count - err after this transaction
        double bound;       // extensionBound decayed to now
        double minItemUpper;  // least upper count of the node's single items
        int childBegin;     // the visits of its children: [childBegin, childEnd)
        int childEnd;
    };
    struct NewNode {
        int visit;  // of the prefix
        int pos;    // of the new item
        double upper;
        double lower;
    };

    // The position of each item of the transaction, by open addressing.
    struct PositionIndex {
        std::vector<std::pair<int, int>> slots;  // item, position; position -1: empty
        std::size_t mask = 0;
        void build(const Itemset& t) {
            std::size_t size = 16;
            while (size < 2 * t.size()) size *= 2;
            slots.assign(size, {0, -1});
            mask = size - 1;
            for (std::size_t q = 0; q < t.size(); ++q) {
                std::size_t s = hash(t[q]);
                while (slots[s].second >= 0) s = (s + 1) & mask;
                slots[s] = {t[q], static_cast<int>(q)};
            }
        }
        int of(int item) const {
            for (std::size_t s = hash(item);; s = (s + 1) & mask) {
                if (slots[s].second < 0) return -1;
                if (slots[s].first == item) return slots[s].second;
            }
        }
        std::size_t hash(int item) const {
            return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(item)) *
                                             0x9E3779B97F4A7C15ull) >> 32) & mask;
        }
    };

    // Scratch, kept between transactions to spare allocations.
    PositionIndex positions;
    Itemset tx;
    std::vector<Visit> visits;
    std::vector<NewNode> admitted;
    std::vector<double> pendingBound;   // per visit: raise of extensionBound
    std::vector<double> itemUpper;      // per position: upper count of {T[q]} after T
    std::vector<double> itemLower;
    std::vector<char> itemHeld;
    std::vector<int> prefixPositions;
    std::vector<char> dead;
    std::vector<std::size_t> prunedVisits;

    // decay^k for the small k that most nodes are behind by.
    std::vector<double> powers;

    explicit Impl(const EngineParams& p)
        : params(p),
          root(new CountedNode(-1, 0.0, 0.0, 0, 0.0)),
          logDecay(std::log(p.decay)),
          window(p.tolerance, p.byteBudget) {
        powers.resize(1024);
        for (std::size_t k = 0; k < powers.size(); ++k) {
            powers[k] = decayPower(params.decay, static_cast<std::int64_t>(k));
        }
    }
    ~Impl() { freeSubtree(root); }

    double timeOf(int t) const { return times[static_cast<std::size_t>(t - timesBase)]; }
    // The time of the newest transaction (0 without times or transactions).
    double lastTime() const { return clock == Clock::Time && tid > 0 ? timeOf(tid) : 0.0; }
    double factorOf(const CountedNode* node, int now) const {
        if (clock == Clock::Time) return factorBetween(node->lastTid, now);
        const std::int64_t k = std::int64_t{now} - node->lastTid;
        if (k >= 0 && k < static_cast<std::int64_t>(powers.size())) {
            return powers[static_cast<std::size_t>(k)];
        }
        return decayPower(params.decay, k);
    }

    // Decay from transaction `from` to transaction `to`, by elapsed time.
    double factorBetween(int from, int to) const {
        const double elapsed = timeOf(to) - timeOf(from);
        return elapsed == 0.0 || logDecay == 0.0 ? 1.0 : std::exp(logDecay * elapsed);
    }
    // Decay of the total from the last transaction to the next one, `now`.
    double stepFactor(int now) const {
        return clock == Clock::Time ? factorBetween(now - 1, now) : params.decay;
    }
    // Its logarithm, as the window takes it.
    double logStep(int now) const {
        if (clock != Clock::Time) return logDecay;
        const double elapsed = timeOf(now) - timeOf(now - 1);
        return elapsed == 0.0 || logDecay == 0.0 ? 0.0 : logDecay * elapsed;
    }

    bool takeClock(const TransactionBatch& batch, FeedResult& result);
    enum class Outcome { Fed, Stopped, Refused };
    // One transaction, tx, in its phases (engine_complete.cpp).
    Outcome process(StopCheck stop, void* context, std::size_t fed, std::string& reason);
    struct Step {
        int now;              // the transaction's id
        double totalNow;      // the total after it
        double insertAt;      // insSup * totalNow
        double rootFactor;    // decay of the root to now
        double rootBound;     // the root's bound on items not held, decayed to now
        double stepFactor;    // decay from the last transaction to now
        double dropped;       // the window's dropped weight, decayed to now
        std::size_t work = 0;  // not yet counted towards the next stop check
        StopCheck stop;
        void* context;
        std::size_t fed;
    };
    struct Estimate {
        bool enters;
        double upper;
        double lower;
    };
    bool walkHeldSubsets(Step& step);
    bool findCandidates(Step& step);
    void collectPrefixPositions(std::size_t visit);
    // The count of a new item after the transaction lies in [lower, upper]
    // by the window.
    struct WindowCount {
        double upper;
        double lower;
    };
    WindowCount itemCount(const Step& step, std::size_t q) const;
    // Relative slack on counts taken over the window, for their rounding.
    static constexpr double kCountSlack = 1e-12;
    // None where the window's weights are whole (decay 1): its counts are
    // then exact, and so are the counts taken from them.
    double countSlack() const { return window.wholeWeights() ? 0.0 : kCountSlack; }
    // Counts the frequent itemsets that entered with an estimate over the
    // window and narrows their intervals (engine_complete.cpp).
    void narrowFrequent();
    Estimate estimateCandidate(Step& step, std::size_t visit, std::size_t sibling, double upper);
    void turnDown(std::size_t visit, double upper) {
        pendingBound[visit] = std::max(pendingBound[visit], upper);
    }
    void applyCounts(const Step& step);
    void markPruned(const Step& step);
    void linkNewNodes(std::vector<CountedNodePtr>& made);
    void unlinkPruned();
    bool checkStop(StopCheck stop, void* context, std::size_t fed, std::size_t work) {
        workSinceCheck += work;
        if (!stop || workSinceCheck < kWorkBetweenChecks) return false;
        workSinceCheck = 0;
        return stop(context, fed);
    }
    void sweep();
    // A tree read back against the window read with it (engine_complete.cpp);
    // throws FormatError.
    void checkItemsAgainstWindow() const;

    // A dense stream, for this engine: in a window of transactions, the held
    // subsets counted and the itemsets made are far more than the items fed
    // (every frequent itemset of a transaction is counted in it, and dense
    // data holds millions).  Found once, from the eighth transaction on.  At
    // 50 a sparse stream stays clear even at low supports (retail.dat and
    // T10I4D100K.dat at minsup 0.001: at most 15 and 19 per item in any
    // window) while survey data, which a batch miner reads 15 to 35 times
    // faster, is found (arules' Adult at 0.1: 107, Income at 0.1: 309).
    static constexpr double kDenseWorkPerItem = 50.0;
    static constexpr std::uint32_t kDenseWindow = 1024;
    std::uint64_t windowWork = 0, windowItems = 0;
    std::uint32_t windowTransactions = 0;
    double denseRatio = 0.0;  // work per item when found; 0 before
    void noteDensity(std::size_t work, std::size_t items) {
        windowWork += work;
        windowItems += items;
        ++windowTransactions;
        if (denseRatio == 0.0 && windowTransactions >= 8 &&
            static_cast<double>(windowWork) > kDenseWorkPerItem * static_cast<double>(windowItems)) {
            denseRatio = static_cast<double>(windowWork) / static_cast<double>(windowItems);
        }
        if (windowTransactions == kDenseWindow) windowWork = windowItems = windowTransactions = 0;
    }
};

#endif
