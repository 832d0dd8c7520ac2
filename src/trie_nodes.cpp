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

ChildList::~ChildList() { release(); }

namespace {

// Pointers and items, and past kScanLimit an index of 2 * capacity slots.
std::size_t blockBytes(std::uint32_t capacity) {
    return std::size_t{capacity} * (sizeof(Node*) + sizeof(int)) +
           (capacity > ChildList::kScanLimit ? 2 * std::size_t{capacity} * 8 : 0);
}

}  // namespace

void ChildList::release() {
    if (many_mode_) freeBlock(many_, blockBytes(cap()));
}

ChildList::IndexSlot* ChildList::indexSlotOf(int item) const {
    IndexSlot* slots = table();
    const std::uint32_t mask = tableMask();
    for (std::uint32_t i = slotOf(item, mask);; i = (i + 1) & mask) {
        if (!slots[i].position) return nullptr;
        if (slots[i].item == item) return slots + i;
    }
}

Node* ChildList::findIndexed(int item) const {
    const IndexSlot* slot = indexSlotOf(item);
    return slot ? many_[slot->position - 1] : nullptr;
}

void ChildList::indexInsert(std::uint32_t position) {
    IndexSlot* slots = table();
    const std::uint32_t mask = tableMask();
    const int item = items()[position];
    std::uint32_t i = slotOf(item, mask);
    while (slots[i].position) i = (i + 1) & mask;
    slots[i] = IndexSlot{item, position + 1};
}

// Backward-shift deletion: later members of the probe run move up into the
// hole, so that no lookup ever stops early at an emptied slot.
void ChildList::indexErase(std::uint32_t position) {
    IndexSlot* slots = table();
    const std::uint32_t mask = tableMask();
    std::uint32_t hole = slotOf(items()[position], mask);
    while (slots[hole].position != position + 1) hole = (hole + 1) & mask;
    slots[hole].position = 0;
    for (std::uint32_t j = (hole + 1) & mask; slots[j].position; j = (j + 1) & mask) {
        const std::uint32_t home = slotOf(slots[j].item, mask);
        const bool staysPut = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (staysPut) continue;
        slots[hole] = slots[j];
        slots[j].position = 0;
        hole = j;
    }
}

void ChildList::push_back(Node* child) {
    if (!many_mode_ && size_ == 0) {
        one_ = child;
        aux_ = child->item;
        size_ = 1;
        return;
    }
    if (size_ == cap()) {
        if (size_ >= (std::uint32_t{1} << 29)) throw std::length_error("too many children");
        const std::uint32_t newCap = 2 * size_;
        Node** block = static_cast<Node**>(allocateBlock(blockBytes(newCap)));
        int* newItems = reinterpret_cast<int*>(block + newCap);
        std::copy(begin(), end(), block);
        // The items come from the list, not from the children it points to.
        if (many_mode_) {
            std::copy(items(), items() + size_, newItems);
        } else {
            newItems[0] = aux_;
        }
        release();
        many_ = block;
        many_mode_ = 1;
        aux_ = static_cast<std::int32_t>(newCap);
        if (newCap > kScanLimit) {
            std::fill(table(), table() + 2 * std::size_t{newCap}, IndexSlot{0, 0});
            for (std::uint32_t i = 0; i < size_; ++i) indexInsert(i);
        }
    }
    many_[size_] = child;
    items()[size_] = child->item;
    if (cap() > kScanLimit) indexInsert(size_);
    ++size_;
}

void ChildList::clear() {
    release();
    many_mode_ = 0;
    size_ = 0;
    one_ = nullptr;
    aux_ = 0;
}

void ChildList::pop_back() {
    --size_;
    if (cap() > kScanLimit) indexErase(size_);
}

Node* ChildList::unlink(int item) {
    if (!many_mode_) {
        if (size_ == 0 || aux_ != item) return nullptr;
        size_ = 0;
        return one_;
    }
    int* its = items();
    std::uint32_t at = 0;
    if (cap() > kScanLimit) {
        const IndexSlot* slot = indexSlotOf(item);
        if (!slot) return nullptr;
        at = slot->position - 1;
        indexErase(at);
        IndexSlot* slots = table();
        const std::uint32_t mask = tableMask();
        // The children after `at` move down one place, and so do their
        // positions in the index: the child at p holds p + 1 and gets p.
        // Pruned children are mostly recent ones, near the end.
        for (std::uint32_t p = at + 1; p < size_; ++p) {
            std::uint32_t i = slotOf(its[p], mask);
            while (slots[i].position != p + 1) i = (i + 1) & mask;
            slots[i].position = p;
        }
    } else {
        while (at < size_ && its[at] != item) ++at;
        if (at == size_) return nullptr;
    }
    Node* child = many_[at];
    std::copy(many_ + at + 1, many_ + size_, many_ + at);
    std::copy(its + at + 1, its + size_, its + at);
    --size_;
    return child;
}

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

Node::Node(int item, double count, double err, int lastTid)
    : item(item), lastTid(lastTid), count(count), err(err) {
    const std::size_t limit = nodeLimit();
    if (liveNodes >= limit) refuseNode(limit);
    ++liveNodes;
    VARDECK_COUNT(nodesCreated);
}

Node::~Node() {
    --liveNodes;
    VARDECK_COUNT(nodesFreed);
}

std::size_t liveNodeCount() { return liveNodes; }

std::size_t nodeLimit() {
    if (chosenNodeLimit != 0) return chosenNodeLimit;
    return memoryAtStart() / 10 * 7 / kBytesPerNode;
}

void setNodeLimit(std::size_t limit) { chosenNodeLimit = limit; }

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
