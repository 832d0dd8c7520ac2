// Removal of whole subtrees (pruning) and deletion of single itemsets.
#include "trie_free.h"

#include <algorithm>
#include <new>
#include <ostream>
#include <vector>


// Frees everything below `node`: its children are unlinked all at once and
// freed with their subtrees.
void Trie::deleteDescendentNodes(Node* node) {
    if (node->children.empty()) return;  // most pruned itemsets are leaves
    std::vector<Node*>& pending = subtreesToFree<Node>();
    pending.clear();
    if (!unlinkChildren(pending, node)) {
        freeLeafByLeaf<Node>(node);
        return;
    }
    freeSubtrees<Node>(pending);
}

// Takes a subtree that has been unlinked from the tree: freed with the others
// held at the end of the update phase, or at once.
void Trie::freeLater(Node* subtree) {
    if (holdPrunedSubtrees) {
        try {
            prunedSubtrees.push_back(subtree);
            return;
        } catch (const std::bad_alloc&) {
            // freed at once below
        }
    }
    freeSubtree(subtree);
}

void Trie::freePrunedSubtrees() {
    if (prunedSubtrees.empty()) return;
    std::vector<Node*>& pending = subtreesToFree<Node>();
    pending.clear();
    std::swap(pending, prunedSubtrees);
    freeSubtrees<Node>(pending);
    if (prunedSubtrees.capacity() > 4096) std::vector<Node*>().swap(prunedSubtrees);
}

bool Trie::deleteChildNodeAndDescendents(Node* node, int item) {
    Node* child = node->findChild(item);
    if (!child) return false;
    deleteDescendentNodes(child);
    node->removeChild(item);
    return true;
}

bool Trie::deleteItemset(Itemset itemset) {
    std::sort(itemset.begin(), itemset.end());
    if (itemset.empty()) return false;
    const int first = itemset[0];
    Node* child = root->findChild(first);
    if (!child) return false;
    if (deleteWordRecursion(std::move(itemset), 1, child) != 1) return false;
    root->removeChild(first);
    return true;
}

// Walks down the itemset's path ("r1" per node reached, "r2" where the walk
// stops), then on the way back up removes the node where it stopped if that
// is a leaf, and every ancestor this leaves childless.  Returns 1 when `node`
// itself is left childless and its parent is to remove it, 2 when it stays.
int Trie::deleteWordRecursion(Itemset itemset, int depth, Node* node) {
    std::vector<Node*> ancestors;  // ancestors[i] sits at depth `depth` + i
    Node* current = node;
    for (std::size_t next = static_cast<std::size_t>(depth);; ++next) {
        *out << "r1" << std::endl;
        Node* child = (depth >= 0 && next < itemset.size()) ? current->findChild(itemset[next])
                                                            : nullptr;
        if (!child) break;
        ancestors.push_back(current);
        current = child;
    }
    *out << "r2" << std::endl;

    int verdict = current->children.empty() ? 1 : 2;
    for (std::size_t level = ancestors.size(); level-- > 0 && verdict == 1;) {
        Node* parent = ancestors[level];
        parent->removeChild(itemset[static_cast<std::size_t>(depth) + level]);
        verdict = parent->children.empty() ? 1 : 2;
    }
    return verdict;
}
