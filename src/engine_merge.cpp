// Merging two complete-counting engines fed disjoint parts of one stream.
//
// Both sides are brought to the later of their clocks.  For an itemset X
// that a side holds, that side's interval of X's count is its [count - err,
// count]; for one it does not hold, it is [0, b], b the bound on what the
// side did not track: the extensionBound of X's deepest held prefix (it
// bounds every itemset with that prefix that the side lacks).  The merged
// interval is the sum of the two, and the merged bound on a node's
// extensions is the sum of the sides' bounds, so every interval stays
// honest.  The union is built apart and swapped in only when it is whole,
// then swept, so that what fell below pruningSup goes.
#include "engine_complete_tree.h"

#include <utility>

namespace {

// One side's view of the itemset reached: its node, or the bound on it.
struct Side {
    const CountedNode* node;  // null when the side does not hold the itemset
    double bound;             // decayed to the merge: bound on it when not held
    double factor;            // decay from the side's clock to the merge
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

Side childSide(const CompleteEngine::Impl& e, const Side& s, int item) {
    if (!s.node) return s;
    if (const Node* child = s.node->findChild(item)) return {counted(child), 0.0, s.factor};
    return {nullptr, intervalOf(e, s).extensions, s.factor};
}

bool sameParams(const EngineParams& a, const EngineParams& b) {
    return a.minsup == b.minsup && a.insSup == b.insSup && a.pruningSup == b.pruningSup &&
           a.decay == b.decay && a.upperSup == b.upperSup && a.maxLength == b.maxLength;
}

}  // namespace

void CompleteEngine::merge(const CompleteEngine& other) {
    Impl& a = *impl_;
    const Impl& b = *other.impl_;
    if (&a == &b) throw std::invalid_argument("a miner cannot be merged with itself");
    if (!sameParams(a.params, b.params)) {
        throw std::invalid_argument("the miners differ in their parameters (minsup, ins_sup, "
                                    "pruning_sup, decay or max_length): only miners made alike merge");
    }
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

    Impl merged(a.params);
    merged.clock = clock;
    merged.tid = a.tid + b.tid;
    merged.total = a.total * factorA + b.total * factorB;
    if (clock == Clock::Time) {
        merged.times.assign(1, mergeTime);
        merged.timesBase = merged.tid;
    }
    const Side rootA{a.root, 0.0, factorA}, rootB{b.root, 0.0, factorB};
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
            if (merged.nodes == merged.params.nodeBudget) {
                throw NodeBudgetExceeded("the merged miner would hold more than its budget of " +
                                         std::to_string(merged.params.nodeBudget) +
                                         " itemsets; raise `max_nodes`");
            }
            const double upper = ia.upper + ib.upper;
            const double lower = std::min(upper, ia.lower + ib.lower);
            auto child = std::make_unique<CountedNode>(item, upper, upper - lower, merged.tid,
                                                       ia.extensions + ib.extensions);
            frame.node->appendChildNode(child.get());
            ++merged.nodes;
            stack.push_back({child.release(), sa, sb});
        }
    }
    std::swap(a.root, merged.root);
    std::swap(a.nodes, merged.nodes);
    a.clock = merged.clock;
    a.tid = merged.tid;
    a.total = merged.total;
    a.times = std::move(merged.times);
    a.timesBase = merged.timesBase;
    a.workSinceSweep = 0;
    a.sweep();
}
