// Removal of whole subtrees (pruning) and deletion of single itemsets.
#include "trie.h"

#include <algorithm>
#include <ostream>

// Frees everything below `node`, bottom-up and among siblings the last one
// first.  The stack holds the path being emptied; only the last child of a
// node is ever unlinked, so the tree stays whole if the stack cannot grow.
void Trie::deleteDescendentNodes(Node* node) {
    if (node->children.empty()) return;  // most pruned itemsets are leaves
    std::vector<Node*> path{node};
    while (!path.empty()) {
        Node* current = path.back();
        if (!current->children.empty()) {
            path.push_back(current->children.back());
            continue;
        }
        path.pop_back();
        if (path.empty()) break;  // `node` itself stays
        path.back()->children.pop_back();
        delete current;
    }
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
