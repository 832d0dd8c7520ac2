// Freeing whole subtrees, for every tree of the library: the documented
// tree (Node) and the complete engine's (CountedNode).  Nothing here
// recurses or can fail: when a stack cannot grow, a subtree is freed leaf by
// leaf instead.
#ifndef VARDECK_TRIE_FREE_H
#define VARDECK_TRIE_FREE_H

#include <algorithm>
#include <new>
#include <vector>

#include "trie.h"


// Frees everything below `node` without allocating: the last leaf first,
// each time found again from `node`.  Slow on deep trees; only for when the
// stack of the fast way cannot be had.
template <class NodeT>
std::size_t freeLeafByLeaf(NodeT* node) {
    std::size_t freed = 0;
    while (!node->children.empty()) {
        Node* parent = node;
        Node* leaf = node->children.back();
        while (!leaf->children.empty()) {
            parent = leaf;
            leaf = leaf->children.back();
        }
        parent->children.pop_back();
        delete static_cast<NodeT*>(leaf);
        ++freed;
    }
    return freed;
}

// Kept from call to call; see the scratch of the insertion phase.
inline std::vector<Node*>& subtreesToFree() {
    static std::vector<Node*>& pending = *new std::vector<Node*>();
    return pending;
}

// Moves the children of `parent` onto `pending`, fetching them into the cache
// as they go; false (and nothing moved) when `pending` cannot grow.
inline bool unlinkChildren(std::vector<Node*>& pending, Node* parent) {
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
template <class NodeT>
std::size_t freeSubtrees(std::vector<Node*>& pending) {
    std::size_t freed = 0;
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
                freed += freeLeafByLeaf(static_cast<NodeT*>(current));
            }
            delete static_cast<NodeT*>(current);
            ++freed;
            continue;
        }
        if (arriving.empty()) break;
        Node* next = arriving.pop();
        if (const void* block = next->children.arrayBlock()) prefetchNode(block);
        readable.push(next);
    }
    if (pending.capacity() > (std::size_t{1} << 16)) std::vector<Node*>().swap(pending);
    return freed;
}

// Frees `top`, unlinked from its tree, and everything below it; returns the
// number of nodes freed.  The one way both engines free a subtree: NodeT is
// the type of the tree's nodes, so each is freed as the type it was made.
template <class NodeT>
std::size_t freeSubtree(NodeT* top) {
    std::vector<Node*>& pending = subtreesToFree();
    pending.clear();
    try {
        pending.push_back(top);
    } catch (const std::bad_alloc&) {
        const std::size_t freed = freeLeafByLeaf(top);
        delete top;
        return freed + 1;
    }
    return freeSubtrees<NodeT>(pending);
}


#endif
