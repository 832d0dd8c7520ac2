// The complete-counting engine: a decayed prefix tree of itemsets in which
// every held itemset is counted by every transaction that contains it, and
// every count carries an honest interval.
//
// Rules, for a transaction T (a set of items) at transaction t:
//   * Counting: every held itemset X with X ⊆ T is decayed to t and raised
//     by 1, whatever other items T holds.
//   * Growth: an item not held enters as a 1-itemset.  An itemset X of k >= 2
//     items is a candidate when X ⊆ T, its prefix (X without its largest item)
//     is held and X is not; it enters only when every (k-1)-subset of X was
//     held before T, and when its upper estimate U reaches insSup * total.
//     Itemsets made in one transaction never make others in that transaction.
//   * Pruning: an itemset whose upper count falls below pruningSup * total is
//     removed with its subtree: at once when a transaction reaches it (for
//     two or more items), and for every size in sweeps of the whole tree,
//     run whenever the work since the last sweep exceeds the tree's size.
//
// Bounds.  Each node holds `count`, an upper bound on its itemset's true
// decayed count, and `err`, so that the true count lies in [count - err,
// count].  Once an itemset is held it is counted exactly, so both ends move
// together and `err`, the uncertainty it entered with, decays away.  What an
// itemset gathered before it entered is bounded by `extensionBound` of its
// prefix P: a bound on the count of every itemset P ∪ {i} that the tree does
// not hold (any larger itemset with that prefix is bounded by it too).  It
// is kept by four rules: it decays like a count; every candidate P ∪ {i}
// turned down raises it to the candidate's upper estimate; every pruned
// child raises it to the child's count; a new node starts with its own
// count, which bounds every extension of it.  So, for a candidate X with
// prefix P,
//   U = min( P.extensionBound + 1, count of every (k-1)-subset after T )
// and, by inclusion and exclusion over the pairs (x, p) of its last item and
// another item,
//   L = max( 1, low(X \ x) + low(X \ p) - up(X \ {x, p}) ),
// with low and up the lower and upper counts after T (for a pair, the last
// term is the total).  A subset that is not held bounds X by its own prefix's
// extensionBound + 1.
//
// Recall.  Only candidates with U < insSup * total are turned down and only
// itemsets below pruningSup * total are pruned, but an itemset cannot enter
// in the transaction that makes its subsets: it is a candidate at its next
// occurrence at the earliest, and an itemset of k items whose subsets all
// enter in the transactions it occurs in waits k - 1 of them.  What it
// gathered meanwhile stays in its prefix's extensionBound (a new node's bound
// is its own count), so the bounds hold, but an itemset outside the tree may
// hold up to insSup * total + k - 1: every frequent itemset of k items is
// held when (minsup - insSup) * total >= k - 1.  Early in a stream, under a
// short half-life or a low minsup the total is below that, and a single
// transaction can make its itemsets frequent before they can enter;
// unreportedBound() then tells (from the bounds themselves) how large an
// itemset that is not reported may be.
//
// Recent transactions.  The engine also keeps a window of the transactions
// that still weigh (transaction_window.h): the true count of any itemset
// lies in [W, W + dropped], W its weight there and dropped the decayed
// weight of what the window let go.  A new item enters bounded by its
// weight there; every sweep narrows each itemset whose upper count reaches
// minsup and whose interval is wider than the window's to what the window
// says, so that from then on its error is at most the dropped weight; and a
// read does the same, for itself only, for what entered since the last
// sweep.  The rules above are unchanged: narrowed counts are true bounds.
//
// A transaction is processed in two passes: the first only reads the tree
// (the walk over the held subsets of T, the candidates and their estimates)
// and may stop, for an interrupt or the node budget, with nothing changed;
// the second applies the counts, prunes and links the new nodes.
#include "engine_complete_tree.h"
#include "engine_codec.h"
#include "engine_params.h"
#include "engine_rows.h"
#include "window_codec.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>


namespace {

// A lookup of the itemset made of positions `positions` (skipping index
// `skip`) and then `last` of the transaction: the node, or the deepest held
// prefix when the itemset is not held.
struct Lookup {
    const CountedNode* node;  // the itemset's node, or null
    const CountedNode* held;  // the deepest held prefix on the way
};

Lookup lookUp(const CountedNode* root, const Itemset& tx, const std::vector<int>& positions,
              std::size_t skip, int last) {
    const CountedNode* node = root;
    for (std::size_t j = 0; j < positions.size(); ++j) {
        if (j == skip) continue;
        const CountedNode* child = node->findChild(tx[static_cast<std::size_t>(positions[j])]);
        if (!child) return {nullptr, node};
        node = child;
    }
    if (last >= 0) {
        const CountedNode* child = node->findChild(tx[static_cast<std::size_t>(last)]);
        if (!child) return {nullptr, node};
        node = child;
    }
    return {node, node};
}

}  // namespace

// A transaction in its phases: the walk over its held subsets and the
// candidates only read the tree (and may stop, or refuse at the budget, with
// nothing changed); the new nodes are made before anything changes; then the
// counts, the pruning and the links are applied.
CompleteEngine::Impl::Outcome CompleteEngine::Impl::process(StopCheck stop, void* context,
                                                            std::size_t fed,
                                                            std::string& reason) {
    Step step;
    step.now = tid + 1;
    step.totalNow = stepFactor(step.now) * total + 1.0;
    step.insertAt = params.insSup * step.totalNow;
    step.rootFactor = factorOf(root, step.now);
    step.rootBound = root->extensionBound * step.rootFactor;
    step.stepFactor = stepFactor(step.now);
    step.dropped = window.dropped() * step.stepFactor;
    step.stop = stop;
    step.context = context;
    step.fed = fed;

    if (!walkHeldSubsets(step)) return Outcome::Stopped;
    if (!findCandidates(step)) return Outcome::Stopped;
    if (nodes + admitted.size() > params.nodeBudget) {
        reason = "the miner would hold more than its budget of " +
                 std::to_string(params.nodeBudget) + " itemsets (it holds " +
                 std::to_string(nodes) + ", and this transaction would add " +
                 std::to_string(admitted.size()) +
                 "); raise `max_nodes`, or mine with a higher minsup";
        return Outcome::Refused;
    }
    // The new nodes are made first, so that a failure to allocate them
    // leaves the tree as it was.
    std::vector<CountedNodePtr> made;
    made.reserve(admitted.size());
    for (const NewNode& a : admitted) {
        made.emplace_back(new CountedNode(tx[static_cast<std::size_t>(a.pos)], a.upper,
                                          a.upper - a.lower, step.now, a.upper));
        // Millions of new nodes take a while: the host may still stop here,
        // with the tree unchanged (the nodes made are freed).
        if (checkStop(step.stop, step.context, step.fed, 1)) return Outcome::Stopped;
    }
    applyCounts(step);
    markPruned(step);
    linkNewNodes(made);
    unlinkPruned();
    window.append(tx.data(), tx.size(), logStep(step.now),
                  clock == Clock::Time ? timeOf(step.now) : 0.0);
    tid = step.now;
    total = step.totalNow;
    noteDensity(visits.size() + admitted.size(), tx.size());
    workSinceSweep += visits.size() + admitted.size() + step.work;
    if (workSinceSweep > 2 * nodes + 4096) sweep();
    return Outcome::Fed;
}

// The walk over the held subsets of the transaction, parents before
// children; the children of a visit are consecutive visits, in the order of
// their positions.  False when the host asked to stop.
bool CompleteEngine::Impl::walkHeldSubsets(Step& step) {
    const int now = step.now;
    const std::size_t n = tx.size();
    visits.clear();
    admitted.clear();
    positions.build(tx);
    visits.push_back({root, -1, 0, -1, step.rootFactor, step.totalNow, step.totalNow, step.rootBound,
                      step.totalNow, 1, 1});
    itemUpper.assign(n, step.rootBound + 1.0);
    itemLower.assign(n, step.rootBound + 1.0);
    itemHeld.assign(n, 0);
    // The single items first, so that every visit can read their counts.
    for (std::size_t q = 0; q < n; ++q) {
        CountedNode* child = root->findChild(tx[q]);
        if (!child) continue;
        CountedNode* c = child;
        const double f = factorOf(c, now);
        const double upper = c->count * f + 1.0;
        const double lower = (c->count - c->err) * f + 1.0;
        itemUpper[q] = upper;
        itemLower[q] = lower;
        itemHeld[q] = 1;
        visits.push_back({c, 0, 1, static_cast<int>(q), f, upper, lower, c->extensionBound * f,
                          upper, 0, 0});
    }
    visits[0].childEnd = static_cast<int>(visits.size());
    step.work = n;
    for (std::size_t i = 1; i < visits.size(); ++i) {
        const Visit v = visits[i];
        const std::size_t first = visits.size();
        const std::size_t later = n - static_cast<std::size_t>(v.pos + 1);
        auto push = [&](CountedNode* child, std::size_t q) {
            CountedNode* c = child;
            VARDECK_COUNT(nodesVisited);
            const double f = factorOf(c, now);
            visits.push_back({c, static_cast<int>(i), v.depth + 1, static_cast<int>(q), f,
                              c->count * f + 1.0, (c->count - c->err) * f + 1.0,
                              c->extensionBound * f, std::min(v.minItemUpper, itemUpper[q]), 0, 0});
        };
        // A node with fewer children than later items checks its children
        // against the transaction; otherwise the later items are looked up.
        if (v.node->children.size() < later) {
            for (CountedNode* child : v.node->children) {
                const int q = positions.of(child->item);
                if (q > v.pos) push(child, static_cast<std::size_t>(q));
            }
            std::sort(visits.begin() + static_cast<long>(first), visits.end(),
                      [](const Visit& a, const Visit& b) { return a.pos < b.pos; });
            step.work += v.node->children.size() + 1;
        } else {
            for (std::size_t q = static_cast<std::size_t>(v.pos + 1); q < n; ++q) {
                if (CountedNode* child = v.node->findChild(tx[q])) push(child, q);
            }
            step.work += later + 1;
        }
        visits[i].childBegin = static_cast<int>(first);
        visits[i].childEnd = static_cast<int>(visits.size());
        if (checkStop(step.stop, step.context, step.fed, step.work)) return false;
        step.work = 0;
    }
    return true;
}

// The candidates.  An itemset V ∪ {x} that the tree lacks can enter only
// when V's sibling W ∪ {x} (W the prefix of V) is held: the candidates of V
// are its later siblings' items that V has no child for.  The other
// extensions of V by later items have a subset that is not held, and are
// bounded through W's bound.  Fills `admitted` (stopping once it passes the
// node budget) and `pendingBound`; false when the host asked to stop.
bool CompleteEngine::Impl::findCandidates(Step& step) {
    const std::size_t n = tx.size();
    pendingBound.assign(visits.size(), -1.0);
    for (std::size_t q = 0; q < n; ++q) {
        // A new item always enters; what it gathered before is bounded by
        // the root's bound on items that are not held, and by its weight in
        // the window.
        if (itemHeld[q]) continue;
        const WindowCount c = itemCount(step, q);
        admitted.push_back({0, static_cast<int>(q), std::min(step.rootBound + 1.0, c.upper),
                            std::max(1.0, c.lower)});
    }
    for (std::size_t i = 1; i < visits.size(); ++i) {
        const Visit& v = visits[i];
        const Visit& w = visits[static_cast<std::size_t>(v.parent)];
        const std::size_t siblingsEnd = static_cast<std::size_t>(w.childEnd);
        const std::size_t laterItems = n - static_cast<std::size_t>(v.pos + 1);
        if (siblingsEnd - (i + 1) < laterItems) {
            turnDown(i, std::min({v.upper, v.bound + 1.0, w.bound + 1.0}));
        }
        std::size_t child = static_cast<std::size_t>(v.childBegin);
        const std::size_t childEnd = static_cast<std::size_t>(v.childEnd);
        bool havePositions = false;
        for (std::size_t si = i + 1; si < siblingsEnd; ++si) {
            const Visit& sibling = visits[si];
            const int q = sibling.pos;
            ++step.work;
            while (child < childEnd && visits[child].pos < q) ++child;
            if (child < childEnd && visits[child].pos == q) continue;  // held: counted above
            const double upper = std::min({v.upper, v.bound + 1.0, sibling.upper, v.minItemUpper,
                                           itemUpper[static_cast<std::size_t>(q)]});
            if (!(upper >= step.insertAt)) {
                turnDown(i, upper);
                continue;
            }
            VARDECK_COUNT(estimates);
            if (v.depth >= 2 && !havePositions) {
                collectPrefixPositions(i);
                havePositions = true;
            }
            const Estimate e = estimateCandidate(step, i, si, upper);
            if (!e.enters) {
                turnDown(i, e.upper);
                continue;
            }
            admitted.push_back({static_cast<int>(i), q, e.upper, std::min(e.lower, e.upper)});
            if (nodes + admitted.size() > params.nodeBudget) break;
        }
        if (nodes + admitted.size() > params.nodeBudget) break;
        if (checkStop(step.stop, step.context, step.fed, step.work)) return false;
        step.work = 0;
    }
    return true;
}

// The positions in the transaction of the items of visit i's itemset.
void CompleteEngine::Impl::collectPrefixPositions(std::size_t i) {
    const int depth = visits[i].depth;
    prefixPositions.assign(static_cast<std::size_t>(depth), 0);
    int at = static_cast<int>(i);
    for (int d = depth - 1; d >= 0; --d) {
        prefixPositions[static_cast<std::size_t>(d)] = visits[static_cast<std::size_t>(at)].pos;
        at = visits[static_cast<std::size_t>(at)].parent;
    }
}

// The retained weight W of the item at position q (before this
// transaction, which holds it) bounds its count after it:
// [f W + 1, f (W + dropped) + 1], f the decay of one step.
CompleteEngine::Impl::WindowCount CompleteEngine::Impl::itemCount(const Step& step, std::size_t q) const {
    // The item's weight summed over its list (not its running sum, whose
    // rounding depends on the window's past, so that an engine read back
    // from a file goes on as the saved one), within its rounding.
    double weight = 0.0, slack = 0.0;
    const std::int64_t slot = window.slotOf(tx[q]);
    if (slot >= 0) {
        const std::uint32_t s = static_cast<std::uint32_t>(slot);
        weight = window.weightOfSlots(&s, 1);
        slack = window.listWeightSlack();
    }
    const double countSlack = this->countSlack();
    return {(step.stepFactor * (weight + slack) + step.dropped + 1.0) * (1.0 + countSlack),
            (step.stepFactor * std::max(0.0, weight - slack) + 1.0) * (1.0 - countSlack)};
}

// The estimates of candidate V ∪ {x}, V visit i and x the item of its later
// sibling si, starting from `upper` (the bound from V, the sibling and the
// single items).  The pair of the new item and V's last item gives the first
// lower bound: X \ x = V, X \ last = the sibling, X \ {x, last} = W (the
// total at the root).  Past two items, the other (k-1)-subsets (V without
// one of its first items, then the new item) tighten both ends; a subset
// that is not held turns the candidate down, bounded by its held prefix.
CompleteEngine::Impl::Estimate CompleteEngine::Impl::estimateCandidate(Step& step, std::size_t i,
                                                                       std::size_t si, double upper) {
    const Visit& v = visits[i];
    const Visit& w = visits[static_cast<std::size_t>(v.parent)];
    const Visit& sibling = visits[si];
    const int q = sibling.pos;
    const int now = step.now;
    Estimate e{true, upper, std::max(1.0, v.lower + sibling.lower - w.upper)};
    if (v.depth < 2) return e;
    for (std::size_t j = 0; j + 1 < prefixPositions.size(); ++j) {
        step.work += prefixPositions.size();
        const Lookup without = lookUp(root, tx, prefixPositions, j, -1);
        double withoutUpper;
        const CountedNode* subsetNode = nullptr;
        const CountedNode* heldPrefix = without.held;
        if (without.node) {
            withoutUpper = without.node->count * factorOf(without.node, now) + 1.0;
            subsetNode = without.node->findChild(tx[static_cast<std::size_t>(q)]);
            if (!subsetNode) heldPrefix = without.node;
        } else {
            withoutUpper = without.held->extensionBound * factorOf(without.held, now) + 1.0;
        }
        if (!subsetNode) {
            e.enters = false;
            e.upper = std::min(e.upper, heldPrefix->extensionBound * factorOf(heldPrefix, now) + 1.0);
            return e;
        }
        const double f = factorOf(subsetNode, now);
        e.upper = std::min(e.upper, subsetNode->count * f + 1.0);
        if (!(e.upper >= step.insertAt)) {
            e.enters = false;
            return e;
        }
        const double subsetLower = (subsetNode->count - subsetNode->err) * f + 1.0;
        e.lower = std::max(e.lower, v.lower + subsetLower - withoutUpper);
    }
    return e;
}

// Every visited node takes its count after the transaction.
void CompleteEngine::Impl::applyCounts(const Step& step) {
    root->extensionBound = step.rootBound;
    root->lastTid = step.now;
    for (std::size_t i = 1; i < visits.size(); ++i) {
        const Visit& v = visits[i];
        CountedNode* c = v.node;
        c->count = v.upper;
        c->err = c->err * v.factor;
        c->extensionBound = v.bound;
        c->lastTid = step.now;
    }
}

// What fell below pruningSup (two or more items) is marked dead with its
// subtree, its count raising its parent's bound; then the surviving nodes
// take their raised bounds.
void CompleteEngine::Impl::markPruned(const Step& step) {
    dead.assign(visits.size(), 0);
    prunedVisits.clear();
    for (std::size_t i = 1; i < visits.size(); ++i) {
        const Visit& v = visits[i];
        const std::size_t parent = static_cast<std::size_t>(v.parent);
        if (dead[parent]) {
            dead[i] = 1;
            continue;
        }
        if (v.depth >= 2 && params.pruningSup > v.upper / step.totalNow) {
            dead[i] = 1;
            prunedVisits.push_back(i);
            pendingBound[parent] = std::max(pendingBound[parent], v.upper);
        }
    }
    for (std::size_t i = 0; i < visits.size(); ++i) {
        if (!dead[i] && pendingBound[i] > visits[i].node->extensionBound) {
            visits[i].node->extensionBound = pendingBound[i];
        }
    }
}

// The new nodes go below their prefixes, unless those were pruned.
void CompleteEngine::Impl::linkNewNodes(std::vector<CountedNodePtr>& made) {
    for (std::size_t a = 0; a < admitted.size(); ++a) {
        const std::size_t i = static_cast<std::size_t>(admitted[a].visit);
        if (dead[i]) continue;
        visits[i].node->appendChildNode(made[a].get());
        made[a].release();
        ++nodes;
    }
}

// Pruned children are unlinked a parent at a time, each list in one pass: a
// pruned node is marked by a negative count.
void CompleteEngine::Impl::unlinkPruned() {
    std::vector<CountedNode*> parents, detached;
    for (std::size_t i : prunedVisits) {
        visits[i].node->count = -1.0;
        parents.push_back(visits[static_cast<std::size_t>(visits[i].parent)].node);
    }
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (CountedNode* parent : parents) {
        detached.clear();
        parent->detachChildrenIf([](const CountedNode* c) { return c->count < 0.0; }, detached);
        for (CountedNode* child : detached) nodes -= freeSubtree(child);
    }
}

// Decays every node to now and prunes, for every size, what fell below
// pruningSup; the parent's bound takes the pruned counts.
void CompleteEngine::Impl::sweep() {
    workSinceSweep = 0;
    // As a ratio, like every other test against a support: a count that
    // lies exactly on pruningSup * total stays.
    const double pruningSup = params.pruningSup;
    const double totalNow = total;
    const std::size_t before = nodes;
    auto bringForward = [&](CountedNode* c) {
        const double f = factorOf(c, tid);
        if (f != 1.0) {
            c->count *= f;
            c->err *= f;
            c->extensionBound *= f;
        }
        c->lastTid = tid;
    };
    bringForward(root);
    std::vector<CountedNode*> stack{root};
    std::vector<CountedNode*> doomed;
    while (!stack.empty()) {
        CountedNode* node = stack.back();
        stack.pop_back();
        for (CountedNode* child : node->children) bringForward(child);
        doomed.clear();
        node->detachChildrenIf([&](const CountedNode* c) { return c->count / totalNow < pruningSup; }, doomed);
        for (CountedNode* child : node->children) stack.push_back(child);
        for (CountedNode* child : doomed) {
            node->extensionBound = std::max(node->extensionBound, child->count);
            nodes -= freeSubtree(child);
        }
    }
    if (clock == Clock::Time) {
        // Every node is now as of tid: older times are no longer needed.
        const double last = timeOf(tid);
        times.assign(1, last);
        timesBase = tid;
    }
    if (before - nodes > (std::size_t{1} << 16)) releaseFreeBlocks();
    narrowFrequent();
}

CompleteEngine::CompleteEngine(const EngineParams& params) : params_(params) {
    checkParams(typeOf(*this), params_);
    if (params_.nodeBudget == 0) params_.nodeBudget = defaultNodeBudget(kCompleteBytesPerNode);
    if (params_.byteBudget == 0) params_.byteBudget = defaultWindowBudget(kCompleteWindowShare);
    if (params_.maxLength == 0) params_.maxLength = kDefaultMaxLength;
    impl_ = std::make_unique<Impl>(params_);
}

CompleteEngine::~CompleteEngine() = default;

FeedResult CompleteEngine::feed(const TransactionBatch& batch, StopCheck stop, void* context) {
    FeedResult result;
    if (!checkBatch(batch, params_.maxLength, result)) return result;
    Impl& e = *impl_;
    if (!e.takeClock(batch, result)) return result;
    for (std::size_t i = 0; i < batch.count; ++i) {
        if (stop && e.checkStop(stop, context, result.fed, 1)) {
            result.stop = FeedResult::Stop::Interrupted;
            return result;
        }
        e.tx.assign(batch.items + batch.offsets[i], batch.items + batch.offsets[i + 1]);
        std::sort(e.tx.begin(), e.tx.end());
        e.tx.erase(std::unique(e.tx.begin(), e.tx.end()), e.tx.end());
        if (e.tx.empty()) {
            ++result.fed;
            continue;
        }
        if (e.tid == INT_MAX) {
            result.stop = FeedResult::Stop::Refused;
            result.reason = "transaction ids end at 2147483647: the miner is full";
            return result;
        }
        if (batch.times) e.times.push_back(batch.times[i]);
        const Impl::Outcome outcome = e.process(stop, context, result.fed, result.reason);
        if (outcome != Impl::Outcome::Fed && batch.times) e.times.pop_back();
        switch (outcome) {
            case Impl::Outcome::Fed:
                ++result.fed;
                break;
            case Impl::Outcome::Stopped:
                result.stop = FeedResult::Stop::Interrupted;
                return result;
            case Impl::Outcome::Refused:
                result.stop = FeedResult::Stop::Refused;
                return result;
        }
    }
    return result;
}

// The first non-empty batch fed to an empty engine decides the clock.
bool CompleteEngine::Impl::takeClock(const TransactionBatch& batch, FeedResult& result) {
    const bool fed = tid > 0;
    if (!checkClock(batch, fed, clock, fed && clock == Clock::Time ? timeOf(tid) : 0.0, result)) return false;
    if (!fed && batch.count > 0) {
        clock = batch.times ? Clock::Time : Clock::Transactions;
        window.keepTimes(clock == Clock::Time);
        if (batch.times) {
            times.assign(1, batch.times[0]);
            timesBase = 0;
        }
    }
    return true;
}

namespace {

// Each held itemset whose upper count reaches minSupport (of at most
// maxSize items; 0: any) and whose interval is wider than the window's
// dropped weight is counted over the window: narrow(node, upper, lower)
// gets its interval as of tid narrowed by that count, so that its error is
// at most the dropped weight.  Below minSupport nothing is looked at, nor
// below an itemset that the narrowing takes under it.
template <class NodeT, class Narrow>
void narrowWide(const CompleteEngine::Impl& e, NodeT* top, double minSupport, std::size_t maxSize,
                Narrow narrow, StopCheck stop = nullptr, void* context = nullptr) {
    if (e.tid == 0) return;
    const double dropped = e.window.dropped();
    const double slack = e.countSlack();
    const double wide = dropped + 2.0 * e.window.listWeightSlack();
    std::vector<int> path;
    std::vector<std::uint32_t> slots;
    std::size_t sinceLook = 0;
    preOrder(top, [&](NodeT* c, std::size_t depth) {
        if (stop && ++sinceLook == kNodesBetweenLooks) {
            sinceLook = 0;
            if (stop(context, 0)) throw SearchInterrupted("the read was interrupted; the miner is as it was");
        }
        const double f = e.factorOf(c, e.tid);
        const double upper = c->count * f;
        if (!(minSupport <= upper / e.total) || (maxSize > 0 && depth > maxSize)) return false;
        path.resize(depth);
        path[depth - 1] = c->item;
        const double err = c->err * f;
        // Narrowed once, or entered as a new item over the window, an
        // interval stays within what that leaves (the dropped weight, the
        // sums' rounding and the slack): it is not counted again.
        if (!(err > wide + 4.0 * slack * (upper + dropped + 1.0))) return true;
        slots.clear();
        for (int item : path) {
            const std::int64_t slot = e.window.slotOf(item);
            if (slot < 0) break;
            slots.push_back(static_cast<std::uint32_t>(slot));
        }
        VARDECK_COUNT(windowCounts);
        const double weight = slots.size() == depth ? e.window.weightOfSlots(slots.data(), slots.size()) : 0.0;
        const double narrowUpper = std::min(upper, (weight + dropped) * (1.0 + slack));
        const double narrowLower = std::min(narrowUpper, std::max(upper - err, weight * (1.0 - slack)));
        narrow(c, narrowUpper, narrowLower);
        return minSupport <= narrowUpper / e.total;
    });
}

// What entered since the last sweep and may be reported at minSupport,
// counted over the window for one read: node -> (upper, lower) as of tid.
using Narrowed = std::unordered_map<const CountedNode*, std::pair<double, double>>;
Narrowed narrowedFor(const CompleteEngine::Impl& e, double minSupport, std::size_t maxSize,
                     StopCheck stop = nullptr, void* context = nullptr) {
    Narrowed narrowed;
    narrowWide(e, static_cast<const CountedNode*>(e.root), minSupport, maxSize,
               [&](const CountedNode* c, double upper, double lower) { narrowed[c] = {upper, lower}; },
               stop, context);
    return narrowed;
}

}  // namespace

// The narrowing kept: every frequent itemset (at minsup) is brought to now
// with its narrowed interval.  Run by each sweep, so that it follows from
// the stream alone (reads change nothing).
void CompleteEngine::Impl::narrowFrequent() {
    narrowWide(*this, root, params.minsup, 0, [&](CountedNode* c, double upper, double lower) {
        c->extensionBound *= factorOf(c, tid);
        c->count = upper;
        c->err = upper - lower;
        c->lastTid = tid;
    });
}

ItemsetTable CompleteEngine::report(const FrequentQuery& query) const {
    const Impl& e = *impl_;
    ItemsetTable table;
    if (e.tid == 0) return table;
    const Narrowed narrowed = narrowedFor(e, query.minSupport, query.maxSize, query.stop, query.context);
    fillTable(static_cast<const CountedNode*>(e.root), query, e.total, table,
              [&](const CountedNode* c, double& count, double& err) {
                  const double f = e.factorOf(c, e.tid);
                  double upper = c->count * f;
                  err = std::max(0.0, c->err * f);
                  if (!narrowed.empty()) {
                      const auto it = narrowed.find(c);
                      if (it != narrowed.end()) {
                          upper = it->second.first;
                          err = upper - it->second.second;
                      }
                  }
                  if (!(query.minSupport <= upper / e.total)) return Take::Skip;
                  count = upper;
                  if (query.guaranteed && !(query.minSupport <= (upper - err) / e.total)) {
                      return Take::Descend;
                  }
                  return Take::Report;
              });
    return table;
}

double CompleteEngine::unreportedBound() const {
    const Impl& e = *impl_;
    if (e.tid == 0) return 0.0;
    const double reported = params_.minsup * e.total;
    // As a read at minsup sees the counts.
    const Narrowed narrowed = narrowedFor(e, params_.minsup, 0);
    double largest = e.root->extensionBound * e.factorOf(e.root, e.tid);
    preOrder(static_cast<const CountedNode*>(e.root), [&](const CountedNode* c, std::size_t) {
        const double f = e.factorOf(c, e.tid);
        largest = std::max(largest, c->extensionBound * f);
        const auto it = narrowed.find(c);
        const double upper = it == narrowed.end() ? c->count * f : it->second.first;
        // Below minsup neither it nor anything below it is reported.
        if (!(params_.minsup <= upper / e.total)) {
            largest = std::max(largest, std::min(upper, reported));
            return false;
        }
        return true;
    });
    return largest;
}

EngineStats CompleteEngine::stats() const {
    EngineStats s;
    s.transactions = impl_->tid;
    s.total = impl_->total;
    s.nodes = impl_->nodes;
    s.bytes = impl_->nodes * kCompleteBytesPerNode + impl_->window.bytes();
    fillWindowStats(impl_->window, s);
    s.nodeBudget = params_.nodeBudget;
    s.maxLength = params_.maxLength;
    s.clock = impl_->clock;
    // Work per item of the transactions fed, once the engine finds the
    // stream dense for it (far more work per transaction than its length).
    if (impl_->denseRatio > 0.0) s.extras.push_back({"dense_ratio", impl_->denseRatio});
    if (impl_->clock == Clock::Time && impl_->tid > 0) s.lastTime = impl_->timeOf(impl_->tid);
    return s;
}

// The saved body: the parameters (with the window's tolerance and byte
// budget), the clock, tid, total, the work since the last sweep, the times
// kept (with the time clock), the nodes in level order, 36 bytes each (item,
// lastTid, count, err, extensionBound, number of children), and the window
// (window_codec.h).  Format version 2 had neither the window nor its two
// parameters: such an engine is read with an empty window whose dropped
// weight is the whole total (it tells nothing of the past), and the default
// parameters.
std::size_t CompleteEngine::bodySize() const {
    const Impl& e = *impl_;
    return kParamBytes + 8 + 8 + 1 + 4 + 8 + 8 + 4 + 8 + 8 * e.times.size() + 8 + 36 * (e.nodes + 1) +
           windowSavedSize(e.window);
}

void CompleteEngine::writeBody(EngineWriter& w) const {
    const Impl& e = *impl_;
    writeParams(w, params_);
    w.f64(params_.tolerance);
    w.u64(params_.byteBudget);
    w.u8(static_cast<std::uint8_t>(e.clock));
    w.i32(e.tid);
    w.f64(e.total);
    w.u64(e.workSinceSweep);
    w.i32(e.timesBase);
    w.u64(e.times.size());
    for (double t : e.times) w.f64(t);
    w.u64(e.nodes + 1);
    levelOrder(e.root, [&](const CountedNode* node) {
        writeNode(w, node);
        w.f64(node->extensionBound);
        w.u32(static_cast<std::uint32_t>(node->children.size()));
    });
    writeWindow(w, e.window);
}

std::unique_ptr<Engine> CompleteEngine::load(EngineReader& r) {
    EngineParams params = readParams(r);
    const bool hasWindow = r.version >= kWindowVersion;
    if (hasWindow) {
        params.tolerance = r.f64();
        params.byteBudget = static_cast<std::size_t>(r.u64());
        if (params.byteBudget == 0) corrupt("a limit of 0");
    }
    std::unique_ptr<CompleteEngine> engine = engineFromSaved<CompleteEngine>(params);
    CompleteEngine::Impl& e = *engine->impl_;
    const std::uint8_t clock = r.u8();
    if (clock > static_cast<std::uint8_t>(Clock::Time)) corrupt("an unknown clock");
    e.clock = static_cast<Clock>(clock);
    e.tid = r.i32();
    if (e.tid < 0) corrupt("a negative transaction id");
    e.total = r.finite("the total");
    if (e.total < 0) corrupt("a negative total");
    checkTotal(e.total, e.tid);
    if (e.tid > 0 && e.clock == Clock::Unset) {
        corrupt("a clock that is not set after " + std::to_string(e.tid) + " transactions");
    }
    e.workSinceSweep = static_cast<std::size_t>(r.u64());
    e.timesBase = r.i32();
    const std::uint64_t timeCount = r.u64();
    if (e.clock == Clock::Time) {
        if (e.timesBase < 0 || e.timesBase > e.tid ||
            timeCount != static_cast<std::uint64_t>(e.tid - e.timesBase) + 1) {
            corrupt("the times do not match the transactions");
        }
    } else if (timeCount != 0 || e.timesBase != 0) {
        corrupt("times in a miner that does not decay by time");
    }
    if (timeCount > r.left() / 8) throw FormatError("the saved miner is cut short");
    e.times.resize(static_cast<std::size_t>(timeCount));
    for (std::size_t i = 0; i < e.times.size(); ++i) {
        e.times[i] = r.finite("a time");
        if (i > 0 && e.times[i] < e.times[i - 1]) corrupt("times that go back");
    }
    const std::uint64_t count = readNodeCount(r, params.nodeBudget);
    const int oldest = e.clock == Clock::Time ? e.timesBase : 0;
    auto readCounted = [&](EngineReader& in, CountedNode& node) {
        readNode(in, node, oldest, e.tid);
        node.extensionBound = in.finite("a bound");
        // The engine marks pruned nodes with negative counts.
        if (!(node.count >= 0 && node.err >= 0 && node.err <= node.count && node.extensionBound >= 0)) {
            corrupt("a count outside its interval");
        }
    };
    if (r.i32() != -1) corrupt("the root is not a root");
    readCounted(r, *e.root);
    if (e.tid == 0 && count != 1) corrupt("itemsets held before any transaction");
    readTree(r, e.root, count, 36, [&](EngineReader& in, CountedNode* parent) {
        const int item = in.i32();
        checkChild(parent, e.root, item);
        CountedNodePtr child(new CountedNode(item, 0.0, 0.0, 0, 0.0));
        readCounted(in, *child);
        // An itemset's count, decayed to now, is part of the total.
        if (aboveTotal(child->count * e.factorOf(child.get(), e.tid), e.total)) {
            corrupt("a count above the total");
        }
        parent->appendChildNode(child.get());
        ++e.nodes;
        return child.release();
    });
    e.window.keepTimes(e.clock == Clock::Time);
    if (!hasWindow) {
        e.window.setDropped(e.total, 0.0, 0);
        return engine;
    }
    const double lastTime = readWindow(r, e.window, {e.tid, e.total, params.maxLength, false, e.logDecay});
    if (!e.window.empty() && e.clock == Clock::Time && lastTime != e.timeOf(e.tid)) {
        corrupt("the last time does not match the times");
    }
    e.checkItemsAgainstWindow();
    return engine;
}

// The tree's single items against the window read with it: the true count
// of an item lies in [W, W + dropped], W its weight in the window, so a
// held item's interval meets that range, and an item the window holds but
// the tree does not was pruned with a count the root's bound still covers.
// (Larger itemsets are not counted here: that would cost a read's work.)
void CompleteEngine::Impl::checkItemsAgainstWindow() const {
    if (tid == 0) return;
    const double slack = 1e-9 * (total + 1.0);
    const double dropped = window.dropped();
    std::vector<char> held(window.slotCount(), 0);
    for (const CountedNode* c : root->children) {
        const std::int64_t slot = window.slotOf(c->item);
        double weight = 0.0;
        if (slot >= 0) {
            const std::uint32_t s = static_cast<std::uint32_t>(slot);
            held[s] = 1;
            weight = window.weightOfSlots(&s, 1);
        }
        const double f = factorOf(c, tid);
        if (c->count * f < weight - slack || (c->count - c->err) * f > weight + dropped + slack) {
            corrupt("the count of item " + std::to_string(c->item) + " is unlike its weight in the recent transactions");
        }
    }
    const double rootBound = root->extensionBound * factorOf(root, tid);
    for (std::uint32_t s = 0; s < window.slotCount(); ++s) {
        if (!window.slotLive(s) || held[s]) continue;
        if (window.weightOfSlots(&s, 1) > rootBound + slack) {
            corrupt("item " + std::to_string(window.slotItem(s)) +
                    " of the recent transactions is neither held nor bounded");
        }
    }
}

namespace {

EngineCapabilities capabilities() {
    EngineCapabilities c;
    c.takesTimes = true;
    c.merges = true;
    c.errorIsBound = true;
    c.entersLate = true;
    c.keepsTransactions = true;
    return c;
}

const EngineType type{"complete",
                      EngineKind::Complete,
                      "complete counting",
                      capabilities(),
                      {param::minsup(), param::decay(), param::insSup(0.5), param::pruningSup(),
                       param::tolerance(), param::maxNodes(), param::maxLength(), param::maxBytes()},
                      makeEngineOf<CompleteEngine>,
                      CompleteEngine::load};
const EngineRegistration registered{type};

}  // namespace
