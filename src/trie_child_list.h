// The members of BasicChildList (trie.h), for every node type.
#ifndef VARDECK_TRIE_CHILD_LIST_H
#define VARDECK_TRIE_CHILD_LIST_H

#include <algorithm>
#include <stdexcept>

// Keeps a node's children in one tagged word that grows from a lone pointer into a doubling array
// block, with a hash index once capacity passes kScanLimit. Only push_back allocates a block;
// removals lower `size` alone, and the block goes with the last child. So an array may hold a
// single child, and the index depends on capacity, not size. Pointers, items and index positions
// record the same order, so whatever shifts one must shift the others.
template <class N>
template <class Doomed>
void BasicChildList<N>::detachIf(Doomed doomed, std::vector<N*>& detached) {
    if (!isArray()) {
        if (word_ && doomed(word_)) {
            detached.push_back(word_);
            word_ = nullptr;
        }
        return;
    }
    Array* a = array();
    N** children = a->children();
    int* items = a->items();
    const bool indexed = a->capacity > kScanLimit;
    const std::size_t before = detached.size();
    for (std::uint32_t i = 0; i < a->size; ++i) {
        if (!doomed(children[i])) continue;
        detached.push_back(children[i]);
        // Null marks the gap for the second pass. The item stays in place, because indexErase
        // needs it to find the slot.
        children[i] = nullptr;
        if (indexed) indexErase(i);
    }
    if (detached.size() == before) return;
    // The children that stay move down over the gaps, and so do their
    // positions in the index.
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < a->size; ++i) {
        if (!children[i]) continue;
        if (kept != i) {
            children[kept] = children[i];
            items[kept] = items[i];
            if (indexed) {
                IndexSlot* slots = a->table();
                const std::uint32_t mask = a->tableMask();
                std::uint32_t s = slotOf(items[kept], mask);
                while (slots[s].position != i + 1) s = (s + 1) & mask;
                // With child 1 of 0 to 3 detached, child 2 is found by position 3 and gets 2, then
                // child 3 is found by 4 and gets 3. Going upwards keeps the search exact:
                // positions already rewritten are at most `kept`, below the i + 1 sought.
                slots[s].position = kept + 1;
            }
        }
        ++kept;
    }
    a->size = kept;
    if (kept == 0) clear();
}

template <class N>
inline int BasicChildList<N>::itemAt(std::size_t i) const {
    return isArray() ? array()->items()[i] : word_->item;
}

template <class N>
inline N* BasicChildList<N>::find(int item) const {
    if (!isArray()) return word_ && word_->item == item ? word_ : nullptr;
    const Array* a = array();
    if (a->capacity > kScanLimit) return findIndexed(item);
    const int* its = a->items();
    for (std::uint32_t i = 0, n = a->size; i < n; ++i) {
        if (its[i] == item) return a->children()[i];
    }
    return nullptr;
}

template <class N>
BasicChildList<N>::~BasicChildList() { release(); }

// Leaves word_ as it was, so a caller that keeps the list must overwrite it at once, as clear and
// push_back do, or the block would be freed twice.
template <class N>
void BasicChildList<N>::release() {
    if (isArray()) freeBlock(array(), arrayBytes(array()->capacity));
}

// Valid only when capacity is above kScanLimit. The probe ends because at most half the slots are
// taken, so an empty one turns up.
template <class N>
typename BasicChildList<N>::IndexSlot* BasicChildList<N>::indexSlotOf(int item) const {
    const Array* a = array();
    IndexSlot* slots = a->table();
    const std::uint32_t mask = a->tableMask();
    for (std::uint32_t i = slotOf(item, mask);; i = (i + 1) & mask) {
        if (!slots[i].position) return nullptr;
        if (slots[i].item == item) return slots + i;
    }
}

template <class N>
N* BasicChildList<N>::findIndexed(int item) const {
    const IndexSlot* slot = indexSlotOf(item);
    return slot ? array()->children()[slot->position - 1] : nullptr;
}

// The item must already be in items() at this position. Equal items are not looked for: lookups
// are unambiguous only because siblings are distinct.
template <class N>
void BasicChildList<N>::indexInsert(std::uint32_t position) {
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
template <class N>
void BasicChildList<N>::indexErase(std::uint32_t position) {
    const Array* a = array();
    IndexSlot* slots = a->table();
    const std::uint32_t mask = a->tableMask();
    std::uint32_t hole = slotOf(a->items()[position], mask);
    while (slots[hole].position != position + 1) hole = (hole + 1) & mask;
    slots[hole].position = 0;
    for (std::uint32_t j = (hole + 1) & mask; slots[j].position; j = (j + 1) & mask) {
        const std::uint32_t home = slotOf(slots[j].item, mask);
        // A member may fill the hole only if that does not put it before its home slot, going
        // round the ring. With hole 5 and j 7, homes 6 and 7 stay while home 5 moves. The second
        // form serves a run that wraps: with hole 62 and j 1 of 64 slots, homes 63, 0 and 1 stay
        // and home 62 moves.
        const bool staysPut = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (staysPut) continue;
        slots[hole] = slots[j];
        slots[j].position = 0;
        hole = j;
    }
}

template <class N>
void BasicChildList<N>::push_back(N* child) {
    if (!word_) {
        word_ = child;
        return;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(this->size());
    Array* a = isArray() ? array() : nullptr;
    if (!a || size == a->capacity) {
        if (size >= (std::uint32_t{1} << 29)) throw std::length_error("too many children");
        // Doubling from 1 gives 2, 4, 8, 16, 32, so capacity is a power of two, as tableMask
        // needs. The index first appears when the 17th child is added, with 64 slots.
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

template <class N>
std::size_t BasicChildList<N>::positionOf(const N* child) const {
    return static_cast<std::size_t>(std::find(begin(), end(), child) - begin());
}

// Appends first, so a failed allocation leaves the order untouched, then rotates the last entry
// into place: B put at 1 turns A, C, D, B into A, B, C, D. A position at or past the end leaves
// the child last.
template <class N>
void BasicChildList<N>::insertAt(std::size_t position, N* child) {
    push_back(child);
    const std::size_t n = size();
    if (position + 1 >= n) return;
    Array* a = array();
    std::rotate(a->children() + position, a->children() + n - 1, a->children() + n);
    std::rotate(a->items() + position, a->items() + n - 1, a->items() + n);
    // Every entry from `position` on has moved, so the index is rebuilt whole.
    if (a->capacity > kScanLimit) {
        std::fill(a->table(), a->table() + 2 * std::size_t{a->capacity}, IndexSlot{0, 0});
        for (std::uint32_t i = 0; i < n; ++i) indexInsert(i);
    }
}

template <class N>
void BasicChildList<N>::clear() {
    release();
    word_ = nullptr;
}

template <class N>
void BasicChildList<N>::pop_back() {
    if (!isArray()) {
        word_ = nullptr;
        return;
    }
    Array* a = array();
    // After this, a->size is the last child's position, and its item is still in the array for
    // indexErase to hash.
    --a->size;
    if (a->capacity > kScanLimit) indexErase(a->size);
    if (a->size == 0) clear();
}

template <class N>
N* BasicChildList<N>::unlink(int item) {
    if (!isArray()) {
        if (!word_ || word_->item != item) return nullptr;
        N* child = word_;
        word_ = nullptr;
        return child;
    }
    Array* a = array();
    N** children = a->children();
    int* its = a->items();
    const std::uint32_t size = a->size;
    std::uint32_t at = 0;
    if (a->capacity > kScanLimit) {
        const IndexSlot* slot = indexSlotOf(item);
        if (!slot) return nullptr;
        at = slot->position - 1;
        // Must come before the loop below: it gives up position at + 1, which the next child then
        // takes, so no two slots share a position.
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
    N* child = children[at];
    std::copy(children + at + 1, children + size, children + at);
    std::copy(its + at + 1, its + size, its + at);
    a->size = size - 1;
    // An emptied list gives its block back, so that `empty` needs no read of it.
    if (a->size == 0) clear();
    return child;
}

#endif
