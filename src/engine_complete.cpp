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
// extensionBound + 1.  Since only candidates with U < insSup * total are
// turned down and only itemsets below pruningSup * total are pruned, no
// itemset outside the tree has a count much above insSup * total: every
// itemset frequent at minsup is held.
//
// A transaction is processed in two passes: the first only reads the tree
// (the walk over the held subsets of T, the candidates and their estimates)
// and may stop, for an interrupt or the node budget, with nothing changed;
// the second applies the counts, prunes and links the new nodes.
#include "engine_complete_tree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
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
    const Node* node = root;
    for (std::size_t j = 0; j < positions.size(); ++j) {
        if (j == skip) continue;
        const Node* child = node->findChild(tx[static_cast<std::size_t>(positions[j])]);
        if (!child) return {nullptr, counted(node)};
        node = child;
    }
    if (last >= 0) {
        const Node* child = node->findChild(tx[static_cast<std::size_t>(last)]);
        if (!child) return {nullptr, counted(node)};
        node = child;
    }
    return {counted(node), counted(node)};
}

}  // namespace

CompleteEngine::Impl::Outcome CompleteEngine::Impl::process(StopCheck stop, void* context,
                                                            std::size_t fed,
                                                            std::string& reason) {
    const int now = tid + 1;
    const double totalNow = stepFactor(now) * total + 1.0;
    const double insertAt = params.insSup * totalNow;
    const std::size_t n = tx.size();

    // Pass 1: read only.  The walk over the held subsets of the transaction,
    // parents before children; the children of a visit are consecutive
    // visits, in the order of their positions.
    visits.clear();
    admitted.clear();
    positions.build(tx);
    const double rootFactor = factorOf(root, now);
    const double rootBound = root->extensionBound * rootFactor;
    visits.push_back({root, -1, 0, -1, rootFactor, totalNow, totalNow, rootBound, totalNow, 1, 1});
    itemUpper.assign(n, rootBound + 1.0);
    itemLower.assign(n, rootBound + 1.0);
    itemHeld.assign(n, 0);
    // The single items first, so that every visit can read their counts.
    for (std::size_t q = 0; q < n; ++q) {
        Node* child = root->findChild(tx[q]);
        if (!child) continue;
        CountedNode* c = counted(child);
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
    std::size_t work = n;
    for (std::size_t i = 1; i < visits.size(); ++i) {
        const Visit v = visits[i];
        const std::size_t first = visits.size();
        const std::size_t later = n - static_cast<std::size_t>(v.pos + 1);
        auto push = [&](Node* child, std::size_t q) {
            CountedNode* c = counted(child);
            VARDECK_COUNT(nodesVisited);
            const double f = factorOf(c, now);
            visits.push_back({c, static_cast<int>(i), v.depth + 1, static_cast<int>(q), f,
                              c->count * f + 1.0, (c->count - c->err) * f + 1.0,
                              c->extensionBound * f, std::min(v.minItemUpper, itemUpper[q]), 0, 0});
        };
        // A node with fewer children than later items checks its children
        // against the transaction; otherwise the later items are looked up.
        if (v.node->children.size() < later) {
            for (Node* child : v.node->children) {
                const int q = positions.of(child->item);
                if (q > v.pos) push(child, static_cast<std::size_t>(q));
            }
            std::sort(visits.begin() + static_cast<long>(first), visits.end(),
                      [](const Visit& a, const Visit& b) { return a.pos < b.pos; });
            work += v.node->children.size() + 1;
        } else {
            for (std::size_t q = static_cast<std::size_t>(v.pos + 1); q < n; ++q) {
                if (Node* child = v.node->findChild(tx[q])) push(child, q);
            }
            work += later + 1;
        }
        visits[i].childBegin = static_cast<int>(first);
        visits[i].childEnd = static_cast<int>(visits.size());
        if (checkStop(stop, context, fed, work)) return Outcome::Stopped;
        work = 0;
    }

    // The candidates.  An itemset V ∪ {x} that the tree lacks can enter only
    // when V's sibling W ∪ {x} (W the prefix of V) is held: the candidates of
    // V are its later siblings' items that V has no child for.  The other
    // extensions of V by later items have a subset that is not held, and are
    // bounded through W's bound.
    pendingBound.assign(visits.size(), -1.0);
    auto turnDown = [&](std::size_t i, double upper) {
        pendingBound[i] = std::max(pendingBound[i], upper);
    };
    for (std::size_t q = 0; q < n; ++q) {
        // A new item always enters; what it gathered before is bounded by
        // the root's bound on items that are not held.
        if (!itemHeld[q]) admitted.push_back({0, static_cast<int>(q), rootBound + 1.0, 1.0});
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
            ++work;
            while (child < childEnd && visits[child].pos < q) ++child;
            if (child < childEnd && visits[child].pos == q) continue;  // held: counted above
            double upper = std::min({v.upper, v.bound + 1.0, sibling.upper, v.minItemUpper,
                                     itemUpper[static_cast<std::size_t>(q)]});
            if (!(upper >= insertAt)) {
                turnDown(i, upper);
                continue;
            }
            VARDECK_COUNT(estimates);
            // The pair of the new item and V's last item: X \ x = V,
            // X \ last = the sibling, X \ {x, last} = W (the total at the root).
            double lower = std::max(1.0, v.lower + sibling.lower - w.upper);
            if (v.depth >= 2) {
                if (!havePositions) {
                    prefixPositions.assign(static_cast<std::size_t>(v.depth), 0);
                    int at = static_cast<int>(i);
                    for (int d = v.depth - 1; d >= 0; --d) {
                        prefixPositions[static_cast<std::size_t>(d)] = visits[static_cast<std::size_t>(at)].pos;
                        at = visits[static_cast<std::size_t>(at)].parent;
                    }
                    havePositions = true;
                }
                // The other (k-1)-subsets: V without one of its first items,
                // then the new item.
                bool missing = false;
                for (std::size_t j = 0; j + 1 < prefixPositions.size(); ++j) {
                    work += prefixPositions.size();
                    const Lookup without = lookUp(root, tx, prefixPositions, j, -1);
                    double withoutUpper;
                    const Node* subsetNode = nullptr;
                    const CountedNode* heldPrefix = without.held;
                    if (without.node) {
                        withoutUpper = without.node->count * factorOf(without.node, now) + 1.0;
                        subsetNode = without.node->findChild(tx[static_cast<std::size_t>(q)]);
                        if (!subsetNode) heldPrefix = without.node;
                    } else {
                        withoutUpper = without.held->extensionBound * factorOf(without.held, now) + 1.0;
                    }
                    if (!subsetNode) {
                        missing = true;
                        upper = std::min(upper, heldPrefix->extensionBound * factorOf(heldPrefix, now) + 1.0);
                        break;
                    }
                    const double f = factorOf(subsetNode, now);
                    upper = std::min(upper, subsetNode->count * f + 1.0);
                    if (!(upper >= insertAt)) break;
                    const double subsetLower = (subsetNode->count - subsetNode->err) * f + 1.0;
                    lower = std::max(lower, v.lower + subsetLower - withoutUpper);
                }
                if (missing || !(upper >= insertAt)) {
                    turnDown(i, upper);
                    continue;
                }
            }
            admitted.push_back({static_cast<int>(i), q, upper, std::min(lower, upper)});
            if (nodes + admitted.size() > params.nodeBudget) break;
        }
        if (nodes + admitted.size() > params.nodeBudget) break;
        if (checkStop(stop, context, fed, work)) return Outcome::Stopped;
        work = 0;
    }

    // The node budget, before anything changes.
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
    std::vector<std::unique_ptr<CountedNode>> made;
    made.reserve(admitted.size());
    for (const NewNode& a : admitted) {
        made.emplace_back(new CountedNode(tx[static_cast<std::size_t>(a.pos)], a.upper,
                                          a.upper - a.lower, now, a.upper));
    }

    // Pass 2: apply.  Counts first, then the pruning of what fell below
    // pruningSup, then the raised bounds and the new nodes.
    root->extensionBound = rootBound;
    root->lastTid = now;
    for (std::size_t i = 1; i < visits.size(); ++i) {
        const Visit& v = visits[i];
        CountedNode* c = v.node;
        c->count = v.upper;
        c->err = c->err * v.factor;
        c->extensionBound = v.bound;
        c->lastTid = now;
    }
    dead.assign(visits.size(), 0);
    std::vector<std::size_t> prunedVisits;
    for (std::size_t i = 1; i < visits.size(); ++i) {
        const Visit& v = visits[i];
        const std::size_t parent = static_cast<std::size_t>(v.parent);
        if (dead[parent]) {
            dead[i] = 1;
            continue;
        }
        if (v.depth >= 2 && params.pruningSup > v.upper / totalNow) {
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
    for (std::size_t a = 0; a < admitted.size(); ++a) {
        const std::size_t i = static_cast<std::size_t>(admitted[a].visit);
        if (dead[i]) continue;
        visits[i].node->appendChildNode(made[a].get());
        made[a].release();
        ++nodes;
    }
    // Pruned children are unlinked a parent at a time, each list in one
    // pass: a pruned node is marked by a negative count.
    std::vector<Node*> parents, detached;
    for (std::size_t i : prunedVisits) {
        visits[i].node->count = -1.0;
        parents.push_back(visits[static_cast<std::size_t>(visits[i].parent)].node);
    }
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (Node* parent : parents) {
        detached.clear();
        parent->detachChildrenIf([](const Node* c) { return c->count < 0.0; }, detached);
        for (Node* child : detached) nodes -= freeSubtree(counted(child));
    }
    tid = now;
    total = totalNow;
    workSinceSweep += visits.size() + admitted.size() + work;
    if (workSinceSweep > 2 * nodes + 4096) sweep();
    return Outcome::Fed;
}

// Decays every node to now and prunes, for every size, what fell below
// pruningSup; the parent's bound takes the pruned counts.
void CompleteEngine::Impl::sweep() {
    workSinceSweep = 0;
    const double pruneBelow = params.pruningSup * total;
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
    std::vector<Node*> doomed;
    while (!stack.empty()) {
        CountedNode* node = stack.back();
        stack.pop_back();
        for (Node* child : node->children) bringForward(counted(child));
        doomed.clear();
        node->detachChildrenIf([&](const Node* c) { return c->count < pruneBelow; }, doomed);
        for (Node* child : node->children) stack.push_back(counted(child));
        for (Node* child : doomed) {
            node->extensionBound = std::max(node->extensionBound, child->count);
            nodes -= freeSubtree(counted(child));
        }
    }
    if (clock == Clock::Time) {
        // Every node is now as of tid: older times are no longer needed.
        const double last = timeOf(tid);
        times.assign(1, last);
        timesBase = tid;
    }
    if (before - nodes > (std::size_t{1} << 16)) releaseFreeBlocks();
}

CompleteEngine::CompleteEngine(const EngineParams& params) : params_(params) {
    checkParams(params_);
    if (params_.nodeBudget == 0) params_.nodeBudget = defaultNodeBudget(kCompleteBytesPerNode);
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

// A batch with times needs a miner whose decay counts time, and times that
// do not go back; without times, a miner whose decay counts transactions.
// The first batch fed to an empty engine decides.
bool CompleteEngine::Impl::takeClock(const TransactionBatch& batch, FeedResult& result) {
    const Clock wanted = batch.times ? Clock::Time : Clock::Transactions;
    if (tid > 0 && clock != wanted) {
        result.stop = FeedResult::Stop::Refused;
        result.reason = clock == Clock::Time
                            ? "this miner decays by time: give the times of its transactions"
                            : "this miner decays per transaction: it was fed without times, "
                              "so it cannot take times now";
        return false;
    }
    if (!batch.times || batch.count == 0) {
        if (tid == 0 && batch.count > 0) clock = wanted;
        return true;
    }
    double last = tid > 0 ? timeOf(tid) : batch.times[0];
    for (std::size_t i = 0; i < batch.count; ++i) {
        const double t = batch.times[i];
        if (!std::isfinite(t) || t < last) {
            result.stop = FeedResult::Stop::Refused;
            result.reason = "transaction " + std::to_string(i + 1) + " of this feed " +
                            (std::isfinite(t) ? "goes back in time: its time is before the "
                                                "time of the transaction before it"
                                              : "has no finite time");
            return false;
        }
        last = t;
    }
    if (tid == 0) {
        clock = Clock::Time;
        times.assign(1, batch.times[0]);
        timesBase = 0;
    }
    return true;
}

ItemsetTable CompleteEngine::frequent(double minSupport, bool guaranteed) const {
    const Impl& e = *impl_;
    ItemsetTable table;
    if (e.tid == 0) return table;
    struct Frame {
        const Node* node;
        std::size_t next;
    };
    std::vector<Frame> frames{{e.root, 0}};
    std::vector<int> path;
    while (!frames.empty()) {
        Frame& top = frames.back();
        if (top.next == top.node->children.size()) {
            frames.pop_back();
            if (!path.empty()) path.pop_back();
            continue;
        }
        const CountedNode* c = counted(top.node->children[top.next++]);
        const double f = e.factorOf(c, e.tid);
        const double upper = c->count * f;
        if (!(minSupport <= upper / e.total)) continue;
        const double err = std::max(0.0, c->err * f);
        path.push_back(c->item);
        if (!guaranteed || minSupport <= (upper - err) / e.total) {
            table.items.insert(table.items.end(), path.begin(), path.end());
            table.offsets.push_back(table.items.size());
            table.counts.push_back(upper);
            table.errors.push_back(err);
        }
        frames.push_back({c, 0});
    }
    return table;
}

EngineStats CompleteEngine::stats() const {
    EngineStats s;
    s.transactions = impl_->tid;
    s.total = impl_->total;
    s.nodes = impl_->nodes;
    s.bytes = impl_->nodes * kCompleteBytesPerNode;
    s.nodeBudget = params_.nodeBudget;
    s.maxLength = params_.maxLength;
    s.clock = impl_->clock;
    if (impl_->clock == Clock::Time && impl_->tid > 0) s.lastTime = impl_->timeOf(impl_->tid);
    return s;
}
