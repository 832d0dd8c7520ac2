// The insertion phase of a transaction: add the itemsets the transaction
// contains and the tree lacks, at once or when their estimated count is high
// enough.
#include "trie.h"

bool Trie::insertionPhase(const Itemset& transaction, int tid, double decay,
                          double upperSupport, double total, int pos) {
    currentTid = tid;
    insertionPhase(transaction, tid, decay, upperSupport, total, pos, root);
    return true;
}

// Visits `node` and scans the positions pos, pos+1, ... of the transaction:
// a child that is missing is offered to delayedInsertion, and a child that is
// there (or was just inserted by estimate) is visited from the next position.
// The visits are kept on an explicit stack rather than the C stack.
bool Trie::insertionPhase(const Itemset& transaction, int tid, double decay,
                          double upperSupport, double total, int pos, Node* node) {
    struct Visit {
        Node* node;
        int start;  // the position the visit began at
        int next;   // the next position to scan
    };
    const int length = static_cast<int>(transaction.size());
    std::vector<Visit> visits{{node, pos, pos}};
    while (!visits.empty()) {
        Visit& visit = visits.back();
        if (visit.next == visit.start) VARDECK_COUNT(nodesVisited);
        if (visit.start < 0 || visit.next >= length) {
            visits.pop_back();
            continue;
        }
        const int k = visit.next++;
        Node* parent = visit.node;
        const int start = visit.start;
        Node* child = parent->findChild(transaction[k]);
        if (!child &&
            delayedInsertion(transaction, tid, decay, upperSupport, total, start, k, parent)) {
            child = parent->findChild(transaction[k]);
        }
        if (child) visits.push_back({child, k + 1, k + 1});
    }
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
        node->appendChild(item, 1.0, 0.0, tid);
        return false;
    }
    const double fromSubsets = cMax(transaction, start, index);
    const double lower = cMin(transaction, start, index, total);
    const double bound = cUpper(transaction, upperSupport, total, decay);
    const double upper = bound < fromSubsets ? bound : fromSubsets;  // NaN bound: fromSubsets
    if (upper / total >= insSup) {
        node->appendChild(item, upper, upper - lower, tid);
        return true;
    }
    return false;
}
