// Merging two complete-counting engines fed disjoint parts of one stream.
//
// Both sides are brought to the later of their clocks.  For an itemset X
// that a side holds, that side's interval of X's count is its [count - err,
// count]; for one it does not hold, it is [0, b], b the bound on what the
// side did not track: the extensionBound of X's deepest held prefix (it
// bounds every itemset with that prefix that the side lacks).  The merged
// interval is the sum of the two, and the merged bound on a node's
// extensions is the sum of the sides' bounds, so every interval stays
// honest.  The recent transactions of both are merged in time order, so
// that a read of the union narrows what it reports to their count.  The union is built apart and swapped in only when it is whole,
// then swept, so that what fell below pruningSup goes.
#include "engine_complete_tree.h"
#include "engine_params.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// One side's view of the itemset reached: its node, or the bound on it.
struct Side {
    const CountedNode* node;  // null when the side does not hold the itemset
    double bound;             // decayed to the merge: bound on it when not held
    double factor;            // decay from the side's clock to the merge
    double itemCap;           // the least upper count of the itemset's single items
};

struct Interval {
    double upper;
    double lower;
    double extensions;
};

Interval intervalOf(const CompleteEngine::Impl& e, const Side& s) {
    if (!s.node) return {s.bound, 0.0, s.bound};
    const double f = e.factorOf(s.node, e.tid) * s.factor;
    return {s.node->count * f, (s.node->count - s.node->err) * f, s.node->extensionBound * f};
}

// The upper count of a single item on one side (decayed to the merge): its
// node's, or the side's bound on the items it does not hold.
double itemUpper(const CompleteEngine::Impl& e, double factor, int item) {
    if (const CountedNode* n = e.root->findChild(item)) return n->count * e.factorOf(n, e.tid) * factor;
    return e.root->extensionBound * e.factorOf(e.root, e.tid) * factor;
}

// An itemset that a side does not hold is bounded there by its deepest held
// prefix's bound on extensions, by that prefix's count, and by the count of
// each of its single items.
Side childSide(const CompleteEngine::Impl& e, const Side& s, int item) {
    const double cap = std::min(s.itemCap, itemUpper(e, s.factor, item));
    if (!s.node) return {nullptr, std::min(s.bound, cap), s.factor, cap};
    if (const CountedNode* child = s.node->findChild(item)) return {child, 0.0, s.factor, cap};
    const Interval held = intervalOf(e, s);
    // The root's count is not kept: its bound on extensions is all it has.
    const double prefixUpper = s.node == e.root ? held.extensions : held.upper;
    return {nullptr, std::min({held.extensions, prefixUpper, cap}), s.factor, cap};
}

using Impl = CompleteEngine::Impl;

// An empty tree that takes `b`'s clock, brought forward to b's last
// transaction: every node made in it is as of then.
std::unique_ptr<Impl> emptyLike(const Impl& b) {
    auto out = std::make_unique<Impl>(b.params);
    out->clock = b.clock;
    out->tid = b.tid;
    out->total = b.total;
    if (b.clock == Clock::Time) {
        out->times.assign(1, b.timeOf(b.tid));
        out->timesBase = b.tid;
    }
    out->root->lastTid = b.tid;
    out->root->extensionBound = b.root->extensionBound * b.factorOf(b.root, b.tid);
    return out;
}

CountedNode* addNode(Impl& tree, CountedNode* parent, int item, double upper, double lower, double bound) {
    if (tree.nodes == tree.params.nodeBudget) {
        throw NodeBudgetExceeded("the merged miner would hold more than its budget of " +
                                 std::to_string(tree.params.nodeBudget) + " itemsets; raise `max_nodes`");
    }
    CountedNodePtr node(new CountedNode(item, upper, upper - lower, tree.tid, bound));
    parent->appendChildNode(node.get());
    ++tree.nodes;
    return node.release();
}

// `b` with item i renamed ids[i].  When the renaming keeps the order of the
// items, the tree keeps its shape and every interval and bound.  Otherwise
// the itemsets are put in the order of their new items, and what the old
// tree's bounds said of extensions no longer maps to prefixes: every itemset
// the old tree lacked is bounded by the largest of its bounds, and a prefix
// that the new order needs but the old tree lacked enters with the interval
// [0, that bound].
std::unique_ptr<Impl> renamed(const Impl& b, const std::vector<int>& ids) {
    auto rename = [&](int item) {
        if (item < 0 || static_cast<std::size_t>(item) >= ids.size()) {
            throw std::invalid_argument("the item renaming does not cover every item");
        }
        return ids[static_cast<std::size_t>(item)];
    };
    struct Record {
        std::vector<int> items;
        double upper, lower, bound;
    };
    std::vector<Record> records;
    bool keepsOrder = true;
    double largestBound = b.root->extensionBound * b.factorOf(b.root, b.tid);
    struct Frame {
        const CountedNode* node;
        std::size_t depth;
    };
    std::vector<Frame> stack{{b.root, 0}};
    std::vector<int> path;
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        path.resize(frame.depth);
        if (frame.node != b.root) {
            const int item = rename(frame.node->item);
            if (!path.empty() && item <= path.back()) keepsOrder = false;
            path.push_back(item);
            const double f = b.factorOf(frame.node, b.tid);
            records.push_back({path, frame.node->count * f, (frame.node->count - frame.node->err) * f,
                               frame.node->extensionBound * f});
            largestBound = std::max(largestBound, records.back().bound);
        }
        for (std::size_t i = frame.node->children.size(); i-- > 0;) {
            stack.push_back({frame.node->children[i], path.size()});
        }
    }
    auto out = emptyLike(b);
    if (!keepsOrder) {
        out->root->extensionBound = largestBound;
        for (Record& r : records) {
            std::sort(r.items.begin(), r.items.end());
            r.bound = std::min(largestBound, r.upper);
        }
        std::sort(records.begin(), records.end(), [](const Record& x, const Record& y) {
            return x.items.size() != y.items.size() ? x.items.size() < y.items.size() : x.items < y.items;
        });
    }
    for (const Record& r : records) {
        CountedNode* node = out->root;
        for (std::size_t k = 0; k + 1 < r.items.size(); ++k) {
            CountedNode* next = node->findChild(r.items[k]);
            if (!next) next = addNode(*out, node, r.items[k], largestBound, 0.0, largestBound);
            node = next;
        }
        addNode(*out, node, r.items.back(), r.upper, std::min(r.lower, r.upper), r.bound);
    }
    return out;
}

}  // namespace

void CompleteEngine::merge(const Engine& otherEngine, const std::vector<int>& otherIds) {
    checkMergeable(*this, otherEngine);
    const CompleteEngine& other = static_cast<const CompleteEngine&>(otherEngine);
    Impl& a = *impl_;
    std::unique_ptr<Impl> renamedOther;
    if (!otherIds.empty() && other.impl_->tid > 0) renamedOther = renamed(*other.impl_, otherIds);
    const Impl& b = renamedOther ? *renamedOther : *other.impl_;
    if (b.tid == 0) return;
    const Clock clock = a.tid == 0 ? b.clock : a.clock;
    if (a.tid > 0 && a.clock != b.clock) {
        throw std::invalid_argument("one miner decays by time and the other per transaction");
    }
    if (clock != Clock::Time && a.params.decay != 1.0) {
        throw std::invalid_argument(
            "miners whose decay counts transactions merge only without decay (decay = 1): the "
            "parts of a stream have no common transaction count; feed them with times to merge "
            "decayed miners");
    }
    if (std::int64_t{a.tid} + b.tid > INT_MAX) {
        throw std::invalid_argument("the merged miner would hold more than 2147483647 transactions");
    }
    // The later clock, and each side's decay to it.
    double mergeTime = 0.0, factorA = 1.0, factorB = 1.0;
    if (clock == Clock::Time) {
        const double timeA = a.tid > 0 ? a.timeOf(a.tid) : b.timeOf(b.tid);
        const double timeB = b.timeOf(b.tid);
        mergeTime = std::max(timeA, timeB);
        factorA = std::exp(a.logDecay * (mergeTime - timeA));
        factorB = std::exp(b.logDecay * (mergeTime - timeB));
    }

    // The recent transactions of both, in time order: a read of the union
    // counts what it reports over them, whichever side held it.
    TransactionWindow window = mergeWindows(a.window, factorA, other.impl_->window, factorB, otherIds,
                                            a.logDecay, clock == Clock::Time, mergeTime);

    Impl merged(a.params);
    merged.clock = clock;
    merged.tid = a.tid + b.tid;
    merged.total = a.total * factorA + b.total * factorB;
    if (clock == Clock::Time) {
        merged.times.assign(1, mergeTime);
        merged.timesBase = merged.tid;
    }
    const double none = std::numeric_limits<double>::infinity();
    const Side rootA{a.root, 0.0, factorA, none}, rootB{b.root, 0.0, factorB, none};
    merged.root->extensionBound = intervalOf(a, rootA).extensions + intervalOf(b, rootB).extensions;
    merged.root->lastTid = merged.tid;

    struct Frame {
        CountedNode* node;
        Side a, b;
    };
    std::vector<Frame> stack{{merged.root, rootA, rootB}};
    std::vector<int> items;
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        // The union of the children, in the order of side a, then side b's others.
        items.clear();
        if (frame.a.node) {
            for (std::size_t i = 0; i < frame.a.node->children.size(); ++i) items.push_back(frame.a.node->children.itemAt(i));
        }
        if (frame.b.node) {
            for (std::size_t i = 0; i < frame.b.node->children.size(); ++i) {
                const int item = frame.b.node->children.itemAt(i);
                if (!frame.a.node || !frame.a.node->findChild(item)) items.push_back(item);
            }
        }
        for (int item : items) {
            const Side sa = childSide(a, frame.a, item), sb = childSide(b, frame.b, item);
            const Interval ia = intervalOf(a, sa), ib = intervalOf(b, sb);
            const double upper = ia.upper + ib.upper;
            CountedNode* child = addNode(merged, frame.node, item, upper,
                                         std::min(upper, ia.lower + ib.lower), ia.extensions + ib.extensions);
            stack.push_back({child, sa, sb});
        }
    }
    std::swap(a.root, merged.root);
    std::swap(a.nodes, merged.nodes);
    a.clock = merged.clock;
    a.tid = merged.tid;
    a.total = merged.total;
    a.times = std::move(merged.times);
    a.timesBase = merged.timesBase;
    a.window = std::move(window);
    a.workSinceSweep = 0;
    a.sweep();
}
