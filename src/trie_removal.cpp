// Removal of whole subtrees (pruning) and deletion of single itemsets.
#include "trie.h"

#include <algorithm>
#include <new>
#include <ostream>
#include <vector>

namespace {

// Frees everything below `node` without allocating: the last leaf first,
// each time found again from `node`.  Slow on deep trees; only for when the
// stack of the fast way cannot be had.
void freeLeafByLeaf(Node* node) {
    while (!node->children.empty()) {
        Node* parent = node;
        Node* leaf = node->children.back();
        while (!leaf->children.empty()) {
            parent = leaf;
            leaf = leaf->children.back();
        }
        parent->children.pop_back();
        delete leaf;
    }
}

}  // namespace

// Frees everything below `node`.  A node's children are unlinked all at once
// onto a stack of subtrees still to free, and fetched into the cache as they
// go on it; from the stack they pass through a short queue before they are
// read, so that each has had time to arrive: freeing is bound by memory, not
// by work.  If the stack cannot grow, the subtree in hand is freed leaf by
// leaf instead, so this never fails.
void Trie::deleteDescendentNodes(Node* node) {
    if (node->children.empty()) return;  // most pruned itemsets are leaves
    // Kept from call to call; see the scratch of the insertion phase.
    static std::vector<Node*>& pending = *new std::vector<Node*>();
    pending.clear();
    auto unlinkChildren = [](Node* parent) {
        const std::size_t needed = pending.size() + parent->children.size();
        if (pending.capacity() < needed) {
            try {
                pending.reserve(std::max(needed, 2 * pending.capacity()));
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        for (Node* child : parent->children) {
            prefetchNode(child);
            pending.push_back(child);
        }
        parent->children.clear();
        return true;
    };
    if (!unlinkChildren(node)) {
        freeLeafByLeaf(node);
        return;
    }
    constexpr std::size_t kWaiting = 16;
    Node* waiting[kWaiting];
    std::size_t first = 0, count = 0;
    while (true) {
        while (count < kWaiting && !pending.empty()) {
            waiting[(first + count++) % kWaiting] = pending.back();
            pending.pop_back();
        }
        if (count == 0) break;
        Node* current = waiting[first];
        first = (first + 1) % kWaiting;
        --count;
        if (!current->children.empty() && !unlinkChildren(current)) freeLeafByLeaf(current);
        delete current;
    }
    if (pending.capacity() > (std::size_t{1} << 16)) std::vector<Node*>().swap(pending);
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
