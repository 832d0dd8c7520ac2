// Direct insertion and lookup of single itemsets, outside the stream.
#include "trie.h"

#include <algorithm>

void Trie::addItemsetDirectly(Itemset itemset) {
    std::sort(itemset.begin(), itemset.end());
    Node* node = root;
    for (int item : itemset) {
        Node* child = node->findChild(item);
        if (child) {
            child->count += 1.0;  // a plain occurrence: no decay, err and lastTid kept
        } else {
            // Counted as of the latest transaction, so the next update decays
            // it only by what happens after this call.
            child = node->appendChild(item, 1.0, 0.0, currentTid);
        }
        node = child;
    }
}

bool Trie::searchItemset(Itemset itemset) {
    std::sort(itemset.begin(), itemset.end());
    Node* node = root;
    for (int item : itemset) {
        node = node->findChild(item);
        if (!node) return false;
    }
    return true;
}
