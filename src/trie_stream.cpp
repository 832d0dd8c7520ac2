// Processing of one transaction of the stream.
#include "trie.h"

#include <algorithm>

// Sorts the transaction (repeated items stay), runs the update phase from
// every position, and only then the insertion phase from every position, so
// that every insertion decision sees the counts and pruning of this same
// transaction.  An empty transaction changes nothing, not even currentTid.
bool Trie::processTransaction(Itemset transaction, int tid, double decay, double upperSupport,
                              double total) {
    std::sort(transaction.begin(), transaction.end());
    if (undo) undo->currentTid = currentTid;
    countWork(1);
    const int length = static_cast<int>(transaction.size());
    // Every item is looked up at the root, by the update phase and again by
    // the insertion phase: a wide root's index is asked for at once.
    for (const int item : transaction) root->children.prefetchLookup(item);
    {
        // Subtrees pruned by the update phase are freed together at its end,
        // also when it ends with an exception.
        struct Release {
            Trie& trie;
            ~Release() {
                trie.holdPrunedSubtrees = false;
                trie.freePrunedSubtrees();
            }
        } release{*this};
        holdPrunedSubtrees = true;
        for (int i = 0; i < length; ++i) updateWord(transaction, tid, decay, total, 0, i);
    }
    insertionPhaseFromEveryPosition(transaction, tid, decay, upperSupport, total);
    return true;
}

void Trie::lookForStop() {
    workSinceLook = 0;
    if (stopHook(stopContext)) throw TransactionStopped();
}

void Trie::undoTransaction() {
    if (!undo) return;
    for (auto a = undo->added.rbegin(); a != undo->added.rend(); ++a) {
        a->parent->removeChild(a->item);
    }
    for (auto p = undo->pruned.rbegin(); p != undo->pruned.rend(); ++p) {
        p->parent->insertChildAt(p->position, p->child);
    }
    for (auto c = undo->counted.rbegin(); c != undo->counted.rend(); ++c) {
        c->node->count = c->count;
        c->node->err = c->err;
        c->node->lastTid = c->lastTid;
    }
    currentTid = undo->currentTid;
    undo->added.clear();
    undo->pruned.clear();
    undo->counted.clear();
}

void Trie::commitTransaction() {
    if (!undo) return;
    for (const UndoLog::Pruned& p : undo->pruned) {
        deleteDescendentNodes(p.child);
        delete p.child;
    }
    undo->added.clear();
    undo->pruned.clear();
    undo->counted.clear();
}
