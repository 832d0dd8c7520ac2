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

// Kept from call to call; see the scratch of the insertion phase.
std::vector<Node*>& subtreesToFree() {
    static std::vector<Node*>& pending = *new std::vector<Node*>();
    return pending;
}

// Moves the children of `parent` onto `pending`, fetching them into the cache
// as they go; false (and nothing moved) when `pending` cannot grow.
bool unlinkChildren(std::vector<Node*>& pending, Node* parent) {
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
}

// A short queue of nodes on their way through the cache.
template <std::size_t kSize>
struct InFlight {
    Node* nodes[kSize];
    std::size_t first = 0, count = 0;

    bool empty() const { return count == 0; }
    bool full() const { return count == kSize; }
    void push(Node* node) { nodes[(first + count++) % kSize] = node; }
    Node* pop() {
        Node* node = nodes[first];
        first = (first + 1) % kSize;
        --count;
        return node;
    }
};

// Frees the subtrees on `pending`, their roots included.  Freeing is bound by
// memory, not by work: every node and its child array is read once, long
// after it was last touched.  So a node goes through two short queues before
// it is freed: while in the first, the node itself is fetched; entering the
// second, its child array.  The more subtrees are freed together, the more
// of them are on their way at once.  If the stack cannot grow, the subtree in
// hand is freed leaf by leaf instead, so this never fails.
void freeSubtrees(std::vector<Node*>& pending) {
    InFlight<8> arriving;  // the node is being fetched
    InFlight<8> readable;  // the node is here, its child array is being fetched
    while (true) {
        while (!arriving.full() && !pending.empty()) {
            prefetchNode(pending.back());
            arriving.push(pending.back());
            pending.pop_back();
        }
        if (!readable.empty() && (readable.full() || arriving.empty())) {
            Node* current = readable.pop();
            if (!current->children.empty() && !unlinkChildren(pending, current)) {
                freeLeafByLeaf(current);
            }
            delete current;
            continue;
        }
        if (arriving.empty()) break;
        Node* next = arriving.pop();
        if (const void* block = next->children.arrayBlock()) prefetchNode(block);
        readable.push(next);
    }
    if (pending.capacity() > (std::size_t{1} << 16)) std::vector<Node*>().swap(pending);
}

}  // namespace

// Frees everything below `node`: its children are unlinked all at once and
// freed with their subtrees.
void Trie::deleteDescendentNodes(Node* node) {
    if (node->children.empty()) return;  // most pruned itemsets are leaves
    std::vector<Node*>& pending = subtreesToFree();
    pending.clear();
    if (!unlinkChildren(pending, node)) {
        freeLeafByLeaf(node);
        return;
    }
    freeSubtrees(pending);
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
    deleteDescendentNodes(subtree);
    delete subtree;
}

void Trie::freePrunedSubtrees() {
    if (prunedSubtrees.empty()) return;
    std::vector<Node*>& pending = subtreesToFree();
    pending.clear();
    std::swap(pending, prunedSubtrees);
    freeSubtrees(pending);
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
