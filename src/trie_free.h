// Freeing whole subtrees, for every tree of the library: the documented
// tree (Node) and the complete engine's (CountedNode), each node freed as
// the type it was made.  Nothing here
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
        NodeT* parent = node;
        NodeT* leaf = node->children.back();
        while (!leaf->children.empty()) {
            parent = leaf;
            leaf = leaf->children.back();
        }
        parent->children.pop_back();
        delete leaf;
        ++freed;
    }
    return freed;
}

// Kept from call to call; see the scratch of the insertion phase.
template <class NodeT>
std::vector<NodeT*>& subtreesToFree() {
    static std::vector<NodeT*>& pending = *new std::vector<NodeT*>();
    return pending;
}

// Moves the children of `parent` onto `pending`, fetching them into the cache
// as they go; false (and nothing moved) when `pending` cannot grow.
template <class NodeT>
bool unlinkChildren(std::vector<NodeT*>& pending, NodeT* parent) {
    const std::size_t needed = pending.size() + parent->children.size();
    if (pending.capacity() < needed) {
        try {
            pending.reserve(std::max(needed, 2 * pending.capacity()));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    for (NodeT* child : parent->children) {
        prefetchNode(child);
        pending.push_back(child);
    }
    parent->children.clear();
    return true;
}

// A short queue of nodes on their way through the cache.
template <class NodeT, std::size_t kSize>
struct InFlight {
    NodeT* nodes[kSize];
    std::size_t first = 0, count = 0;

    bool empty() const { return count == 0; }
    bool full() const { return count == kSize; }
    void push(NodeT* node) { nodes[(first + count++) % kSize] = node; }
    NodeT* pop() {
        NodeT* node = nodes[first];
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
std::size_t freeSubtrees(std::vector<NodeT*>& pending) {
    std::size_t freed = 0;
    InFlight<NodeT, 8> arriving;  // the node is being fetched
    InFlight<NodeT, 8> readable;  // the node is here, its child array is being fetched
    while (true) {
        while (!arriving.full() && !pending.empty()) {
            prefetchNode(pending.back());
            arriving.push(pending.back());
            pending.pop_back();
        }
        if (!readable.empty() && (readable.full() || arriving.empty())) {
            NodeT* current = readable.pop();
            if (!current->children.empty() && !unlinkChildren(pending, current)) {
                freed += freeLeafByLeaf(current);
            }
            delete current;
            ++freed;
            continue;
        }
        if (arriving.empty()) break;
        NodeT* next = arriving.pop();
        if (const void* block = next->children.arrayBlock()) prefetchNode(block);
        readable.push(next);
    }
    if (pending.capacity() > (std::size_t{1} << 16)) std::vector<NodeT*>().swap(pending);
    return freed;
}

// Frees `top`, unlinked from its tree, and everything below it; returns the
// number of nodes freed.  The one way both engines free a subtree: NodeT is
// the type of the tree's nodes, so each is freed as the type it was made.
template <class NodeT>
std::size_t freeSubtree(NodeT* top) {
    std::vector<NodeT*>& pending = subtreesToFree<NodeT>();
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
