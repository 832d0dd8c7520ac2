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
    mergeAll({{&otherEngine, otherIds}});
}

void CompleteEngine::mergeAll(const std::vector<MergeInput>& others) {
    for (const MergeInput& other : others) checkMergeable(*this, *other.engine);
    Impl& a = *impl_;
    // The sides that were fed (an empty one adds nothing), this engine's
    // first; each other one renamed into this engine's items where asked.
    std::vector<const Impl*> sides;
    std::vector<const std::vector<int>*> renames;
    if (a.tid > 0) {
        sides.push_back(&a);
        renames.push_back(nullptr);
    }
    std::int64_t transactions = a.tid;
    for (const MergeInput& other : others) {
        const Impl& b = *static_cast<const CompleteEngine&>(*other.engine).impl_;
        if (b.tid == 0) continue;
        if (!sides.empty() && sides.front()->clock != b.clock) {
            throw std::invalid_argument("one miner decays by time and the other per transaction");
        }
        transactions += b.tid;
        sides.push_back(&b);
        renames.push_back(&other.ids);
    }
    if (sides.empty() || (a.tid > 0 && sides.size() == 1)) return;
    const Clock clock = sides.front()->clock;
    if (clock != Clock::Time && a.params.decay != 1.0) {
        throw std::invalid_argument(
            "miners whose decay counts transactions merge only without decay (decay = 1): the "
            "parts of a stream have no common transaction count; feed them with times to merge "
            "decayed miners");
    }
    if (transactions > INT_MAX) {
        throw std::invalid_argument("the merged miner would hold more than 2147483647 transactions");
    }
    // The latest clock, and each side's decay to it.
    const std::size_t k = sides.size();
    double mergeTime = 0.0;
    std::vector<double> factors(k, 1.0);
    if (clock == Clock::Time) {
        mergeTime = sides.front()->timeOf(sides.front()->tid);
        for (const Impl* side : sides) mergeTime = std::max(mergeTime, side->timeOf(side->tid));
        for (std::size_t j = 0; j < k; ++j) {
            factors[j] = std::exp(a.logDecay * (mergeTime - sides[j]->timeOf(sides[j]->tid)));
        }
    }
    // The recent transactions of all, in time order: a read of the union
    // counts what it reports over them, whichever side held it.
    std::vector<WindowPart> windows;
    for (std::size_t j = 0; j < k; ++j) windows.push_back({&sides[j]->window, factors[j], renames[j]});
    TransactionWindow window = mergeWindows(windows, a.window, a.logDecay, clock == Clock::Time, mergeTime);
    // The trees in this engine's items (the windows are renamed as they merge).
    std::vector<std::unique_ptr<Impl>> renamedSides;
    for (std::size_t j = 0; j < k; ++j) {
        if (!renames[j] || renames[j]->empty()) continue;
        renamedSides.push_back(renamed(*sides[j], *renames[j]));
        sides[j] = renamedSides.back().get();
    }

    Impl merged(a.params);
    merged.clock = clock;
    merged.tid = static_cast<int>(transactions);
    for (std::size_t j = 0; j < k; ++j) merged.total += sides[j]->total * factors[j];
    if (clock == Clock::Time) {
        merged.times.assign(1, mergeTime);
        merged.timesBase = merged.tid;
    }
    merged.root->lastTid = merged.tid;

    // The union of the trees, depth first.  Level d holds the merged node
    // reached, the items of its children still to make, and each side's
    // view of it (sideViews[d * k + j]).
    struct Level {
        CountedNode* node;
        std::vector<int> items;
        std::size_t next;
    };
    std::vector<Level> levels;
    std::vector<Side> sideViews;
    std::vector<std::pair<int, std::size_t>> seen;
    // Enters `node` at level d: the union of the children its sides hold,
    // in the order of the first side that holds each.
    const auto enter = [&](std::size_t d, CountedNode* node) {
        if (levels.size() <= d) levels.resize(d + 1);
        Level& level = levels[d];
        level.node = node;
        level.next = 0;
        level.items.clear();
        std::size_t holding = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const CountedNode* held = sideViews[d * k + j].node;
            if (!held || held->children.size() == 0) continue;
            ++holding;
            for (std::size_t i = 0; i < held->children.size(); ++i) level.items.push_back(held->children.itemAt(i));
        }
        if (holding < 2) return;
        seen.clear();
        for (std::size_t i = 0; i < level.items.size(); ++i) seen.emplace_back(level.items[i], i);
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end(),
                               [](const auto& x, const auto& y) { return x.first == y.first; }),
                   seen.end());
        std::sort(seen.begin(), seen.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
        level.items.clear();
        for (const auto& s : seen) level.items.push_back(s.first);
    };
    const double none = std::numeric_limits<double>::infinity();
    sideViews.resize(2 * k);
    for (std::size_t j = 0; j < k; ++j) {
        sideViews[j] = {sides[j]->root, 0.0, factors[j], none};
        merged.root->extensionBound += intervalOf(*sides[j], sideViews[j]).extensions;
    }
    enter(0, merged.root);
    std::size_t d = 0;
    while (true) {
        Level& level = levels[d];
        if (level.next == level.items.size()) {
            if (d == 0) break;
            --d;
            continue;
        }
        const int item = level.items[level.next++];
        CountedNode* parent = level.node;
        if (sideViews.size() < (d + 2) * k) sideViews.resize((d + 2) * k);
        double upper = 0.0, lower = 0.0, extensions = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            Side& view = sideViews[(d + 1) * k + j];
            view = childSide(*sides[j], sideViews[d * k + j], item);
            const Interval in = intervalOf(*sides[j], view);
            upper += in.upper;
            lower += in.lower;
            extensions += in.extensions;
        }
        CountedNode* child = addNode(merged, parent, item, upper, std::min(upper, lower), extensions);
        ++d;
        enter(d, child);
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

void Engine::mergeAll(const std::vector<MergeInput>& others) {
    for (const MergeInput& other : others) checkMergeable(*this, *other.engine);
    for (const MergeInput& other : others) merge(*other.engine, other.ids);
}
