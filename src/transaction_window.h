// The recent transactions of a decayed stream, kept whole and compact, with
// what a miner needs to count any itemset over them exactly.
//
// A transaction j of the window weighs w_j = d^(age of j), measured in
// transactions or in elapsed time; the newest weighs 1.  Internally each
// transaction keeps a scaled weight s_j (s_j / s_newest = w_j), so that a
// new transaction changes nothing already stored: the scale grows with the
// stream and is brought back near 1 (every stored figure multiplied by the
// same factor) before it could overflow, however large the gaps of time.
//
// What is kept:
//   * the transactions, oldest first, as slot numbers of their items (a
//     slot is an item that some retained transaction holds), with their
//     scaled weights (and their times, when the decay counts time);
//   * per slot, the occurrence list: the sequence numbers of the retained
//     transactions that hold the item, ascending; new transactions append
//     at the tail, dropped ones are cut from the head;
//   * per slot, the scaled weight of its occurrences, kept as a running sum
//     and recomputed from the list whenever the scale is brought back;
//   * the decayed weight of every dropped transaction (`dropped()`), and the
//     part of it that the byte budget forced out early (`forced()`).
//
// Dropping: after each new transaction, the oldest ones whose weight is
// below `tolerance` are dropped; then, while the window's bytes exceed the
// budget, the oldest are dropped too (never the newest).  With decay 1 (and
// no budget pressure) nothing is dropped.  The true decayed count of an
// itemset X over the whole stream therefore lies in
//   [ retained weight of X, retained weight of X + dropped() ].
//
// A sliding window (slideOver): only the last `count` transactions fed, or
// (by time) those less than `span` older than the newest, are counted; an
// older one leaves it, which is no error (its weight is `expired()`, apart
// from `dropped()`).  A transaction is in the window while newest - its
// time < span: one exactly `span` older than the newest has left.  The
// transactions dropped while still inside it are remembered by their weight
// and time alone (their "marks"), so that their weight leaves `dropped()`
// when they leave the window: dropped() is then the weight of the window's
// transactions that are not retained, and the count of X over the window
// lies in [retained weight of X, retained weight of X + dropped()].
//
// Storage is in blocks (of transactions' items, of per-transaction figures,
// of list chunks), so that the window grows and shrinks without copying and
// its memory stays within a few blocks of what it holds.  Plain C++17.
#ifndef VARDECK_TRANSACTION_WINDOW_H
#define VARDECK_TRANSACTION_WINDOW_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A first-in first-out sequence addressed by absolute position (the number
// of elements pushed before it), stored in blocks of 2^Shift elements.
template <class T, unsigned Shift = 12>
class BlockFifo {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << Shift;

    std::uint64_t head() const { return head_; }
    std::uint64_t tail() const { return tail_; }
    std::size_t size() const { return static_cast<std::size_t>(tail_ - head_); }
    bool empty() const { return head_ == tail_; }

    T& operator[](std::uint64_t at) { return blocks_[index(at)][at & (kBlock - 1)]; }
    const T& operator[](std::uint64_t at) const { return blocks_[index(at)][at & (kBlock - 1)]; }

    void push_back(const T& value) {
        if ((tail_ & (kBlock - 1)) == 0 && index(tail_) == blocks_.size()) {
            blocks_.push_back(spare_ ? std::move(spare_) : std::unique_ptr<T[]>(new T[kBlock]));
        }
        (*this)[tail_++] = value;
    }
    // Appends `count` elements, a block's room at a time.
    void append(const T* values, std::size_t count) {
        while (count > 0) {
            const std::size_t offset = static_cast<std::size_t>(tail_ & (kBlock - 1));
            if (offset == 0 && index(tail_) == blocks_.size()) {
                blocks_.push_back(spare_ ? std::move(spare_) : std::unique_ptr<T[]>(new T[kBlock]));
            }
            const std::size_t take = count < kBlock - offset ? count : kBlock - offset;
            std::copy(values, values + take, &blocks_[index(tail_)][offset]);
            values += take;
            count -= take;
            tail_ += take;
        }
    }
    // The elements from `at` (head <= at < tail) that lie one after another
    // in memory: the first, and their number (to the end of its block or the
    // tail).
    const T* run(std::uint64_t at, std::size_t& count) const {
        const std::uint64_t blockEnd = (at | (kBlock - 1)) + 1;
        count = static_cast<std::size_t>((blockEnd < tail_ ? blockEnd : tail_) - at);
        return &(*this)[at];
    }
    // Drops the oldest element; a block wholly behind the head is freed (one
    // is kept as a spare for the tail).
    void pop_front() {
        ++head_;
        if ((head_ & (kBlock - 1)) == 0) {
            spare_ = std::move(blocks_.front());
            blocks_.erase(blocks_.begin());
            ++first_;
        }
    }
    std::size_t bytes() const { return (blocks_.size() + (spare_ ? 1 : 0)) * kBlock * sizeof(T); }
    std::size_t liveBytes() const { return size() * sizeof(T); }

private:
    std::size_t index(std::uint64_t at) const { return static_cast<std::size_t>((at >> Shift) - first_); }

    std::vector<std::unique_ptr<T[]>> blocks_;  // blocks_[k] holds block first_ + k
    std::unique_ptr<T[]> spare_;
    std::uint64_t first_ = 0;
    std::uint64_t head_ = 0;
    std::uint64_t tail_ = 0;
};

class TransactionWindow {
public:
    // tolerance in [0, 1): transactions lighter than it are dropped;
    // byteBudget: most bytes the window may hold (0: no limit).  The decay
    // comes with each transaction (append's logStep).
    TransactionWindow(double tolerance, std::size_t byteBudget);

    // Appends a transaction of distinct items (any order, at least one),
    // `logStep` = log of the decay from the previous transaction to this one
    // (<= 0; ignored for the first), `time` kept when keepTimes().  Then
    // drops what the tolerance and the budget ask for.
    void append(const int* items, std::size_t count, double logStep, double time = 0.0);
    // Keep each transaction's time (for a decay that counts time); set
    // before the first append.
    void keepTimes(bool keep) { keepTimes_ = keep; }
    bool keepsTimes() const { return keepTimes_; }
    void setByteBudget(std::size_t bytes) { budget_ = bytes; }
    void setTolerance(double tolerance) { tolerance_ = tolerance; }
    double tolerance() const { return tolerance_; }
    std::size_t byteBudget() const { return budget_; }

    // Retained transactions j = 0 (oldest) .. size() - 1 (newest).
    std::size_t size() const { return weights_.size(); }
    bool empty() const { return weights_.empty(); }
    double weight(std::size_t j) const { return weights_[weights_.head() + j] / scaleNewest(); }
    double time(std::size_t j) const { return times_[times_.head() + j]; }
    std::size_t length(std::size_t j) const;
    // The items of transaction j, in the order they were given.
    void itemsOf(std::size_t j, std::vector<int>& out) const;
    // Their slots (see slotItem), for miners that index items densely.
    void slotsOf(std::size_t j, std::vector<std::uint32_t>& out) const;
    std::size_t occurrences() const { return occurrences_; }

    // Slots: dense numbers of the items that retained transactions hold, in
    // [0, slotCount()); a slot whose item left (live == false) is unused.
    std::size_t slotCount() const { return slots_.size(); }
    bool slotLive(std::uint32_t slot) const { return slots_[slot].size != 0; }
    int slotItem(std::uint32_t slot) const { return slots_[slot].item; }
    std::size_t slotOccurrences(std::uint32_t slot) const { return slots_[slot].size & kSizeMask; }
    // The retained weight of the slot's item as a running sum (within
    // rounding of the exact sum; an exact figure comes from its list).
    double slotWeight(std::uint32_t slot) const { return slots_[slot].weight / scaleNewest(); }
    // A bound on how far any slotWeight() may be from its exact sum: the
    // rounding of the updates since the sums were last recomputed.
    double slotWeightSlack() const;
    // A bound on the rounding of any weight summed over the lists
    // (weightOfSlots): at most size() terms of at most 1 each.  Unlike
    // slotWeightSlack() it follows from what is retained alone, so that a
    // window read back from a file gives the same figures as the saved one.
    double listWeightSlack() const;
    // Whether every retained weight is exactly 1 (no decay between them,
    // as with decay 1) and so is the dropped weight a whole number: every
    // weight of an itemset is then a count, summed without rounding (below
    // 2^53), and slotWeightSlack() is 0.
    bool wholeWeights() const {
        return fractional_ == 0 && scale_ == 1.0 && dropped_ == std::floor(dropped_);
    }
    // Appends the window positions j of the slot's occurrences, ascending.
    void occurrencesOf(std::uint32_t slot, std::vector<std::uint32_t>& out) const;
    // Calls f(j) for each of them.
    template <class F>
    void forEachOccurrence(std::uint32_t slot, F f) const;
    // Calls f(slot) for each item of transaction j.
    template <class F>
    void forEachSlotOf(std::size_t j, F f) const {
        forEachSlot(weights_.head() + j, f);
    }
    // The slot of an item, or -1 when no retained transaction holds it.
    std::int64_t slotOf(int item) const;

    // The retained weight of an itemset (distinct items): the sum of the
    // weights of the retained transactions that hold all of them.
    double weightOf(const int* items, std::size_t count) const;
    // The same for an itemset given by its slots (distinct, live), in
    // scratch kept by the window: the shortest list filtered by the others.
    double weightOfSlots(const std::uint32_t* slots, std::size_t count) const;
    // The window positions j of the transactions that hold every one of the
    // slots (all of them for none), ascending, into `out`.
    void transactionsWith(const std::uint32_t* slots, std::size_t count, std::vector<std::uint32_t>& out) const;

    // Decayed weight, as of the newest transaction, of all dropped ones,
    // and of those the budget dropped early (a part of it).
    double dropped() const { return dropped_; }
    double forced() const { return forced_; }
    std::uint64_t forcedDrops() const { return forcedDrops_; }
    std::uint64_t appended() const { return weights_.tail(); }

    // Memory held (blocks and tables as allocated), and the figure the
    // budget is checked against: what the retained transactions occupy
    // laid out afresh, each item in as many bytes as a dense numbering of
    // the live items needs and each list in whole chunks from its first
    // entry.  It follows from what is retained alone, not from the order in
    // which slots and chunks were taken and given back, so that a window
    // read back from a file (laid out afresh) drops exactly what the saved
    // one would have.
    std::size_t bytes() const;
    std::size_t liveBytes() const;
    // bytes() by part: the transactions' items, their starts, weights and
    // times, the occurrence lists' chunks, and the item slots with their hash.
    struct Parts {
        std::size_t items, perTransaction, chunks, chunksLive, slots, slotsLive, hash;
    };
    Parts parts() const;

    // A saved window read back: each retained transaction with its scaled
    // weight (ascending, the newest's is the scale) and time, oldest first,
    // with no decay and no dropping; then the dropped weights.
    double scaledWeight(std::size_t j) const { return weights_[weights_.head() + j]; }
    void restore(const int* items, std::size_t count, double scaled, double time);

    // Many transactions into a window, faster than through its own calls:
    // the builder finds the items' slots in a table indexed by item (for
    // items below 2^20) rather than through the window's hash, and checks
    // restored transactions for repeated items as it goes.  restore() and
    // append() do what the window's own do, with the same figures, and may
    // be mixed with the window's own calls.
    class Builder {
    public:
        explicit Builder(TransactionWindow& window) : window_(window) {}
        // As TransactionWindow::restore, and checks that the items are
        // distinct: false when one repeats (the transaction is not
        // restored, and the window is to be thrown away).
        bool restore(const int* items, std::size_t count, double scaled, double time);
        void append(const int* items, std::size_t count, double logStep, double time = 0.0);

    private:
        void findSlots(const int* items, std::size_t count);  // into found_, made when new
        std::uint32_t slotFor(int item);

        TransactionWindow& window_;
        std::vector<std::uint32_t> dense_;  // 1 + slot, by item; checked against the slot
        std::vector<std::uint32_t> seen_;   // by slot: 1 + the last transaction that held it
        std::vector<std::uint32_t> found_;  // the slots of the transaction under way
    };

    // Drops the oldest transaction; `force`: counted as a budget drop.
    void dropOldest(bool force);

    // A sliding window over the last `count` transactions (0: none) or of
    // `span` of time (0: none; needs keepTimes()); set before the first
    // append.
    void slideOver(std::uint64_t count, double span);
    bool slides() const { return windowCount_ > 0 || windowSpan_ > 0.0; }
    std::uint64_t windowCount() const { return windowCount_; }
    double windowSpan() const { return windowSpan_; }
    // What has left the window: its decayed weight as of the newest
    // transaction, and the number of transactions.
    double expired() const { return expired_; }
    std::uint64_t expiredCount() const { return expiredCount_; }
    // The weight that left with the last append (or expireAt).
    double lastExpired() const { return lastExpired_; }
    // Lets leave what a span window no longer holds at `time` (at or after
    // the newest's): for reading a copy as of a later time.  Returns the
    // weight that left.
    double expireAt(double time);
    // The weight of every transaction in the window (retained or dropped),
    // relative to the newest.
    double windowWeight() const;
    // The marks of the dropped transactions still in the window, oldest
    // first: scaled weight (negative for a budget drop) and time.
    std::size_t marks() const { return markWeights_.size(); }
    double markWeight(std::size_t g) const { return markWeights_[markWeights_.head() + g]; }
    double markTime(std::size_t g) const { return markTimes_[markTimes_.head() + g]; }
    // A saved window read back: its marks (before its transactions), then
    // what had left it.
    void restoreMark(double scaledSigned, double time);
    void setExpired(double expired, std::uint64_t count) {
        expired_ = expired;
        expiredCount_ = count;
    }
    // A transaction of the merged stream that a side had dropped: every
    // retained one before it is dropped too, so the marks stay the oldest.
    void appendDropped(double logStep, double time, bool forced);
    // Restores the dropped weights (for a window read back from a file or
    // built from others).
    void setDropped(double dropped, double forced, std::uint64_t forcedDrops);

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr int kChunkSeqs = 7;
    struct Chunk {
        std::uint32_t next;
        std::uint32_t seq[kChunkSeqs];
    };
    // An item and its occurrence list: up to two occurrences in head and
    // tail themselves; past that (size has kChunked) head is the head chunk
    // times 8 plus the position of its first live entry, tail the tail chunk
    // times 8 plus the number of its entries.
    struct Slot {
        int item = 0;
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::uint32_t size = 0;  // occurrences (below kSizeMask); 0: free
        double weight = 0.0;     // scaled
    };
    static constexpr std::uint32_t kChunked = 0x80000000u;
    static constexpr std::uint32_t kSizeMask = 0x7FFFFFFFu;
    void pushOccurrence(std::uint32_t slot, std::uint32_t seq);
    void moveToChunk(Slot& s, std::uint32_t seq);
    void prefetchTails(const std::uint32_t* slots, std::size_t count) const;
    void pushTransaction(const int* items, std::size_t count, double scaled, double time);
    // The same with the slot of item k given by slotOf(k).
    template <class SlotOf>
    void pushSlots(std::size_t count, double scaled, double time, SlotOf slotOf);
    // After a transaction is pushed: lets leave what the sliding window no
    // longer holds, then drops what no longer weighs and what the budget
    // cannot hold.
    void settle(double time);
    // A slot as a variable-length number, 7 bits a byte (one byte for the
    // first 128 slots, two for the first 16,384), at `out`; returns the end.
    static std::uint8_t* encodeSlot(std::uint32_t v, std::uint8_t* out) {
        while (v >= 128) {
            *out++ = static_cast<std::uint8_t>((v & 127) | 128);
            v >>= 7;
        }
        *out++ = static_cast<std::uint8_t>(v);
        return out;
    }
    static constexpr std::size_t kMaxSlotBytes = 5;
    bool popOccurrence(std::uint32_t slot);  // true: the list is empty

    double scaleNewest() const { return scale_; }
    // The decay since the previous transaction (the scale grows by it).
    void advance(double logStep);
    // Removes the oldest retained transaction; returns its scaled weight.
    double removeOldest();
    void expireOldest();
    // Lets leave what the sliding window no longer holds, its newest
    // transaction at `newest`.
    void slide(double newest);
    double oldestTime() const;
    Chunk& chunk(std::uint32_t c) { return chunkBlocks_[c >> kChunkShift][c & (kChunkBlock - 1)]; }
    const Chunk& chunk(std::uint32_t c) const {
        return chunkBlocks_[c >> kChunkShift][c & (kChunkBlock - 1)];
    }
    std::uint32_t newChunk();
    void freeChunk(std::uint32_t c);
    std::uint32_t slotFor(int item);  // finds or makes
    void releaseSlot(std::uint32_t slot);
    std::size_t hashOf(int item) const;
    void growHash();
    void rescale(double factor);
    std::uint64_t startOf(std::uint64_t at) const;
    std::uint64_t endOf(std::uint64_t at) const;
    // Calls f(slot) for each item of the transaction at absolute position at.
    template <class F>
    void forEachSlot(std::uint64_t at, F f) const {
        const std::uint64_t end = endOf(at);
        std::uint64_t p = startOf(at);
        if (p == end) return;
        std::size_t inBlock = 0;
        const std::uint8_t* bytes = items_.run(p, inBlock);
        if (inBlock >= end - p) {
            // Within one block (most transactions): read in place.
            const std::uint8_t* const stop = bytes + (end - p);
            while (bytes < stop) {
                std::uint32_t v = 0;
                unsigned shift = 0;
                for (;;) {
                    const std::uint8_t b = *bytes++;
                    v |= static_cast<std::uint32_t>(b & 127) << shift;
                    if (b < 128) break;
                    shift += 7;
                }
                f(v);
            }
            return;
        }
        while (p < end) {
            std::uint32_t v = 0;
            unsigned shift = 0;
            for (;;) {
                const std::uint8_t b = items_[p++];
                v |= static_cast<std::uint32_t>(b & 127) << shift;
                if (b < 128) break;
                shift += 7;
            }
            f(v);
        }
    }

    static constexpr unsigned kChunkShift = 10;
    static constexpr std::uint32_t kChunkBlock = 1u << kChunkShift;

    double tolerance_;
    std::size_t budget_;
    bool keepTimes_ = false;
    double scale_ = 1.0;      // scaled weight of the newest transaction
    double dropped_ = 0.0;
    double forced_ = 0.0;
    std::uint64_t forcedDrops_ = 0;
    std::uint64_t windowCount_ = 0;
    double windowSpan_ = 0.0;
    double expired_ = 0.0;
    double lastExpired_ = 0.0;
    std::uint64_t expiredCount_ = 0;
    BlockFifo<double, 10> markWeights_;  // scaled, negative for a budget drop
    BlockFifo<double, 10> markTimes_;    // with keepTimes()
    std::size_t fractional_ = 0;  // retained transactions whose scaled weight is not 1

    BlockFifo<std::uint8_t, 14> items_;       // slots of every retained transaction, encoded
    BlockFifo<std::uint32_t, 10> starts_;     // where each transaction's bytes begin (mod 2^32)
    std::size_t occurrences_ = 0;
    std::uint64_t sumUpdates_ = 0;  // updates of the slots' running sums since they were recomputed
    BlockFifo<double, 10> weights_;           // scaled weights
    BlockFifo<double, 10> times_;             // with keepTimes()
    std::vector<std::unique_ptr<Chunk[]>> chunkBlocks_;
    std::uint32_t chunksMade_ = 0;
    std::uint32_t freeChunks_ = kNone;  // chained through Chunk::next
    std::size_t chunksLive_ = 0;
    std::size_t listChunks_ = 0;  // chunks the lists would take laid out afresh
    // The chunks of a list of `size` entries laid out afresh.
    static std::size_t chunksFor(std::uint32_t size) { return size < 3 ? 0 : (size + kChunkSeqs - 1) / kChunkSeqs; }
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::vector<std::uint32_t> hash_;  // slots by item, linear probing, at most 2/3 full
    std::size_t hashUsed_ = 0;
    // Scratch of weightOfSlots (a window is used by one thread at a time).
    mutable std::vector<std::uint32_t> scratchSlots_, scratchKept_;
};

template <class F>
void TransactionWindow::forEachOccurrence(std::uint32_t slot, F f) const {
    const Slot& s = slots_[slot];
    const std::uint32_t base = static_cast<std::uint32_t>(weights_.head());
    std::size_t left = s.size & kSizeMask;
    if (!(s.size & kChunked)) {
        if (left >= 1) f(s.head - base);
        if (left >= 2) f(s.tail - base);
        return;
    }
    std::uint32_t c = s.head >> 3;
    std::size_t from = s.head & 7;
    while (left > 0) {
        const Chunk& k = chunk(c);
        const std::size_t to = from + left < kChunkSeqs ? from + left : kChunkSeqs;
        for (std::size_t q = from; q < to; ++q) f(k.seq[q] - base);
        left -= to - from;
        from = 0;
        c = k.next;
    }
}

#endif
