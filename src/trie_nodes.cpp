// Nodes, the tree record and its parameters.
#include "trie.h"

#include <iostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef VARDECK_WORK_COUNTERS
WorkCounters workCounters;
#endif

bool Node::removeChild(int wanted) {
    VARDECK_COUNT(childLookups);
    Node* child = children.unlink(wanted);
    if (!child) return false;
    delete child;  // its child list goes with it, the nodes do not
    return true;
}

Node* Node::detachChild(int wanted) {
    VARDECK_COUNT(childLookups);
    return children.unlink(wanted);
}

namespace {

std::size_t liveNodes = 0;
std::size_t chosenNodeLimit = 0;  // 0: the default

// The memory of the process as it was when the first node was made.
std::size_t memoryAtStart() {
    static const std::size_t usable = usableMemoryBytes();
    return usable;
}

[[noreturn]] void refuseNode(std::size_t limit) {
    throw NodeLimitExceeded(
        "the itemset trees would grow past their limit of " + std::to_string(limit) +
        " nodes (set from the " + std::to_string(memoryAtStart() >> 20) +
        " MiB of memory this process may use); mine with a higher minimum support "
        "(and insertion support) or with shorter transactions");
}

// glibc keeps freed small blocks for reuse instead of handing them back, so
// without this a session's memory would stay at the size of the largest tree
// it ever held.  Trimming walks the heap, so only a large tree is worth it.
void returnFreedMemory(std::size_t liveBefore) {
    if (liveBefore - liveNodes < (std::size_t{1} << 16)) return;
    releaseFreeBlocks();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

void countNewNode() {
    const std::size_t limit = nodeLimit();
    if (liveNodes >= limit) refuseNode(limit);
    ++liveNodes;
    VARDECK_COUNT(nodesCreated);
}

void countFreedNode() noexcept {
    --liveNodes;
    VARDECK_COUNT(nodesFreed);
}

Node::Node(int item, double count, double err, int lastTid)
    : item(item), lastTid(lastTid), count(count), err(err) {
    countNewNode();
}

Node::~Node() { countFreedNode(); }

std::size_t liveNodeCount() { return liveNodes; }

std::size_t nodeLimit() {
    if (chosenNodeLimit != 0) return chosenNodeLimit;
    return memoryAtStart() / 10 * 7 / kBytesPerNode;
}

void setNodeLimit(std::size_t limit) { chosenNodeLimit = limit; }

std::size_t nodeLimitSetting() { return chosenNodeLimit; }

Node* Node::appendChild(int newItem, double newCount, double newErr, int newLastTid) {
    std::unique_ptr<Node> child(new Node(newItem, newCount, newErr, newLastTid));
    children.push_back(child.get());
    return child.release();
}

Trie::Trie() : root(new Node(-1, 0.0, 0.0, 0)), out(&std::cout) {}

// Frees every node; deleteDescendentNodes never fails.
Trie::~Trie() {
    const std::size_t freedFrom = liveNodes;
    freePrunedSubtrees();
    deleteDescendentNodes(root);
    delete root;
    returnFreedMemory(freedFrom);
}

bool Trie::updateParams(double newDecayRate, double newMinsup, double newInsSup,
                        double newPruningSup) {
    // "> 0" is false for NaN, so a value that is not a number is never stored.
    if (newDecayRate > 0) decayRate = newDecayRate;
    if (newMinsup > 0) minsup = newMinsup;
    if (newInsSup > 0) insSup = newInsSup;
    if (newPruningSup > 0) pruningSup = newPruningSup;
    return true;
}

void Trie::printSupports() {
    *out << "minsup: " << minsup << std::endl;
    *out << "insSup: " << insSup << std::endl;
    *out << "pruningSup: " << pruningSup << std::endl;
    *out << "decayRate: " << decayRate << std::endl;
}
