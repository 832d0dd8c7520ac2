// Reporting: extraction of the frequent itemsets and the listing of the tree.
#include "trie.h"

#include <climits>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

int ceilingToInt(double value) {
    if (std::isnan(value)) return INT_MIN;
    const double up = std::ceil(value);
    if (up > 2147483647.0) return INT_MAX;
    if (up < -2147483647.0) return -INT_MAX;
    return static_cast<int>(up);
}

std::vector<std::vector<int>> Trie::getMostFrequentItemset(double total) {
    std::vector<std::vector<int>> result;
    std::vector<int> counts, errs, currentItemset;
    getMostFrequentItemset(root, result, counts, errs, currentItemset, 0, total);
    result.push_back(counts);
    result.push_back(errs);
    return result;
}

// Pre-order walk in stored child order.  Each node is first decayed up to
// currentTid with decayRate (and keeps the decayed values); a node that then
// fails minsup <= count / total is not reported and its subtree is skipped.
// The walk keeps its path on an explicit stack.
void Trie::getMostFrequentItemset(Node* node, std::vector<std::vector<int>>& itemsets,
                                  std::vector<int>& counts, std::vector<int>& errs,
                                  std::vector<int>& currentItemset, int depth, double total) {
    // Every reported itemset is a copy of the whole path, so a long frequent
    // path makes a result quadratic in its length.  Refuse one that would take
    // more than a thirty-second of the machine's memory instead of exhausting it.
    const std::size_t itemLimit = physicalMemoryBytes() / 32 / sizeof(int);
    std::size_t itemsReported = 0;

    auto visit = [&](Node* n) {
        if (n->lastTid < currentTid) {
            const double f = decayPower(decayRate, std::int64_t{currentTid} - n->lastTid);
            n->count = f * n->count;
            n->err = f * n->err;
            n->lastTid = currentTid;
        }
        if (!(minsup <= n->count / total)) return false;
        currentItemset.push_back(n->item);
        itemsReported += currentItemset.size();
        if (itemsReported > itemLimit) {
            throw std::length_error(
                "the frequent itemsets would hold more than " + std::to_string(itemLimit) +
                " items in all (a very long frequent path); raise minsup");
        }
        itemsets.push_back(currentItemset);
        counts.push_back(ceilingToInt(n->count));
        errs.push_back(ceilingToInt(n->err));
        return true;
    };

    (void)depth;  // the depth of a node has no bearing on whether it is reported
    const std::size_t before = currentItemset.size();
    if (node != root && !visit(node)) return;
    const std::size_t base = currentItemset.size();
    preOrder(node, [&](Node* n, std::size_t d) {
        currentItemset.resize(base + d - 1);
        return visit(n);
    });
    currentItemset.resize(before);
}

void Trie::printTree(Node* node, int maxDepth, int depth) {
    if (maxDepth >= 0 && depth > maxDepth) return;
    auto printLine = [this](const Node* n) {
        *out << n->item << " : count :" << n->count << ", err: " << n->err << std::endl;
    };
    auto descends = [maxDepth](int d) { return maxDepth < 0 || d < maxDepth; };

    if (node) {
        printLine(node);
    } else {
        node = root;
    }
    if (!descends(depth)) return;

    const Node* top = node;
    preOrder(top, [&](const Node* child, std::size_t d) {
        printLine(child);
        return descends(depth + static_cast<int>(d));
    });
}
