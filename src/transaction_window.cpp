// The retained-transaction window: appending, dropping, the scale of the
// weights, and the per-item occurrence lists (see transaction_window.h).
#include "transaction_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// The scale is brought back to 1 once the newest weight passes e^40 (about
// 2.4e17): far from overflow, and every retained weight stays well inside
// the range of doubles (the oldest is at least tolerance * scale).
constexpr double kLogScaleLimit = 40.0;
// A scale below this is below e^40 whatever the rounding of its log.
constexpr double kScaleWithoutCheck = 2e17;

}  // namespace

TransactionWindow::TransactionWindow(double tolerance, std::size_t byteBudget)
    : tolerance_(tolerance), budget_(byteBudget) {
    hash_.assign(16, kNone);
}

std::size_t TransactionWindow::hashOf(int item) const {
    const std::uint64_t h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(item)) *
                            0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (hash_.size() - 1);
}

std::int64_t TransactionWindow::slotOf(int item) const {
    for (std::size_t s = hashOf(item);; s = (s + 1) & (hash_.size() - 1)) {
        if (hash_[s] == kNone) return -1;
        if (slots_[hash_[s]].item == item) return hash_[s];
    }
}

void TransactionWindow::growHash() {
    std::vector<std::uint32_t> old(hash_.size() * 2, kNone);
    old.swap(hash_);
    for (const std::uint32_t e : old) {
        if (e == kNone) continue;
        std::size_t s = hashOf(slots_[e].item);
        while (hash_[s] != kNone) s = (s + 1) & (hash_.size() - 1);
        hash_[s] = e;
    }
}

std::uint32_t TransactionWindow::slotFor(int item) {
    std::size_t s = hashOf(item);
    for (;; s = (s + 1) & (hash_.size() - 1)) {
        if (hash_[s] == kNone) break;
        if (slots_[hash_[s]].item == item) return hash_[s];
    }
    std::uint32_t slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        if (slots_.size() >= kSizeMask) throw std::length_error("the window holds too many items");
        slot = static_cast<std::uint32_t>(slots_.size());
        // Grown by half, not doubled: the slots are a good part of the memory.
        if (slots_.size() == slots_.capacity()) slots_.reserve(slots_.size() + slots_.size() / 2 + 16);
        slots_.emplace_back();
    }
    slots_[slot] = Slot();
    slots_[slot].item = item;
    hash_[s] = slot;
    if (3 * ++hashUsed_ > 2 * hash_.size()) growHash();
    return slot;
}

// Removes the item from the hash by backward shifting, so that no probe
// sequence is cut.
void TransactionWindow::releaseSlot(std::uint32_t slot) {
    const std::size_t mask = hash_.size() - 1;
    std::size_t s = hashOf(slots_[slot].item);
    while (hash_[s] != slot) s = (s + 1) & mask;
    for (std::size_t next = (s + 1) & mask;; next = (next + 1) & mask) {
        if (hash_[next] == kNone) break;
        const std::size_t home = hashOf(slots_[hash_[next]].item);
        // The entry at `next` may move to `s` when its home is not in (s, next].
        const bool between = s <= next ? (home > s && home <= next) : (home > s || home <= next);
        if (!between) {
            hash_[s] = hash_[next];
            s = next;
        }
    }
    hash_[s] = kNone;
    --hashUsed_;
    slots_[slot] = Slot();
    freeSlots_.push_back(slot);
}

std::uint32_t TransactionWindow::newChunk() {
    std::uint32_t c;
    if (freeChunks_ != kNone) {
        c = freeChunks_;
        freeChunks_ = chunk(c).next;
    } else {
        if (chunksMade_ >= (1u << 29) - kChunkBlock) throw std::length_error("the window is full");
        if ((chunksMade_ & (kChunkBlock - 1)) == 0) chunkBlocks_.emplace_back(new Chunk[kChunkBlock]);
        c = chunksMade_++;
    }
    chunk(c).next = kNone;
    ++chunksLive_;
    return c;
}

void TransactionWindow::freeChunk(std::uint32_t c) {
    chunk(c).next = freeChunks_;
    freeChunks_ = c;
    --chunksLive_;
}

void TransactionWindow::advance(double logStep) {
    // The decay since the previous transaction: what was dropped decays with
    // it, and the new transaction weighs 1 / factor times the previous one.
    // No decay (decay 1, or a step of no time) and a scale far from the
    // limit: nothing changes, and no log or exp need be taken.
    if (logStep == 0.0 && scale_ < kScaleWithoutCheck) return;
    double grow = 0.0;
    // A window with a past (kept or dropped) decays it; the first
    // transaction of a stream has none.
    if (!weights_.empty() || weights_.tail() > 0 || dropped_ > 0.0 || !markWeights_.empty()) {
        grow = -logStep;
        if (!(grow >= 0.0)) grow = 0.0;
        const double factor = std::exp(logStep);
        dropped_ *= factor;
        forced_ *= factor;
        expired_ *= factor;
    }
    if (std::log(scale_) + grow > kLogScaleLimit) {
        // Bring the scale back so that the new transaction weighs 1: every
        // stored figure is multiplied by the same factor (the oldest may
        // become 0 after a long gap of time, and are dropped just below).
        rescale(std::exp(-(std::log(scale_) + grow)));
        scale_ = 1.0;
    } else {
        scale_ *= std::exp(grow);
    }
}

void TransactionWindow::append(const int* items, std::size_t count, double logStep, double time) {
    if (count == 0) throw std::invalid_argument("an empty transaction");
    if (weights_.tail() >= kNone - 1) throw std::length_error("the window has taken 2^32 transactions");
    lastExpired_ = 0.0;
    advance(logStep);
    pushTransaction(items, count, scale_, time);
    settle(time);
}

void TransactionWindow::settle(double time) {
    // What left the window goes first (it is no error); then drop what no
    // longer weighs, then what the budget cannot hold.
    slide(time);
    const double lightest = tolerance_ * scale_;
    while (size() > 1 && weights_[weights_.head()] < lightest) dropOldest(false);
    if (budget_ > 0) {
        while (size() > 1 && liveBytes() > budget_) dropOldest(true);
    }
}

void TransactionWindow::appendDropped(double logStep, double time, bool forced) {
    lastExpired_ = 0.0;
    advance(logStep);
    while (!empty()) dropOldest(false);
    markWeights_.push_back(forced ? -scale_ : scale_);
    if (keepTimes_) markTimes_.push_back(time);
    dropped_ += 1.0;
    if (forced) forced_ += 1.0;
    slide(time);
}

void TransactionWindow::slideOver(std::uint64_t count, double span) {
    windowCount_ = count;
    windowSpan_ = span;
}

double TransactionWindow::oldestTime() const {
    return markWeights_.empty() ? times_[times_.head()] : markTimes_[markTimes_.head()];
}

void TransactionWindow::slide(double newest) {
    if (windowCount_ > 0) {
        while (markWeights_.size() + size() > windowCount_) expireOldest();
    }
    if (windowSpan_ > 0.0 && keepTimes_) {
        while (size() > 1 || !markWeights_.empty()) {
            if (!(newest - oldestTime() >= windowSpan_)) break;
            expireOldest();
        }
    }
}

double TransactionWindow::expireAt(double time) {
    lastExpired_ = 0.0;
    if (!(windowSpan_ > 0.0 && keepTimes_)) return 0.0;
    while (!empty() || !markWeights_.empty()) {
        if (!(time - oldestTime() >= windowSpan_)) break;
        expireOldest();
    }
    return lastExpired_;
}

void TransactionWindow::expireOldest() {
    double w;
    if (!markWeights_.empty()) {
        const double scaled = markWeights_[markWeights_.head()];
        w = std::fabs(scaled) / scale_;
        markWeights_.pop_front();
        if (keepTimes_) markTimes_.pop_front();
        if (markWeights_.empty()) {
            // The dropped weight is that of the marks: none left, none dropped
            // (and no rounding carried on).
            dropped_ = 0.0;
            forced_ = 0.0;
        } else {
            dropped_ = std::max(0.0, dropped_ - w);
            if (scaled < 0) forced_ = std::max(0.0, forced_ - w);
            forced_ = std::min(forced_, dropped_);
        }
    } else {
        w = removeOldest() / scale_;
    }
    expired_ += w;
    lastExpired_ += w;
    ++expiredCount_;
}

double TransactionWindow::windowWeight() const {
    double sum = 0.0;
    for (std::uint64_t at = markWeights_.head(); at < markWeights_.tail(); ++at) sum += std::fabs(markWeights_[at]);
    for (std::uint64_t at = weights_.head(); at < weights_.tail(); ++at) sum += weights_[at];
    return sum / scale_;
}

void TransactionWindow::restoreMark(double scaledSigned, double time) {
    markWeights_.push_back(scaledSigned);
    if (keepTimes_) markTimes_.push_back(time);
}

void TransactionWindow::restore(const int* items, std::size_t count, double scaled, double time) {
    if (count == 0) throw std::invalid_argument("an empty transaction");
    if (weights_.tail() >= kNone - 1) throw std::length_error("the window has taken 2^32 transactions");
    pushTransaction(items, count, scaled, time);
    scale_ = scaled;
}

void TransactionWindow::pushTransaction(const int* items, std::size_t count, double scaled,
                                        double time) {
    pushSlots(count, scaled, time, [&](std::size_t k) { return slotFor(items[k]); });
}

template <class SlotOf>
void TransactionWindow::pushSlots(std::size_t count, double scaled, double time, SlotOf slotOf) {
    const std::uint32_t seq = static_cast<std::uint32_t>(weights_.tail());
    starts_.push_back(static_cast<std::uint32_t>(items_.tail()));
    weights_.push_back(scaled);
    if (scaled != 1.0) ++fractional_;
    if (keepTimes_) times_.push_back(time);
    // The encoded slots go into items_ a buffer at a time.
    constexpr std::size_t kBuffer = 64;
    std::uint8_t buffer[kBuffer];
    std::uint8_t* out = buffer;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t slot = slotOf(k);
        pushOccurrence(slot, seq);
        slots_[slot].weight += scaled;
        if (out + kMaxSlotBytes > buffer + kBuffer) {
            items_.append(buffer, static_cast<std::size_t>(out - buffer));
            out = buffer;
        }
        out = encodeSlot(slot, out);
    }
    items_.append(buffer, static_cast<std::size_t>(out - buffer));
    occurrences_ += count;
    sumUpdates_ += count;
}

double TransactionWindow::removeOldest() {
    const std::uint64_t at = weights_.head();
    const double scaled = weights_[at];
    const std::uint64_t end = endOf(at);
    std::size_t count = 0;
    forEachSlot(at, [&](std::uint32_t slot) {
        ++count;
        slots_[slot].weight -= scaled;
        if (popOccurrence(slot)) releaseSlot(slot);
    });
    while (items_.head() < end) items_.pop_front();
    occurrences_ -= count;
    sumUpdates_ += count;
    starts_.pop_front();
    if (scaled != 1.0) --fractional_;
    weights_.pop_front();
    if (keepTimes_) times_.pop_front();
    return scaled;
}

void TransactionWindow::dropOldest(bool force) {
    if (empty()) return;
    // A sliding window remembers the weight and time of what it drops.
    if (slides() && keepTimes_) markTimes_.push_back(times_[times_.head()]);
    const double scaled = removeOldest();
    if (slides()) markWeights_.push_back(force ? -scaled : scaled);
    const double w = scaled / scale_;
    dropped_ += w;
    if (force) {
        forced_ += w;
        ++forcedDrops_;
    }
}

void TransactionWindow::rescale(double factor) {
    fractional_ = 0;
    for (std::uint64_t at = weights_.head(); at < weights_.tail(); ++at) {
        weights_[at] *= factor;
        if (weights_[at] != 1.0) ++fractional_;
    }
    for (std::uint64_t at = markWeights_.head(); at < markWeights_.tail(); ++at) markWeights_[at] *= factor;
    // The running sums are recomputed from the lists: that also clears the
    // rounding they gathered.
    for (Slot& s : slots_) s.weight = 0.0;
    for (std::uint64_t at = weights_.head(); at < weights_.tail(); ++at) {
        const double w = weights_[at];
        forEachSlot(at, [&](std::uint32_t slot) { slots_[slot].weight += w; });
    }
    sumUpdates_ = occurrences_;
}

double TransactionWindow::slotWeightSlack() const {
    if (fractional_ == 0 && scale_ == 1.0) return 0.0;
    // Each update of a running sum rounds by at most eps times the sum, and
    // no sum exceeds the weight of the whole window (each transaction at
    // most 1, relative to the newest).
    return 2.0 * std::numeric_limits<double>::epsilon() * static_cast<double>(sumUpdates_ + 1) *
           static_cast<double>(size() + 1);
}

double TransactionWindow::listWeightSlack() const {
    if (fractional_ == 0 && scale_ == 1.0) return 0.0;
    const double n = static_cast<double>(size() + 1);
    return 2.0 * std::numeric_limits<double>::epsilon() * n * n;
}

std::uint64_t TransactionWindow::startOf(std::uint64_t at) const {
    // Starts are kept modulo 2^32: the retained bytes never span more.
    const std::uint64_t head = items_.head();
    return head + static_cast<std::uint32_t>(starts_[at] - static_cast<std::uint32_t>(head));
}

std::uint64_t TransactionWindow::endOf(std::uint64_t at) const {
    return at + 1 < weights_.tail() ? startOf(at + 1) : items_.tail();
}

std::size_t TransactionWindow::length(std::size_t j) const {
    std::size_t n = 0;
    forEachSlot(weights_.head() + j, [&](std::uint32_t) { ++n; });
    return n;
}

void TransactionWindow::slotsOf(std::size_t j, std::vector<std::uint32_t>& out) const {
    out.clear();
    forEachSlot(weights_.head() + j, [&](std::uint32_t slot) { out.push_back(slot); });
}

void TransactionWindow::itemsOf(std::size_t j, std::vector<int>& out) const {
    out.clear();
    forEachSlot(weights_.head() + j, [&](std::uint32_t slot) { out.push_back(slots_[slot].item); });
}

// The tail chunks of many lists are far apart: asked for together, before
// the occurrences are pushed, their memory comes in at once rather than one
// after another.
void TransactionWindow::prefetchTails(const std::uint32_t* slots, std::size_t count) const {
#if defined(__GNUC__) || defined(__clang__)
    for (std::size_t k = 0; k < count; ++k) {
        const Slot& s = slots_[slots[k]];
        if (s.size & kChunked) __builtin_prefetch(&chunk(s.tail >> 3), 1);
    }
#else
    (void)slots;
    (void)count;
#endif
}

// A list of one or two occurrences is kept in the slot itself (most items
// of a sparse stream occur once or twice in the window); from three on, in
// chunks of kChunkSeqs, chained from the head (the oldest) to the tail.
// Every chunk between the head and the tail is full.
inline void TransactionWindow::pushOccurrence(std::uint32_t slot, std::uint32_t seq) {
    Slot& s = slots_[slot];
    const std::uint32_t size = s.size & kSizeMask;
    if (s.size & kChunked) {
        // Laid out afresh, the list would take a chunk more (a chunked list
        // may have fallen to two entries).
        if (size == 2 || size % kChunkSeqs == 0) ++listChunks_;
        const std::uint32_t fill = s.tail & 7;
        if (fill < kChunkSeqs) {
            chunk(s.tail >> 3).seq[fill] = seq;
            ++s.tail;
        } else {
            const std::uint32_t c = newChunk();
            chunk(s.tail >> 3).next = c;
            chunk(c).seq[0] = seq;
            s.tail = (c << 3) | 1;
        }
        ++s.size;
    } else if (size < 2) {
        (size == 0 ? s.head : s.tail) = seq;
        ++s.size;
    } else {
        moveToChunk(s, seq);
    }
}

// The third occurrence: the list goes into a chunk of its own.
void TransactionWindow::moveToChunk(Slot& s, std::uint32_t seq) {
    ++listChunks_;
    const std::uint32_t c = newChunk();
    Chunk& k = chunk(c);
    k.seq[0] = s.head;
    k.seq[1] = s.tail;
    k.seq[2] = seq;
    s.head = c << 3;
    s.tail = (c << 3) | 3;
    s.size = 3 | kChunked;
}

bool TransactionWindow::popOccurrence(std::uint32_t slot) {
    Slot& s = slots_[slot];
    listChunks_ -= chunksFor(s.size & kSizeMask) - chunksFor((s.size & kSizeMask) - 1);
    --s.size;
    if (!(s.size & kChunked)) {
        s.head = s.tail;
        return s.size == 0;
    }
    const std::uint32_t c = s.head >> 3;
    if ((s.size & kSizeMask) == 0) {
        freeChunk(c);
        return true;
    }
    const std::uint32_t pos = (s.head & 7) + 1;
    if (pos == kChunkSeqs) {
        const std::uint32_t next = chunk(c).next;
        freeChunk(c);
        s.head = next << 3;
    } else {
        s.head = (c << 3) | pos;
    }
    return false;
}

void TransactionWindow::occurrencesOf(std::uint32_t slot, std::vector<std::uint32_t>& out) const {
    forEachOccurrence(slot, [&](std::uint32_t j) { out.push_back(j); });
}

double TransactionWindow::weightOf(const int* items, std::size_t count) const {
    if (count == 0 || empty()) return 0.0;
    std::vector<std::uint32_t> slots;
    for (std::size_t k = 0; k < count; ++k) {
        const std::int64_t s = slotOf(items[k]);
        if (s < 0) return 0.0;
        slots.push_back(static_cast<std::uint32_t>(s));
    }
    return weightOfSlots(slots.data(), slots.size());
}

double TransactionWindow::weightOfSlots(const std::uint32_t* slots, std::size_t count) const {
    if (count == 0 || empty()) return 0.0;
    const std::uint64_t base = weights_.head();
    double sum = 0.0;
    if (count == 1) {
        forEachOccurrence(slots[0], [&](std::uint32_t j) { sum += weights_[base + j]; });
        return sum / scale_;
    }
    transactionsWith(slots, count, scratchKept_);
    for (std::uint32_t j : scratchKept_) sum += weights_[base + j];
    return sum / scale_;
}

void TransactionWindow::transactionsWith(const std::uint32_t* slots, std::size_t count,
                                         std::vector<std::uint32_t>& kept) const {
    kept.clear();
    if (count == 0) {
        for (std::size_t j = 0; j < size(); ++j) kept.push_back(static_cast<std::uint32_t>(j));
        return;
    }
    // Shortest list first.  Each next list filters the transactions kept by
    // a merge while it is not much longer than they are items; past that,
    // the kept transactions are read for the remaining items instead.
    std::vector<std::uint32_t>& order = scratchSlots_;
    order.assign(slots, slots + count);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return (slots_[a].size & kSizeMask) < (slots_[b].size & kSizeMask);
    });
    forEachOccurrence(order[0], [&](std::uint32_t j) { kept.push_back(j); });
    const double itemsPerTransaction = static_cast<double>(occurrences_) / static_cast<double>(size());
    std::size_t k = 1;
    for (; k < count && !kept.empty(); ++k) {
        const std::size_t length = slots_[order[k]].size & kSizeMask;
        if (static_cast<double>(length) > 2.0 * itemsPerTransaction * static_cast<double>(kept.size())) break;
        std::size_t at = 0, out = 0;
        const std::size_t n = kept.size();
        forEachOccurrence(order[k], [&](std::uint32_t j) {
            while (at < n && kept[at] < j) ++at;
            if (at < n && kept[at] == j) {
                kept[out++] = j;
                ++at;
            }
        });
        kept.resize(out);
    }
    if (k == count) return;
    const std::uint64_t base = weights_.head();
    const std::size_t others = count - k;
    std::size_t out = 0;
    for (std::uint32_t j : kept) {
        std::size_t found = 0;
        forEachSlot(base + j, [&](std::uint32_t s) {
            for (std::size_t r = k; r < count; ++r) found += order[r] == s;
        });
        if (found == others) kept[out++] = j;
    }
    kept.resize(out);
}

// Items below this find their slots in the builder's table (at most 4
// bytes each); larger ones through the window's hash.
constexpr int kDenseItems = 1 << 20;

// The table may hold a slot that has since been given back (and perhaps
// taken by another item): each entry is checked against its slot.
std::uint32_t TransactionWindow::Builder::slotFor(int item) {
    if (item < 0 || item >= kDenseItems) return window_.slotFor(item);
    const std::size_t at = static_cast<std::size_t>(item);
    if (at < dense_.size() && dense_[at] != 0 && dense_[at] <= window_.slots_.size()) {
        const Slot& s = window_.slots_[dense_[at] - 1];
        if (s.item == item && s.size != 0) return dense_[at] - 1;
    }
    const std::uint32_t slot = window_.slotFor(item);
    if (at >= dense_.size()) dense_.resize(std::max(at + 1, 2 * dense_.size()), 0);
    dense_[at] = slot + 1;
    return slot;
}

void TransactionWindow::Builder::findSlots(const int* items, std::size_t count) {
    found_.resize(count);
    for (std::size_t k = 0; k < count; ++k) found_[k] = slotFor(items[k]);
}

bool TransactionWindow::Builder::restore(const int* items, std::size_t count, double scaled, double time) {
    TransactionWindow& w = window_;
    if (count == 0) throw std::invalid_argument("an empty transaction");
    if (w.weights_.tail() >= kNone - 1) throw std::length_error("the window has taken 2^32 transactions");
    findSlots(items, count);
    // A slot seen twice in this transaction: an item repeats.
    const std::uint32_t stamp = static_cast<std::uint32_t>(w.weights_.tail()) + 1;
    if (seen_.size() < w.slots_.size()) seen_.resize(w.slots_.size(), 0);
    for (const std::uint32_t slot : found_) {
        if (seen_[slot] == stamp) return false;
        seen_[slot] = stamp;
    }
    w.prefetchTails(found_.data(), count);
    w.pushSlots(count, scaled, time, [&](std::size_t k) { return found_[k]; });
    w.scale_ = scaled;
    return true;
}

void TransactionWindow::Builder::append(const int* items, std::size_t count, double logStep, double time) {
    TransactionWindow& w = window_;
    if (count == 0) throw std::invalid_argument("an empty transaction");
    if (w.weights_.tail() >= kNone - 1) throw std::length_error("the window has taken 2^32 transactions");
    w.lastExpired_ = 0.0;
    w.advance(logStep);
    findSlots(items, count);
    w.prefetchTails(found_.data(), count);
    w.pushSlots(count, w.scale_, time, [&](std::size_t k) { return found_[k]; });
    w.settle(time);
}

void TransactionWindow::setDropped(double dropped, double forced, std::uint64_t forcedDrops) {
    dropped_ = dropped;
    forced_ = forced;
    forcedDrops_ = forcedDrops;
}

std::size_t TransactionWindow::liveBytes() const {
    // Slots as variable-length numbers of 7 bits a byte (pushTransaction).
    std::size_t itemBytes = 1;
    for (std::size_t largest = hashUsed_ > 0 ? hashUsed_ - 1 : 0; largest >= 128; largest >>= 7) ++itemBytes;
    return occurrences_ * itemBytes + starts_.liveBytes() + weights_.liveBytes() + times_.liveBytes() +
           markWeights_.liveBytes() + markTimes_.liveBytes() + listChunks_ * sizeof(Chunk) +
           hashUsed_ * (sizeof(Slot) + 2 * sizeof(std::uint32_t));
}

std::size_t TransactionWindow::bytes() const {
    return sizeof(*this) + items_.bytes() + starts_.bytes() + weights_.bytes() + times_.bytes() +
           markWeights_.bytes() + markTimes_.bytes() +
           chunkBlocks_.size() * kChunkBlock * sizeof(Chunk) +
           chunkBlocks_.capacity() * sizeof(chunkBlocks_[0]) + slots_.capacity() * sizeof(Slot) +
           freeSlots_.capacity() * sizeof(std::uint32_t) + hash_.capacity() * sizeof(std::uint32_t);
}

TransactionWindow::Parts TransactionWindow::parts() const {
    Parts p;
    p.items = items_.bytes();
    p.perTransaction = starts_.bytes() + weights_.bytes() + times_.bytes() + markWeights_.bytes() + markTimes_.bytes();
    p.chunks = chunkBlocks_.size() * kChunkBlock * sizeof(Chunk);
    p.chunksLive = chunksLive_ * sizeof(Chunk);
    p.slots = slots_.capacity() * sizeof(Slot) + freeSlots_.capacity() * sizeof(std::uint32_t);
    p.slotsLive = hashUsed_ * sizeof(Slot);
    p.hash = hash_.capacity() * sizeof(std::uint32_t);
    return p;
}
