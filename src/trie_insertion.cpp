// The insertion phase of a transaction: add the itemsets the transaction
// contains and the tree lacks, at once or when their estimated count is high
// enough.
#include "trie.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__GNUC__) || defined(__clang__)
#define VARDECK_ALWAYS_INLINE __attribute__((always_inline))
#else
#define VARDECK_ALWAYS_INLINE
#endif

bool Trie::insertionPhase(const Itemset& transaction, int tid, double decay,
                          double upperSupport, double total, int pos) {
    currentTid = tid;
    insertionPhase(transaction, tid, decay, upperSupport, total, pos, root);
    return true;
}

namespace {

// The positions in the transaction of a visited node's itemset, as far as
// the memo needs them: the first, the last, and how many positions between
// them the itemset leaves out (counted up to 3).  The root's is empty.
struct ItemsetSpan {
    int first = -1;
    int last = -1;
    int gaps = 0;

    ItemsetSpan extendedBy(int k) const {
        if (first < 0) return ItemsetSpan{k, k, 0};
        return ItemsetSpan{first, k, std::min(3, gaps + (k - last - 1))};
    }
};

}  // namespace

// The estimates of a candidate depend only on the run start..k of the
// transaction and on the tree, not on the node that lacks the child: every
// visited node whose scan starts at `start` and misses transaction[k] gets
// the same upper and lower estimates, and so does the same node visited again
// by a later start.  During the insertion phase the tree only gains nodes and
// no count changes.  The estimates read the counts of the run's subsets that
// leave out one or two positions, each the count of the node a walk from the
// root reaches at the end of the subset, or 0 when the walk breaks off.  Such
// a count changes only when the node at the end of its walk goes in (a new
// node is a leaf, so a walk that passes it still breaks off right after it):
// only the runs that hold the new itemset and one or two positions more are
// forgotten when a node goes in.  Position sets stand for itemsets only when
// no item repeats, so a transaction with a repeated item (or a long one,
// whose table of runs would be large) goes without.
struct Trie::EstimateMemo {
    static constexpr int kLongestRemembered = 256;
    struct Entry {
        double upper;
        double lower;
        bool goesIn;
    };
    std::vector<Entry> entries;         // entries[start * length + k]
    std::vector<std::uint32_t> stamps;  // an entry holds while its stamp equals `stamp`
    // The same knowledge as bits, for the scan to pass over quickly: bit k
    // of row `start` is set while the run start..k is known to stay out.
    // Words per row: kWords.
    static constexpr int kWords = (kLongestRemembered + 63) / 64;
    std::vector<std::uint64_t> rejected;
    int length = 0;
    std::uint32_t stamp = 0;
    bool enabled = false;
    // The root's child for each position, or null: the root is looked up
    // from every start and by most estimate walks, and it only changes when
    // the phase adds a child to it.
    std::vector<Node*> rootChildren;

    // Later starts of the phase visit the first-level node of each position
    // again, each time with the same start, and most of such a visit repeats
    // the last one.  Below that node nothing changes between its visits but
    // what its own visits add, and the estimates it reads are those of runs
    // beginning after its position, which nodes added below it do not touch.
    // So when every candidate that its visits turned down would still be
    // turned down, a new visit finds and decides everything its last one
    // did, and adds nothing there: what it adds comes from the nodes that the
    // last visit created at the first position of a scan (not entered then,
    // found and entered now).  Such a visit goes straight to those nodes, in
    // the order the last one created them, which is the order a full walk
    // would reach them in, so the tree grows exactly as it would.
    struct Pending {
        Node* node;
        int start;
        ItemsetSpan span;
    };
    // By position of the first-level node: whether it was visited before in
    // this transaction, the nodes its last visit created at first positions,
    // and which candidates its visits turned down, a bit row per start
    // (rowWords words a row, `length` rows per position).
    std::vector<char> visitedBefore;
    std::vector<std::vector<Pending>> pending;
    std::vector<std::uint64_t> turnedDown;
    int rowWords = 1;

    void begin(const Itemset& transaction, const Node* root) {
        length = static_cast<int>(transaction.size());
        enabled = length <= kLongestRemembered &&
                  std::adjacent_find(transaction.begin(), transaction.end()) == transaction.end();
        if (!enabled) return;
        const std::size_t n = static_cast<std::size_t>(length);
        if (entries.size() < n * n) {
            entries.resize(n * n, Entry{0.0, 0.0, false});
            stamps.resize(n * n, 0);
        }
        rejected.assign(n * kWords, 0);
        rootChildren.resize(n);
        for (std::size_t p = 0; p < n; ++p) rootChildren[p] = root->findChild(transaction[p]);
        rowWords = (length + 63) / 64;
        visitedBefore.assign(n, 0);
        if (pending.size() < n) pending.resize(n);
        for (std::size_t p = 0; p < n; ++p) pending[p].clear();
        turnedDown.assign(n * n * static_cast<std::size_t>(rowWords), 0);
        if (++stamp == 0) {  // wrapped: clear the stamps that could now match
            std::fill(stamps.begin(), stamps.end(), 0u);
            stamp = 1;
        }
    }
    std::uint64_t* turnedDownRow(int position, int start) {
        return turnedDown.data() +
               (static_cast<std::size_t>(position) * static_cast<std::size_t>(length) +
                static_cast<std::size_t>(start)) *
                   static_cast<std::size_t>(rowWords);
    }
    // Notes that the runs start..k for k in [from, to) were turned down.
    void noteTurnedDown(std::size_t position, int start, int from, int to) {
        std::uint64_t* row = turnedDownRow(static_cast<int>(position), start);
        // A word at a time: the bits lo..hi-1 of word k / 64.
        for (int k = from; k < to;) {
            const int lo = k % 64;
            const int hi = std::min(64, lo + (to - k));
            const std::uint64_t below = hi == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << hi) - 1;
            row[k / 64] |= below & (~std::uint64_t{0} << lo);
            k += hi - lo;
        }
    }
    // Lists grown by a very long transaction are given back rather than kept.
    void giveBackLargeRecords() {
        for (std::vector<Pending>& nodes : pending) {
            if (nodes.capacity() > 4096) std::vector<Pending>().swap(nodes);
        }
        if (turnedDown.capacity() > (std::size_t{1} << 16)) {
            std::vector<std::uint64_t>().swap(turnedDown);
        }
    }
    // Starts a fresh record for the first-level node at `position`.
    void restartRecord(int position) {
        visitedBefore[static_cast<std::size_t>(position)] = 1;
        pending[static_cast<std::size_t>(position)].clear();
        std::fill_n(turnedDownRow(position, 0), static_cast<std::size_t>(length) * rowWords,
                    std::uint64_t{0});
    }
    std::size_t cell(int start, int k) const {
        return static_cast<std::size_t>(start) * static_cast<std::size_t>(length) +
               static_cast<std::size_t>(k);
    }
    bool knows(int start, int k) const { return stamps[cell(start, k)] == stamp; }
    const Entry& at(int start, int k) const { return entries[cell(start, k)]; }
    void remember(int start, int k, bool goesIn, double upper, double lower) {
        entries[cell(start, k)] = Entry{upper, lower, goesIn};
        stamps[cell(start, k)] = stamp;
        const std::uint64_t bit = std::uint64_t{1} << (k % 64);
        std::uint64_t& word = rejectedRow(start)[k / 64];
        word = goesIn ? word & ~bit : word | bit;
    }
    std::uint64_t* rejectedRow(int start) {
        return rejected.data() + static_cast<std::size_t>(start) * kWords;
    }
    // Forgets the run start..k.
    void forget(int start, int k) {
        stamps[cell(start, k)] = 0;
        rejectedRow(start)[k / 64] &= ~(std::uint64_t{1} << (k % 64));
    }
};

namespace {

int lowestBit(std::uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(word);
#else
    int i = 0;
    while (!(word & 1)) {
        word >>= 1;
        ++i;
    }
    return i;
#endif
}

// The first position from `from` on that is in `found` or not in
// `rejected` (a bit per position), or `length` when there is none.
int nextToScan(const std::uint64_t* found, const std::uint64_t* rejected, int from, int length) {
    for (int w = from / 64; w * 64 < length; ++w) {
        std::uint64_t bits = found[w] | ~rejected[w];
        if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
        if (bits) return std::min(length, w * 64 + lowestBit(bits));
    }
    return length;
}

// Looks up the child of a node for a position of the transaction, taking
// the root's children from the memo when there is one.
struct ChildFinder {
    const Node* root;
    Node* const* rootChildren;  // null: look the root up like any node
    const Itemset& transaction;

    Node* operator()(const Node* node, int position) const {
        if (rootChildren && node == root) return rootChildren[position];
        return node->findChild(transaction[static_cast<std::size_t>(position)]);
    }
};

// A walk down the tree along the positions of a run, leaving one position
// out: it has reached `node` after the positions before `next`.  Walks only
// move forward, so that the walks for the run start..k serve for start..k+1
// with one more step each.  During the insertion phase nodes are only ever
// added, never changed or removed, so a walk that has reached a node keeps
// it; a walk that found no child stays stuck until some node is added.
struct SubsetWalk {
    const Node* node;
    int next;
    bool stuck;
    std::uint64_t stuckSince;  // the insertion count when it got stuck
};

// Moves `walk` on through position `last`, leaving out position `skip`.
// Returns whether it got there.
bool advance(SubsetWalk& walk, const ChildFinder& childAt, int last, int skip,
             std::uint64_t insertions) {
    if (walk.stuck && walk.stuckSince == insertions) return false;
    walk.stuck = false;
    while (walk.next <= last) {
        if (walk.next == skip) {
            ++walk.next;
            continue;
        }
        const Node* child = childAt(walk.node, walk.next);
        if (!child) {
            walk.stuck = true;
            walk.stuckSince = insertions;
            return false;
        }
        walk.node = child;
        ++walk.next;
    }
    return true;
}

// The estimate walks of one visit: the upper estimate of the run start..k
// needs the count of every subset that leaves one position out.  A visit
// keeps those walks from one k to the next: the walk without position i for
// start..k+1 is the one for start..k plus the item at k+1, and the one
// without k+1 is the plain walk of start..k, whose nodes the visit keeps.  So
// a candidate costs a step per subset instead of a walk from the root each.
// The lower estimate only matters for a candidate that goes in, so it is only
// computed then.  Both read the tree exactly as cMax and cMin do.
struct EstimateWalks {
    SubsetWalk plain;   // the walk of start.. leaving nothing out
    std::size_t path;   // where the plain walk's nodes begin in Scratch::path
    std::size_t walks;  // where the walks without start, start+1, ... begin in Scratch::walks
    bool begun;
};

// Scratch kept from call to call; a visit's share of `path` and `walks` sits
// above its parent's, as its visit does on the stack of visits.
struct EstimateScratch {
    std::vector<const Node*> path;
    std::vector<SubsetWalk> walks;
    std::vector<double> counts;
    std::vector<const Node*> pairNodes;

    std::size_t capacity() const {
        return path.capacity() + walks.capacity() + counts.capacity() + pairNodes.capacity();
    }
};

// The estimates of one candidate, the run start..k of a visit, in their
// phases: the plain walk through k - 1, the counts of the subsets that leave
// one position out (upper estimate), and the pairs (lower estimate).
class CandidateEstimate {
public:
    CandidateEstimate(const ChildFinder& childAt, int start, int k, std::uint64_t insertions,
                      EstimateWalks& own, EstimateScratch& scratch)
        : childAt_(childAt), start_(start), k_(k), insertions_(insertions), own_(own),
          scratch_(scratch) {
        std::vector<double>& counts = scratch_.counts;
        if (counts.size() < static_cast<std::size_t>(k - start + 1)) {
            counts.resize(static_cast<std::size_t>(k - start + 1));
        }
        if (!own_.begun) {
            own_ = EstimateWalks{{childAt.root, start, false, 0}, scratch_.path.size(),
                                 scratch_.walks.size(), true};
        }
        plainFound_ = walkPlain();
    }

    // cMax folds the counts from i = start on: the first is taken, later ones
    // replace it when smaller, or whenever it is below 0.  A subset missing
    // from the tree gives 0.0, after which the fold holds a zero: only the
    // counts after the last missing subset can change it.  So they are read
    // from the end back to the first missing one.  (The sign of such a zero
    // can differ, which matters only if a zero estimate can go in: not with
    // insSup > 0.)
    double upperFromSubsets(double insSup) {
        known_ = k_;  // counts[known - start ..] are read
        while (known_ >= start_ && subsetCount(known_)) --known_;
        double fromSubsets = -1.0;
        if (known_ >= start_ && insSup > 0) {
            fromSubsets = 0.0;
            ++known_;
        } else {
            for (int i = known_ - 1; i >= start_; --i) subsetCount(i);
            known_ = start_;
        }
        for (int i = known_; i <= k_; ++i) {
            const double v = scratch_.counts[static_cast<std::size_t>(i - start_)];
            if (fromSubsets >= 0) {
                if (v < fromSubsets) fromSubsets = v;
            } else {
                fromSubsets = v;
            }
        }
        return fromSubsets;
    }

    // The lower estimate as cMin has it: the largest a + b - c over the pairs
    // i < j, c the count of the run without both (the largest of them does
    // not depend on the order of the pairs).  The walks without i and j share
    // their part before j: for each j, pairNodes[i - start] is where the run
    // start..j-1 without i leads (null when not in the tree).
    double lowerFromPairs(double total) {
        for (int i = known_ - 1; i >= start_; --i) subsetCount(i);
        double lower = 0.0;
        const int start = start_, k = k_;
        const double* a = scratch_.counts.data() - start;
        if (childAt_.transaction.size() == 2) {
            for (int i = start; i <= k; ++i) {
                for (int j = i + 1; j <= k; ++j) {
                    const double v = a[i] + a[j] - std::fabs(total);
                    if (v > lower) lower = v;
                }
            }
            return lower;
        }
        std::vector<const Node*>& pairNodes = scratch_.pairNodes;
        if (pairNodes.size() < static_cast<std::size_t>(k - start + 1)) {
            pairNodes.resize(static_cast<std::size_t>(k - start + 1));
        }
        const Node** before = pairNodes.data() - start;
        const Node* prefix = childAt_.root;  // the run start..j-1
        for (int j = start + 1; j <= k; ++j) {
            for (int i = start; i < j - 1; ++i) {
                if (before[i]) before[i] = childAt_(before[i], j - 1);
            }
            before[j - 1] = prefix;  // start..j-2, nothing left out
            if (prefix) prefix = childAt_(prefix, j - 1);
            for (int i = start; i < j; ++i) {
                const Node* n = before[i];
                for (int p = j + 1; n && p <= k; ++p) n = childAt_(n, p);
                const double c = n ? n->count : 0.0;
                const double v = a[i] + a[j] - c;
                if (v > lower) lower = v;
            }
        }
        return lower;
    }

private:
    // The plain walk through k - 1, keeping the nodes it reaches.
    bool walkPlain() {
        SubsetWalk& plain = own_.plain;
        if (plain.stuck && plain.stuckSince == insertions_) return false;
        plain.stuck = false;
        while (plain.next <= k_ - 1) {
            const Node* c = childAt_(plain.node, plain.next);
            if (!c) {
                plain.stuck = true;
                plain.stuckSince = insertions_;
                return false;
            }
            scratch_.path.push_back(c);
            plain.node = c;
            ++plain.next;
        }
        return true;
    }

    // The count of the run without position i (0.0 when that subset is not
    // in the tree, then false), into counts[i - start].
    bool subsetCount(int i) {
        VARDECK_COUNT(subsetCounts);
        const SubsetWalk& plain = own_.plain;
        double& v = scratch_.counts[static_cast<std::size_t>(i - start_)];
        if (i == k_) {
            v = plainFound_ ? plain.node->count : 0.0;
            return plainFound_;
        }
        // The visit's walks are the top of `walks` (its descendants' are gone
        // by now) and grow as far as k needs, no further.
        std::vector<SubsetWalk>& walks = scratch_.walks;
        if (walks.size() < own_.walks + static_cast<std::size_t>(k_ - start_)) {
            walks.resize(own_.walks + static_cast<std::size_t>(k_ - start_), SubsetWalk{nullptr, 0, false, 0});
        }
        SubsetWalk& w = walks[own_.walks + static_cast<std::size_t>(i - start_)];
        if (!w.node) {
            // Set off from the plain walk once past the positions before i.
            if (plain.next >= i) {
                w = {i == start_ ? childAt_.root : scratch_.path[own_.path + static_cast<std::size_t>(i - 1 - start_)],
                     i, false, 0};
            } else {
                w = plain;  // stuck before i: so is this one
            }
        }
        const bool found = advance(w, childAt_, k_, i, insertions_);
        v = found ? w.node->count : 0.0;
        return found;
    }

    const ChildFinder& childAt_;
    const int start_, k_;
    const std::uint64_t insertions_;
    EstimateWalks& own_;
    EstimateScratch& scratch_;
    bool plainFound_ = false;
    int known_ = 0;
};

// The candidate at position k for a visit that began at `start`: returns
// whether its upper estimate reaches insSup, and then the upper and lower
// estimates.  `insertions` counts the nodes added so far in this call, which
// is how a stuck walk knows whether to try again.
bool estimate(const ChildFinder& childAt, int start, int k, double bound, double total,
              double insSup, std::uint64_t insertions, EstimateWalks& own,
              EstimateScratch& scratch, double& upper, double& lower) {
    VARDECK_COUNT(estimates);
    CandidateEstimate candidate(childAt, start, k, insertions, own, scratch);
    const double fromSubsets = candidate.upperFromSubsets(insSup);
    upper = bound < fromSubsets ? bound : fromSubsets;
    if (!(upper / total >= insSup)) return false;
    lower = candidate.lowerFromPairs(total);
    return true;
}

}  // namespace

// The insertion walk from one position: visits `node` and scans the
// positions pos, pos+1, ... of the transaction: a child that is missing is
// decided on as delayedInsertion does, and a child that is there (or was
// just inserted by estimate) is visited from the next position.  The visits
// are kept on an explicit stack rather than the C stack.
struct Trie::InsertionWalk {
    struct Visit {
        Node* node;
        int start;                // the position the visit began at
        int next;                 // the next position to scan (replays: the next node to enter)
        ItemsetSpan span;         // the positions of the node's own itemset
        EstimateWalks estimates;  // not begun until the visit needs an estimate
        // With the memo: where the bits of the positions that have a child
        // when the visit begins start in `found` (kNone: not yet, or a wide
        // node, which is scanned position by position).
        std::size_t found;
        // A repeated visit of a first-level node that only enters the nodes
        // its last visit created at first positions (see EstimateMemo).
        bool replay;
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Scans shorter than this go position by position.
    static constexpr int kLongScan = 6;

    // Scratch kept from call to call (the tree is single-threaded).  Plain
    // statics rather than thread_local: in a shared library every access to
    // a thread_local goes through __tls_get_addr.  Never destroyed, so that a
    // tree freed late in the exit of the process still finds them.
    static std::vector<Visit>& visitScratch() {
        static std::vector<Visit>& visits = *new std::vector<Visit>();
        return visits;
    }
    static EstimateScratch& estimateScratch() {
        static EstimateScratch& scratch = *new EstimateScratch();
        return scratch;
    }
    static std::vector<std::uint64_t>& foundScratch() {
        static std::vector<std::uint64_t>& found = *new std::vector<std::uint64_t>();
        return found;
    }
    static std::vector<EstimateMemo::Pending>& replayScratch() {
        static std::vector<EstimateMemo::Pending>& replaying = *new std::vector<EstimateMemo::Pending>();
        return replaying;
    }

    Trie& trie;
    const Itemset& transaction;
    const int tid;
    const double decay, upperSupport, total;
    const int length;
    EstimateMemo* const memo;
    std::vector<Visit>& visits = visitScratch();
    EstimateScratch& scratch = estimateScratch();
    std::vector<std::uint64_t>& found = foundScratch();
    std::vector<EstimateMemo::Pending>& replaying = replayScratch();
    const int words;
    std::size_t depth = 0;  // visits[0 .. depth) are under way
    const ChildFinder childAt;
    std::uint64_t insertions = 0;
    bool haveBound = false;
    double boundValue = 0.0;

    InsertionWalk(Trie& t, const Itemset& tx, int id, double d, double upper, double tot, Node* node)
        : trie(t), transaction(tx), tid(id), decay(d), upperSupport(upper), total(tot),
          length(static_cast<int>(tx.size())),
          memo(node == t.root && t.estimateMemo && t.estimateMemo->enabled ? t.estimateMemo : nullptr),
          words((length + 63) / 64),
          childAt{t.root, memo ? memo->rootChildren.data() : nullptr, tx} {
        // Each visit on the stack begins at a later position than the one
        // below it, and the stack holds at most the root, a replay and a
        // visit per position: room for all of them is made once, so that a
        // visit goes on and off the stack with a store and a count.
        if (visits.size() < static_cast<std::size_t>(length) + 3) {
            visits.resize(static_cast<std::size_t>(length) + 3);
        }
        found.clear();
        scratch.path.clear();
        scratch.walks.clear();
    }

    double bound() {
        if (!haveBound) {
            boundValue = trie.cUpper(transaction, upperSupport, total, decay);
            haveBound = true;
        }
        return boundValue;
    }
    // Below the root, the position of the first-level node being visited.
    std::size_t firstLevel() const { return static_cast<std::size_t>(visits[1].span.first); }

    // `added` went in below the node of the visit for position k: note it as
    // the root's child if it is one, and forget the runs whose estimates it
    // changes: those that hold its itemset and one or two positions more.
    void inserted(const Visit& visit, int k, Node* added) {
        ++insertions;
        if (!memo) return;
        if (visit.node == trie.root) memo->rootChildren[static_cast<std::size_t>(k)] = added;
        const ItemsetSpan span = visit.span.extendedBy(k);
        if (span.gaps > 2) return;
        // The runs first - before .. last + after that leave out one or two
        // positions more than the itemset: before + after + gaps is 1 or 2.
        struct Widening {
            int before, after;
        };
        static constexpr Widening kWidenings[3][5] = {
            {{0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}}, {{0, 0}, {0, 1}, {1, 0}}, {{0, 0}}};
        static constexpr int kCount[3] = {5, 3, 1};
        for (int i = 0; i < kCount[span.gaps]; ++i) {
            const Widening w = kWidenings[span.gaps][i];
            if (span.first - w.before >= 0 && span.last + w.after < length) {
                memo->forget(span.first - w.before, span.last + w.after);
            }
        }
    }

    // Whether the candidate of the run start..k goes in, and its estimates:
    // remembered, or worked out with `walks` (the walks of the visit that
    // asks, or of a check) and then remembered.  Kept inline: out of line,
    // the scan loop runs 5 % more instructions.
    VARDECK_ALWAYS_INLINE inline bool decide(int start, int k, EstimateWalks& walks, double& upper,
                                             double& lower) {
        if (memo && memo->knows(start, k)) {
            const EstimateMemo::Entry& known = memo->at(start, k);
            upper = known.upper;
            lower = known.lower;
            return known.goesIn;
        }
        const bool goesIn = estimate(childAt, start, k, bound(), total, trie.insSup, insertions,
                                     walks, scratch, upper, lower);
        if (memo) memo->remember(start, k, goesIn, upper, lower);
        return goesIn;
    }

    // Whether every candidate that the visits of the first-level node at
    // `position` turned down would still be turned down.  Estimates that have
    // been forgotten since are worked out again (and remembered).
    bool stillTurnedDown(int position) {
        if (position + 1 >= length) return true;
        // Row by row: consecutive starts' rows lie rowWords and kWords apart.
        const std::uint64_t* down = memo->turnedDownRow(position, position + 1);
        const std::uint64_t* out = memo->rejectedRow(position + 1);
        for (int start = position + 1; start < length;
             ++start, down += memo->rowWords, out += EstimateMemo::kWords) {
            bool unsure = false;
            for (int w = 0; w < memo->rowWords; ++w) unsure |= (down[w] & ~out[w]) != 0;
            if (!unsure) continue;
            EstimateWalks walks{{trie.root, 0, false, 0}, 0, 0, false};
            const std::size_t pathMark = scratch.path.size(), walksMark = scratch.walks.size();
            bool still = true;
            for (int w = 0; still && w < memo->rowWords; ++w) {
                for (std::uint64_t bits = down[w] & ~out[w]; still && bits; bits &= bits - 1) {
                    double upper = 0.0, lower = 0.0;
                    still = !decide(start, w * 64 + lowestBit(bits), walks, upper, lower);
                }
            }
            scratch.path.resize(pathMark);
            scratch.walks.resize(walksMark);
            if (!still) return false;
        }
        return true;
    }

    // A new visit on top of the stack, to be filled in.
    Visit& pushVisit() {
        if (depth == visits.size()) visits.resize(2 * depth);  // not expected: see above
        return visits[depth++];
    }

    // Begins a visit of `n` from `start`.  With the memo, a long scan of a
    // narrow node first reads off which positions have a child; the
    // positions in between whose run is known to stay out are then passed
    // over without a lookup.
    void beginVisit(Node* n, int start, const ItemsetSpan& span) {
        VARDECK_COUNT(nodesVisited);
        std::size_t bitsAt = kNone;
        if (memo && start >= 0 && length - start >= kLongScan &&
            (n == trie.root || n->children.size() <= 2 * static_cast<std::size_t>(length - start))) {
            bitsAt = found.size();
            for (int w = 0; w < words; ++w) found.push_back(0);
            markChildPositions(n, start, found.data() + bitsAt);
        } else if (n != trie.root && start >= 0) {
            // A wide node is scanned position by position: ask for every
            // lookup's part of its index at once.
            for (int p = start; p < length; ++p) {
                n->children.prefetchLookup(transaction[static_cast<std::size_t>(p)]);
            }
        }
        // Filled in place; the estimate walks are set up when first needed.
        Visit& visit = pushVisit();
        visit.node = n;
        visit.start = start;
        visit.next = start;
        visit.span = span;
        visit.estimates.begun = false;
        visit.found = bitsAt;
        visit.replay = false;
    }

    // The bits of the positions start.. whose item `n` has a child for.
    void markChildPositions(const Node* n, int start, std::uint64_t* bits) const {
        if (n == trie.root) {
            for (int p = start; p < length; ++p) {
                if (memo->rootChildren[static_cast<std::size_t>(p)]) {
                    bits[p / 64] |= std::uint64_t{1} << (p % 64);
                }
            }
            return;
        }
        const ChildList& children = n->children;
        const auto from = transaction.begin() + start;
        for (std::size_t i = 0, size = children.size(); i < size; ++i) {
            const int item = children.itemAt(i);
            const auto at = std::lower_bound(from, transaction.end(), item);
            if (at != transaction.end() && *at == item) {
                const int p = static_cast<int>(at - transaction.begin());
                bits[p / 64] |= std::uint64_t{1} << (p % 64);
            }
        }
    }

    // A replay enters the next node its first-level node's last visit made.
    void stepReplay(Visit& visit) {
        if (static_cast<std::size_t>(visit.next) < replaying.size()) {
            const EstimateMemo::Pending next = replaying[static_cast<std::size_t>(visit.next++)];
            beginVisit(next.node, next.start, next.span);
        } else {
            --depth;
        }
    }

    // The visit is over: its share of the scratch goes.
    void endVisit(const Visit& visit) {
        if (visit.found != kNone) found.resize(visit.found);
        if (visit.estimates.begun) {
            scratch.path.resize(visit.estimates.path);
            scratch.walks.resize(visit.estimates.walks);
        }
        --depth;
    }

    // The candidate at position k that `visit`'s node has no child for: the
    // new child, or null when it stays out.  At the visit's first position
    // it goes in with count 1.0 and is not visited (null as well).
    Node* decideMissing(Visit& visit, int k) {
        Node* const parent = visit.node;
        const int item = transaction[static_cast<std::size_t>(k)];
        const int start = visit.start;
        if (start == k) {
            Node* const added = trie.addChild(parent, item, 1.0, 0.0, tid);  // not visited
            inserted(visit, k, added);
            if (memo && depth >= 2 && k + 1 < length) {
                memo->pending[firstLevel()].push_back({added, k + 1, visit.span.extendedBy(k)});
            }
            return nullptr;
        }
        double upper = 0.0, lower = 0.0;
        // An estimate reads subsets along the run start..k.
        trie.countWork(static_cast<std::size_t>(k - start));
        if (!decide(start, k, visit.estimates, upper, lower)) {
            if (memo && depth >= 2) memo->noteTurnedDown(firstLevel(), start, k, k + 1);
            return nullptr;
        }
        Node* const child = trie.addChild(parent, item, upper, upper - lower, tid);
        inserted(visit, k, child);
        return child;
    }

    // A first-level child whose last visit's turned-down candidates would
    // all be turned down again is replayed instead of visited: true then.
    bool replayInstead(int k, Node* child) {
        const std::size_t at = static_cast<std::size_t>(k);
        if (memo->visitedBefore[at] && stillTurnedDown(k)) {
            VARDECK_COUNT(nodesVisited);
            replaying.swap(memo->pending[at]);
            memo->pending[at].clear();
            pushVisit() = Visit{child, k + 1, 0, ItemsetSpan{k, k, 0},
                                EstimateWalks{{trie.root, 0, false, 0}, 0, 0, false}, kNone, true};
            return true;
        }
        memo->restartRecord(k);
        return false;
    }

    void run(Node* node, int pos) {
        beginVisit(node, pos, ItemsetSpan{});
        while (depth > 0) {
            trie.countWork(1);  // may stop the transaction (see Trie::setStopHook)
            Visit& visit = visits[depth - 1];
            if (visit.replay) {
                stepReplay(visit);
                continue;
            }
            if (visit.found != kNone) {
                // The positions passed over are candidates turned down again.
                const int from = visit.next;
                visit.next = nextToScan(found.data() + visit.found, memo->rejectedRow(visit.start),
                                        from, length);
                if (depth >= 2 && visit.next > from) {
                    memo->noteTurnedDown(firstLevel(), visit.start, from, visit.next);
                }
            }
            if (visit.start < 0 || visit.next >= length) {
                endVisit(visit);
                continue;
            }
            const int k = visit.next++;
            Node* child = childAt(visit.node, k);
            if (!child) {
                child = decideMissing(visit, k);
                if (!child) continue;
            }
            if (memo && visit.node == trie.root && replayInstead(k, child)) continue;
            beginVisit(child, k + 1, visit.span.extendedBy(k));
        }
        // Scratch grown by a very long transaction is given back rather than kept.
        if (visits.size() + scratch.capacity() + replaying.capacity() > 16384) {
            std::vector<Visit>().swap(visits);
            std::vector<EstimateMemo::Pending>().swap(replaying);
            scratch = EstimateScratch{};
        }
    }
};

bool Trie::insertionPhase(const Itemset& transaction, int tid, double decay,
                          double upperSupport, double total, int pos, Node* node) {
    InsertionWalk(*this, transaction, tid, decay, upperSupport, total, node).run(node, pos);
    return true;
}

// Decides on the candidate made of `node`'s itemset and transaction[index].
// At the first position of a visit the candidate goes in with count 1.0 and
// is not entered (false).  Elsewhere it goes in only when its upper estimate
// reaches insSup, with that estimate as count and the distance to the lower
// estimate as error (true).
bool Trie::delayedInsertion(const Itemset& transaction, int tid, double decay,
                            double upperSupport, double total, int start, int index,
                            Node* node) {
    const int item = transaction[index];
    if (start == index) {
        addChild(node, item, 1.0, 0.0, tid);
        return false;
    }
    const double fromSubsets = cMax(transaction, start, index);
    const double lower = cMin(transaction, start, index, total);
    const double bound = cUpper(transaction, upperSupport, total, decay);
    const double upper = bound < fromSubsets ? bound : fromSubsets;  // NaN bound: fromSubsets
    if (upper / total >= insSup) {
        addChild(node, item, upper, upper - lower, tid);
        return true;
    }
    return false;
}

void Trie::insertionPhaseFromEveryPosition(const Itemset& transaction, int tid, double decay,
                                           double upperSupport, double total) {
    static EstimateMemo& memo = *new EstimateMemo();  // its table is kept from call to call
    memo.begin(transaction, root);
    struct Disarm {
        EstimateMemo*& slot;
        EstimateMemo& memo;
        ~Disarm() {
            slot = nullptr;
            memo.giveBackLargeRecords();
        }
    } disarm{estimateMemo, memo};
    estimateMemo = &memo;
    const int length = static_cast<int>(transaction.size());
    // The first start visits every first-level node and scans it for every
    // later position; the update phase has just brought those nodes into the
    // cache, so the parts of their indexes the scans will read are asked for
    // at once.
    if (memo.enabled) {
        for (int k = 0; k < length; ++k) {
            const Node* first = memo.rootChildren[static_cast<std::size_t>(k)];
            if (!first) continue;
            for (int p = k + 1; p < length; ++p) {
                first->children.prefetchLookup(transaction[static_cast<std::size_t>(p)]);
            }
        }
    }
    for (int j = 0; j < length; ++j) {
        insertionPhase(transaction, tid, decay, upperSupport, total, j);
    }
}
