// The update phase of a transaction: bring every itemset the transaction
// reaches forward by decay, count the transaction in it, and prune itemsets of
// two or more items whose support has fallen below pruningSup.
#include "trie.h"

double decayPower(double decay, std::int64_t k) {
    std::uint64_t magnitude = k < 0 ? 0 - static_cast<std::uint64_t>(k)
                                    : static_cast<std::uint64_t>(k);
    double y = (magnitude & 1) ? decay : 1.0;
    double x = decay;
    for (magnitude >>= 1; magnitude != 0; magnitude >>= 1) {
        x = x * x;
        if (magnitude & 1) y = y * x;
    }
    return k >= 0 ? y : 1.0 / y;
}

namespace {

// tid - lastTid as a 32-bit two's-complement difference: transaction ids at
// opposite ends of the int range wrap around instead of overflowing.
std::int64_t tidDifference(int tid, int lastTid) {
    const std::uint32_t wrapped = static_cast<std::uint32_t>(tid) - static_cast<std::uint32_t>(lastTid);
    return wrapped <= 0x7fffffffu ? static_cast<std::int64_t>(wrapped)
                                  : static_cast<std::int64_t>(wrapped) - (std::int64_t{1} << 32);
}

void countOccurrence(Node* node, int depth, int tid, double decay, Trie::UndoLog* undo) {
    VARDECK_COUNT(nodesVisited);
    if (undo) undo->counted.push_back({node, node->count, node->err, node->lastTid});
    const double f = decayPower(decay, tidDifference(tid, node->lastTid));
    // A 1-itemset's count is exact; only longer itemsets carry an error.
    node->err = depth == 1 ? 0.0 : f * node->err;
    node->count = f * node->count + 1.0;
    node->lastTid = tid;
}

}  // namespace

bool Trie::updateWord(const Itemset& transaction, int tid, double decay, double total,
                      int depth, int pos) {
    updateWordRecursion(transaction, tid, decay, total, depth, pos, root);
    return true;
}

// At the root only the child for transaction[pos] is walked.  Below the root a
// node is counted, then its children for transaction[pos], transaction[pos+1],
// ... are walked in turn until the first position it has no child for; after
// each child's own walk the child is pruned if it has become too weak.
//
// The walk keeps its own stack of frames instead of recursing: a frame is a
// node whose scan is under way and the position its scan has reached.
bool Trie::updateWordRecursion(const Itemset& transaction, int tid, double decay, double total,
                               int depth, int pos, Node* node) {
    struct Frame {
        Node* node;
        int depth;
        int next;  // the position whose child is being (or is next to be) walked
        bool fetched;  // whether the children for the later positions were fetched
    };
    const int length = static_cast<int>(transaction.size());
    // Kept from call to call; see the scratch of the insertion phase.
    static std::vector<Frame>& frames = *new std::vector<Frame>();
    frames.clear();

    if (node == root) {
        if (pos < 0 || pos >= length) return true;
        frames.push_back({root, depth, pos, false});
        Node* child = root->findChild(transaction[pos]);
        if (!child) return true;
        countOccurrence(child, depth + 1, tid, decay, undo);
        frames.push_back({child, depth + 1, pos + 1, false});
    } else {
        countOccurrence(node, depth, tid, decay, undo);
        frames.push_back({node, depth, pos, false});
    }

    while (true) {
        countWork(1);
        Frame& top = frames.back();
        Node* child = nullptr;
        if (top.node != root && top.next >= 0 && top.next < length) {
            child = top.node->findChild(transaction[top.next]);
        }
        if (child) {
            if (!top.fetched && top.node != root) {
                // The walk will reach the children for the positions after
                // this one next, up to the first missing: fetch them while it
                // works below this one.
                top.fetched = true;
                for (int p = top.next + 1; p < length; ++p) {
                    const Node* later = top.node->findChild(transaction[static_cast<std::size_t>(p)]);
                    if (!later) break;
                    prefetchNode(later);
                }
            }
            const Frame entered{child, top.depth + 1, top.next + 1, false};
            countOccurrence(child, entered.depth, tid, decay, undo);
            frames.push_back(entered);
            continue;
        }
        // This node's scan is over: test it against its parent and let the
        // parent's scan move on to the next position.
        Node* finished = top.node;
        frames.pop_back();
        if (frames.empty()) break;
        Frame& parent = frames.back();
        if (pruningSup > finished->count / total && parent.depth > 0) {
            // As deleteChildNodeAndDescendents, but the freeing may wait.
            if (undo) {
                const std::size_t at = parent.node->children.positionOf(finished);
                undo->pruned.push_back({parent.node, finished, at});
                parent.node->detachChild(transaction[parent.next]);
            } else if (Node* pruned = parent.node->detachChild(transaction[parent.next])) {
                freeLater(pruned);
            }
        }
        if (parent.node == root) break;  // the root walks one child only
        ++parent.next;
    }
    // Scratch grown by a very long path is given back rather than kept.
    if (frames.capacity() > 4096) std::vector<Frame>().swap(frames);
    return true;
}
