// Nodes, the tree record and its parameters.
#include "trie.h"

#include <iostream>
#include <ostream>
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

void ChildList::release() {
    if (isArray()) freeBlock(array(), arrayBytes(array()->capacity));
}

ChildList::IndexSlot* ChildList::indexSlotOf(int item) const {
    const Array* a = array();
    IndexSlot* slots = a->table();
    const std::uint32_t mask = a->tableMask();
    for (std::uint32_t i = slotOf(item, mask);; i = (i + 1) & mask) {
        if (!slots[i].position) return nullptr;
        if (slots[i].item == item) return slots + i;
    }
}

Node* ChildList::findIndexed(int item) const {
    const IndexSlot* slot = indexSlotOf(item);
    return slot ? array()->children()[slot->position - 1] : nullptr;
}

void ChildList::indexInsert(std::uint32_t position) {
    const Array* a = array();
    IndexSlot* slots = a->table();
    const std::uint32_t mask = a->tableMask();
    const int item = a->items()[position];
    std::uint32_t i = slotOf(item, mask);
    while (slots[i].position) i = (i + 1) & mask;
    slots[i] = IndexSlot{item, position + 1};
}

// Backward-shift deletion: later members of the probe run move up into the
// hole, so that no lookup ever stops early at an emptied slot.
void ChildList::indexErase(std::uint32_t position) {
    const Array* a = array();
    IndexSlot* slots = a->table();
    const std::uint32_t mask = a->tableMask();
    std::uint32_t hole = slotOf(a->items()[position], mask);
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
    if (!word_) {
        word_ = child;
        return;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(this->size());
    Array* a = isArray() ? array() : nullptr;
    if (!a || size == a->capacity) {
        if (size >= (std::uint32_t{1} << 29)) throw std::length_error("too many children");
        const std::uint32_t newCap = 2 * size;
        Array* grown = static_cast<Array*>(allocateBlock(arrayBytes(newCap)));
        grown->size = size;
        grown->capacity = newCap;
        // The items come from the list, not from the children it points to.
        if (a) {
            std::copy(a->children(), a->children() + size, grown->children());
            std::copy(a->items(), a->items() + size, grown->items());
        } else {
            grown->children()[0] = word_;
            grown->items()[0] = word_->item;
        }
        release();
        setArray(grown);
        a = grown;
        if (newCap > kScanLimit) {
            std::fill(a->table(), a->table() + 2 * std::size_t{newCap}, IndexSlot{0, 0});
            for (std::uint32_t i = 0; i < size; ++i) indexInsert(i);
        }
    }
    a->children()[size] = child;
    a->items()[size] = child->item;
    if (a->capacity > kScanLimit) indexInsert(size);
    a->size = size + 1;
}

std::size_t ChildList::positionOf(const Node* child) const {
    return static_cast<std::size_t>(std::find(begin(), end(), child) - begin());
}

void ChildList::insertAt(std::size_t position, Node* child) {
    push_back(child);
    const std::size_t n = size();
    if (position + 1 >= n) return;
    Array* a = array();
    std::rotate(a->children() + position, a->children() + n - 1, a->children() + n);
    std::rotate(a->items() + position, a->items() + n - 1, a->items() + n);
    if (a->capacity > kScanLimit) {
        std::fill(a->table(), a->table() + 2 * std::size_t{a->capacity}, IndexSlot{0, 0});
        for (std::uint32_t i = 0; i < n; ++i) indexInsert(i);
    }
}

void ChildList::clear() {
    release();
    word_ = nullptr;
}

void ChildList::pop_back() {
    if (!isArray()) {
        word_ = nullptr;
        return;
    }
    Array* a = array();
    --a->size;
    if (a->capacity > kScanLimit) indexErase(a->size);
    if (a->size == 0) clear();
}

Node* ChildList::unlink(int item) {
    if (!isArray()) {
        if (!word_ || word_->item != item) return nullptr;
        Node* child = word_;
        word_ = nullptr;
        return child;
    }
    Array* a = array();
    Node** children = a->children();
    int* its = a->items();
    const std::uint32_t size = a->size;
    std::uint32_t at = 0;
    if (a->capacity > kScanLimit) {
        const IndexSlot* slot = indexSlotOf(item);
        if (!slot) return nullptr;
        at = slot->position - 1;
        indexErase(at);
        IndexSlot* slots = a->table();
        const std::uint32_t mask = a->tableMask();
        // The children after `at` move down one place, and so do their
        // positions in the index: the child at p holds p + 1 and gets p.
        // Pruned children are mostly recent ones, near the end.
        for (std::uint32_t p = at + 1; p < size; ++p) {
            std::uint32_t i = slotOf(its[p], mask);
            while (slots[i].position != p + 1) i = (i + 1) & mask;
            slots[i].position = p;
        }
    } else {
        while (at < size && its[at] != item) ++at;
        if (at == size) return nullptr;
    }
    Node* child = children[at];
    std::copy(children + at + 1, children + size, children + at);
    std::copy(its + at + 1, its + size, its + at);
    a->size = size - 1;
    // An emptied list gives its block back, so that `empty` needs no read of it.
    if (a->size == 0) clear();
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

std::size_t nodeLimitSetting() { return chosenNodeLimit; }

Node* Node::appendChild(int newItem, double newCount, double newErr, int newLastTid) {
    std::unique_ptr<Node> child(new Node(newItem, newCount, newErr, newLastTid));
    children.push_back(child.get());
    return child.release();
}

// Where a tree prints until it is given a stream: standard output, except in
// the R package (VARDECK_NO_STDOUT), whose module hands each tree it prints
// with R's console and whose engines print nothing.
namespace {
std::ostream& defaultOutput() {
#ifdef VARDECK_NO_STDOUT
    static std::ostream none(nullptr);
    return none;
#else
    return std::cout;
#endif
}
}  // namespace

Trie::Trie() : root(new Node(-1, 0.0, 0.0, 0)), out(&defaultOutput()) {}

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
