// Merging complete-counting engines fed disjoint parts of one stream.
//
// Every side is brought to the latest of their clocks.  For an itemset X
// that a side holds, that side's interval of X's count is its [count - err,
// count]; for one it does not hold, it is [0, b], b a bound on what the
// side did not track: the extensionBound and the count of X's deepest held
// prefix P, and the count of each item of P (every itemset with that
// prefix that the side lacks holds no more).  Below P the side's true counts
// only shrink, and none exceeds the count of X's last item there; so the
// sides that lack X are bounded together by the sum of their bounds at the
// points where each left off, and by the sum of their counts of X's last
// item.  The merged interval is the sum over the sides, the merged bound on
// a node's extensions likewise, so every interval stays honest; a merged
// itemset costs work for the sides that hold it or its prefix, not for
// every side.  The recent transactions of all are merged in time order, so
// that a read of the union narrows what it reports to their count.  The
// union is built apart and swapped in only when it is whole, then swept
// once, against the merged total, so that what fell below pruningSup goes
// (what would fall below it as it is made is not made).
#include "engine_complete_tree.h"
#include "engine_params.h"
#include "window_merge.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

namespace {

// The upper count of a single item on one side (decayed to the merge): its
// node's, or the side's bound on the items it does not hold.
double itemUpper(const CompleteEngine::Impl& e, double factor, int item) {
    if (const CountedNode* n = e.root->findChild(item)) return n->count * e.factorOf(n, e.tid) * factor;
    return e.root->extensionBound * e.factorOf(e.root, e.tid) * factor;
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

void CompleteEngine::mergeAll(const std::vector<MergeInput>& others) { mergeSides(others, nullptr); }

void CompleteEngine::mergeAllLater(const std::vector<MergeInput>& others, PendingMerge& later) {
    mergeSides(others, &later);
}

void CompleteEngine::finishMerge(PendingMerge& later) {
    if (!later.started()) return;
    Impl& a = *impl_;
    const bool timed = a.clock == Clock::Time;
    a.window = later.interleave(a.window, a.logDecay, timed, a.lastTime());
    a.workSinceSweep = 0;
    a.sweep();
}

void CompleteEngine::mergeSides(const std::vector<MergeInput>& others, PendingMerge* later) {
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
    std::vector<MergedSide> fed;
    if (a.tid > 0) fed.push_back({a.clock, a.tid});
    for (const MergeInput& other : others) {
        const Impl& b = *static_cast<const CompleteEngine&>(*other.engine).impl_;
        if (b.tid == 0) continue;
        fed.push_back({b.clock, b.tid});
        sides.push_back(&b);
        renames.push_back(&other.ids);
    }
    if (sides.empty() || (a.tid > 0 && sides.size() == 1)) return;
    const std::int64_t transactions = checkMergedSides(fed, a.params.decay);
    const Clock clock = sides.front()->clock;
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
    // counts what it reports over them, whichever side held it.  A merge
    // whose inputs come one at a time copies them out, this engine's own
    // with the first, to be interleaved once the last has come.
    TransactionWindow window(0.0, 0);
    std::vector<WindowRun> runs;
    if (!later) {
        std::vector<WindowPart> windows;
        for (std::size_t j = 0; j < k; ++j) windows.push_back({&sides[j]->window, factors[j], renames[j]});
        window = mergeWindows(windows, a.window, a.logDecay, clock == Clock::Time, mergeTime);
    } else {
        runs = later->fresh(a.window, a.lastTime());
        for (std::size_t j = 0; j < k; ++j) {
            if (sides[j] != &a) runs.emplace_back(sides[j]->window, renames[j], sides[j]->lastTime());
        }
    }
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

    // Each side's bound on the single items it does not hold, and for every
    // item any side holds, the sum over the sides of their upper counts of
    // it (work for the items each side holds, not for every side and item).
    std::vector<double> notHeld(k);
    double notHeldSum = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
        const Impl& side = *sides[j];
        notHeld[j] = side.root->extensionBound * side.factorOf(side.root, side.tid) * factors[j];
        notHeldSum += notHeld[j];
    }
    // The items, numbered densely in the order met; each side's upper count
    // of each, in one table where it is not too large (else looked up in
    // the side's tree each time: an itemset's items are met at every depth).
    std::unordered_map<int, std::uint32_t> itemIndex;
    std::vector<double> itemSums;
    std::vector<std::pair<std::uint32_t, double>> held;  // (item, upper) of every side, side by side
    std::vector<std::size_t> heldFrom(k + 1, 0);
    for (std::size_t j = 0; j < k; ++j) {
        const Impl& side = *sides[j];
        for (std::size_t i = 0; i < side.root->children.size(); ++i) {
            const int item = side.root->children.itemAt(i);
            const auto at = itemIndex.emplace(item, static_cast<std::uint32_t>(itemSums.size()));
            if (at.second) itemSums.push_back(notHeldSum);
            const double upper = itemUpper(side, factors[j], item);
            itemSums[at.first->second] += upper - notHeld[j];
            held.push_back({at.first->second, upper});
        }
        heldFrom[j + 1] = held.size();
    }
    const std::size_t items = itemSums.size();
    constexpr std::size_t kMostTabled = std::size_t{1} << 23;
    std::vector<double> uppers;
    if (items > 0 && k <= kMostTabled / items) {
        uppers.resize(k * items);
        for (std::size_t j = 0; j < k; ++j) {
            std::fill(uppers.begin() + static_cast<std::ptrdiff_t>(j * items),
                      uppers.begin() + static_cast<std::ptrdiff_t>((j + 1) * items), notHeld[j]);
            for (std::size_t h = heldFrom[j]; h < heldFrom[j + 1]; ++h) uppers[j * items + held[h].first] = held[h].second;
        }
    }
    held = {};
    // A side's upper count of an item (its index, or -1 for one no side holds).
    const auto upperOf = [&](std::size_t j, int item, std::int64_t index) {
        if (index < 0) return notHeld[j];
        if (!uppers.empty()) return uppers[j * items + static_cast<std::size_t>(index)];
        return itemUpper(*sides[j], factors[j], item);
    };

    // The union of the trees, depth first.  Level d holds the merged node
    // reached, the sides that hold its itemset (decayed to the merge), the
    // bound on it of the sides that do not, together, and the children of
    // the held nodes by item, still to merge.
    struct View {
        std::size_t side;
        const CountedNode* node;
        double upper, lower, extensions;
        double itemCap;  // the least upper count of the itemset's items on that side
        double missing;  // the side's bound on an extension it lacks
    };
    // A child of a held node: its item and the view it came from, in one
    // key that sorts by item, then view.
    struct Entry {
        std::uint64_t key;
        const CountedNode* child;
        static std::uint64_t keyOf(int item, std::size_t view) {
            return (std::uint64_t{static_cast<std::uint32_t>(item) ^ 0x80000000u} << 32) | view;
        }
        int item() const { return static_cast<int>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u); }
        std::size_t view() const { return static_cast<std::size_t>(key & 0xFFFFFFFFu); }
        bool operator<(const Entry& o) const { return key < o.key; }
    };
    struct Level {
        CountedNode* node = nullptr;
        std::vector<View> held;
        double lacking = 0.0;  // bound on the itemset's count on the sides that lack it
        double missing = 0.0;  // the sum of held[].missing
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> levels(1);
    // Enters levels[d], whose node, held and lacking are set.
    const auto enter = [&](std::size_t d) {
        Level& level = levels[d];
        level.next = 0;
        level.missing = 0.0;
        level.entries.clear();
        for (std::size_t v = 0; v < level.held.size(); ++v) {
            const View& view = level.held[v];
            level.missing += view.missing;
            for (std::size_t i = 0; i < view.node->children.size(); ++i) {
                level.entries.push_back({Entry::keyOf(view.node->children.itemAt(i), v), view.node->children[i]});
            }
        }
        std::sort(level.entries.begin(), level.entries.end());
    };
    const double none = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < k; ++j) {
        // The root's count is not kept: its bound on extensions is all it has.
        const double ext = notHeld[j];
        levels[0].held.push_back({j, sides[j]->root, ext, 0.0, ext, none, ext});
        merged.root->extensionBound += ext;
    }
    levels[0].node = merged.root;
    enter(0);
    std::size_t d = 0;
    while (true) {
        if (levels[d].next == levels[d].entries.size()) {
            if (d == 0) break;
            --d;
            continue;
        }
        if (levels.size() < d + 2) levels.resize(d + 2);
        Level& level = levels[d];
        Level& next = levels[d + 1];
        const int item = level.entries[level.next].item();
        const auto indexed = itemIndex.find(item);
        const std::int64_t index = indexed == itemIndex.end() ? -1 : std::int64_t{indexed->second};
        const double itemSum = index < 0 ? notHeldSum : itemSums[static_cast<std::size_t>(index)];
        next.held.clear();
        double upper = 0.0, lower = 0.0, extensions = 0.0, heldMissing = 0.0, heldItem = 0.0;
        for (; level.next < level.entries.size() && level.entries[level.next].item() == item; ++level.next) {
            const Entry& entry = level.entries[level.next];
            const View& parent = level.held[entry.view()];
            const Impl& side = *sides[parent.side];
            const double f = side.factorOf(entry.child, side.tid) * factors[parent.side];
            // At the root, the child is the item's own node.
            const double itemHere = d == 0 ? entry.child->count * side.factorOf(entry.child, side.tid) * factors[parent.side]
                                           : upperOf(parent.side, item, index);
            View view{parent.side, entry.child, entry.child->count * f, (entry.child->count - entry.child->err) * f,
                      entry.child->extensionBound * f, std::min(parent.itemCap, itemHere), 0.0};
            view.missing = std::min({view.extensions, view.upper, view.itemCap});
            upper += view.upper;
            lower += view.lower;
            extensions += view.extensions;
            heldMissing += parent.missing;
            heldItem += itemHere;
            next.held.push_back(view);
        }
        // The sides that lack the itemset: those that lacked its prefix, and
        // those that held the prefix but not it (each bounded by its
        // bound on the prefix's extensions); none has more than its count
        // of the item.  (Sums of whole counts subtract exactly.)
        const double leftOff = next.held.size() == level.held.size() ? 0.0 : std::max(0.0, level.missing - heldMissing);
        const double itemLeft = next.held.size() == k ? 0.0 : std::max(0.0, itemSum - heldItem);
        next.lacking = std::min(level.lacking + leftOff, itemLeft);
        upper += next.lacking;
        extensions += next.lacking;
        // What the sweep after the merge would prune (with its subtree) is
        // not made: its parent takes its count as the bound on its extensions
        // as the sweep would have it.
        if (upper / merged.total < a.params.pruningSup) {
            level.node->extensionBound = std::max(level.node->extensionBound, upper);
            continue;
        }
        next.node = addNode(merged, level.node, item, upper, std::min(upper, lower), extensions);
        enter(d + 1);
        ++d;
    }
    // What waits is kept before anything changes (keep() may throw).
    if (later) later->keep(runs, a.window);
    std::swap(a.root, merged.root);
    std::swap(a.nodes, merged.nodes);
    a.clock = merged.clock;
    a.tid = merged.tid;
    a.total = merged.total;
    a.times = std::move(merged.times);
    a.timesBase = merged.timesBase;
    a.workSinceSweep = 0;
    if (!later) {
        a.window = std::move(window);
        a.sweep();
    }
}

void Engine::mergeAll(const std::vector<MergeInput>& others) {
    for (const MergeInput& other : others) checkMergeable(*this, *other.engine);
    for (const MergeInput& other : others) merge(*other.engine, other.ids);
}

void Engine::mergeAllLater(const std::vector<MergeInput>& others, PendingMerge&) { mergeAll(others); }

void Engine::finishMerge(PendingMerge&) {}
