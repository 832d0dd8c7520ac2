// Closed and maximal itemsets of a window's transactions, mined directly
// (see window_miner.h): a depth-first search over closed itemsets only,
// each reached once from its parent by a prefix-preserving closure
// extension.
//
// The items are the frequent ones, ranked; the transactions are reduced to
// those items and identical ones merged, their weights added (dense data
// repeats itself).  A closed itemset Q is known with the transactions that
// hold it, its occurrences; one pass over them counts every item that they
// hold (occurrence delivery): the items held by all of them are Q's
// closure, and each frequent item e beyond Q's core item, held by some,
// makes a child: the closure of Q + e, kept only when it adds no item
// ranked below e that Q lacks (then no other parent reaches it).  With
// positive weights a superset of the same weight is held by the same
// transactions, so the closure by transactions is the closure by weight.
// A closed itemset with no frequent item beyond it is maximal.
//
// Below a dense or small database the search goes on over bit sets of its
// rows instead (searchOnBits): no database is built below it.  Maximal
// itemsets are also pruned by those found (covered, progressive focusing)
// and by looking ahead (wholeTailFrequent).
//
// The search keeps its own stack (no recursion as deep as a transaction).
#include "window_miner.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace {

// A transaction of a conditional database: its items (ranks ascending) in
// the search's item arena, and its weight (that of the transactions merged
// into it).
using Tx = WeightedRow;

// A child not yet expanded: Q + item, held by the transactions
// occ_[begin, begin + length) of Q's database.
struct Child {
    int item;  // a rank
    double weight;
    std::size_t begin, length;
};

// Maximal: of the maximal itemsets found, those that may hold an itemset's
// supersets: those found before it that hold it (focus_[begin, end)) and
// all those found since (from `mark` on), which lie below it.  All of
// them: {0, 0, 0}.
struct Focus {
    std::size_t begin = 0, end = 0, mark = 0;
};

// A closed itemset being expanded, with its conditional database: the
// transactions that hold it, less its own items and the items too light
// to matter below it, identical ones merged.
struct Frame {
    std::size_t itemsBegin, itemsEnd;  // its closed itemset, in closed_ (ranks ascending)
    std::size_t newBegin;              // the items it adds to its parent's
    std::size_t childBegin, childEnd, next;
    std::size_t txMark, itemMark, occMark;  // the arenas' sizes before its database
    Focus focus;
};

class ClosedSearch {
public:
    ClosedSearch(const TransactionWindow& window, const WindowMiningRequest& request)
        : window_(window), request_(request) {}

    ItemsetTable run() {
        if (window_.empty()) return table_;
        std::vector<double> weights(window_.size());
        for (std::size_t j = 0; j < weights.size(); ++j) weights[j] = window_.weight(j);
        base_ = miningFloor(weights, request_.minWeight);
        bar_ = base_;
        lightestFirst_ = request_.target == Target::Maximal && request_.top == 0;
        rankItems(weights);
        reduce(weights);
        // The root: the empty itemset, held by every transaction of weight.
        std::vector<std::size_t> all(txs_.size());
        std::iota(all.begin(), all.end(), std::size_t{0});
        occ_ = std::move(all);
        double total = emptyWeight_;
        for (const Tx& t : txs_) total += t.weight;
        visit(0, occ_.size(), occ_.size() + emptyCount_, total, -1, 0, 0);
        while (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.next == top.childEnd) {
                for (std::size_t k = top.newBegin; k < top.itemsEnd; ++k) inClosed_[static_cast<std::size_t>(closed_[k])] = 0;
                closed_.resize(top.itemsBegin);
                children_.resize(top.childBegin);
                txs_.resize(top.txMark);
                items_.resize(top.itemMark);
                occ_.resize(top.occMark);
                focus_.resize(top.focus.begin);
                frames_.pop_back();
                continue;
            }
            // Heaviest items first for top (the threshold rises early);
            // lightest first for maximal, so that the long itemsets of a
            // light item's subtree are found before the later siblings that
            // they cover (see covered).  Any order reaches each closed
            // itemset once.
            const std::size_t k = top.next++ - top.childBegin;
            const Child c = children_[lightestFirst_ ? top.childBegin + k : top.childEnd - 1 - k];
            const std::size_t from = top.itemsBegin, to = top.itemsEnd;
            if ((++steps_ & 0x3FF) == 0) askToStop();
            if (!reaches(c.weight)) continue;
            // Below Q + e lie only Q, e and the children after e: when a
            // maximal itemset found holds them all, the child is not counted.
            if (lightestFirst_ && !found_.empty()) {
                std::fill(want_.begin(), want_.end(), 0);
                for (std::size_t q = from; q < to; ++q) markWanted(closed_[q]);
                for (std::size_t j = top.childBegin + k; j < top.childEnd; ++j) markWanted(children_[j].item);
                if (coveredByFound()) continue;
            }
            visit(c.begin, c.length, c.length, c.weight, c.item, from, to);
        }
        finishTop();
        table_.errors.assign(table_.counts.size(), 0.0);
        return std::move(table_);
    }

private:
    bool reaches(double w) const { return w > 0.0 && w >= bar_; }
    // Items lighter than this in a database can be in no closure or
    // frequent extension below it.
    double keepsItems() const { return request_.target == Target::Maximal ? base_ : bar_; }

    void rankItems(const std::vector<double>& weights) {
        struct Item {
            std::uint32_t slot;
            double weight;
        };
        std::vector<Item> items;
        for (std::uint32_t s = 0; s < window_.slotCount(); ++s) {
            if (!window_.slotLive(s)) continue;
            double sum = 0.0;
            window_.forEachOccurrence(s, [&](std::uint32_t j) { sum += weights[j]; });
            if (sum > 0.0 && sum >= base_) items.push_back({s, sum});
        }
        // Lightest first: a closure adds heavy items more often than light
        // ones, and only items ranked after the extension keep it a child.
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            return a.weight != b.weight ? a.weight < b.weight : window_.slotItem(a.slot) < window_.slotItem(b.slot);
        });
        rankOfSlot_.assign(window_.slotCount(), -1);
        for (const Item& it : items) {
            rankOfSlot_[it.slot] = static_cast<int>(itemOfRank_.size());
            itemOfRank_.push_back(window_.slotItem(it.slot));
            slotOfRank_.push_back(it.slot);
        }
        const std::size_t f = itemOfRank_.size();
        count_.assign(f, 0);
        weight_.assign(f, 0.0);
        want_.assign((f + 63) / 64, 0);
        childOf_.assign(f, -1);
        inClosed_.assign(f, 0);
        inTail_.assign(f, 0);
    }

    // The root database: the transactions as ranks of their frequent items.
    void reduce(const std::vector<double>& weights) {
        emptyWeight_ = rowsOfRanks(window_, slotOfRank_, weights, items_, txs_, emptyCount_);
        merger_.merge(items_, txs_, 0);
    }

    // The closure of the parent's itemset closed_[from, to) and `item`, held
    // by the `length` transactions occ_[begin, ...) of the parent's database
    // (`held` of them in all, with the root's empty ones): reported, and
    // pushed with its own database, when it extends its parent's prefix.
    void visit(std::size_t begin, std::size_t length, std::size_t held, double weight, int item,
               std::size_t from, std::size_t to) {
        touched_.clear();
        for (std::size_t q = 0; q < length; ++q) {
            const Tx& t = txs_[occ_[begin + q]];
            for (std::size_t k = t.begin; k < t.end; ++k) {
                const std::size_t i = static_cast<std::size_t>(items_[k]);
                if (count_[i]++ == 0) touched_.push_back(static_cast<int>(i));
                weight_[i] += t.weight;
            }
        }
        // The closure must add no item ranked before `item` that the parent lacks.
        std::size_t size = to - from;
        bool extends = true, maximal = true;
        for (int i : touched_) {
            const std::size_t r = static_cast<std::size_t>(i);
            if (count_[r] == held) {
                if (i < item) extends = false;
                ++size;
            } else if (weight_[r] > 0.0 && weight_[r] >= base_) {
                maximal = false;
            }
        }
        const std::size_t cap = request_.maxSize > 0 ? request_.maxSize : ~std::size_t{0};
        if (!extends || size > cap || (lightestFirst_ && !maximal && covered(item, held, from, to))) {
            clearCounts();
            return;
        }
        // The new frame's itemset: the parent's and what the closure adds.
        const std::size_t itemsBegin = closed_.size();
        closed_.insert(closed_.end(), closed_.begin() + static_cast<long>(from), closed_.begin() + static_cast<long>(to));
        const std::size_t newBegin = closed_.size();
        for (int i : touched_) {
            if (count_[static_cast<std::size_t>(i)] == held) closed_.push_back(i);
        }
        std::sort(closed_.begin() + static_cast<long>(newBegin), closed_.end());
        for (std::size_t k = newBegin; k < closed_.size(); ++k) inClosed_[static_cast<std::size_t>(closed_[k])] = 1;
        if (size > 0 && (request_.target == Target::Closed || maximal)) report(itemsBegin, closed_.size(), weight);
        Frame frame{itemsBegin, closed_.size(), newBegin, children_.size(), children_.size(), children_.size(),
                    txs_.size(), items_.size(), occ_.size(), {focus_.size(), focus_.size(), 0}};
        if (size < cap) {
            const std::size_t from = conditional(begin, length, held);
            deliver(item, held, from);
            frame.childEnd = children_.size();
            if (request_.target == Target::Maximal && frame.childEnd > frame.childBegin &&
                wholeTailFrequent(frame, item, from)) {
                children_.resize(frame.childBegin);
                frame.childEnd = frame.next = frame.childBegin;
            } else if ((request_.target == Target::Closed || lightestFirst_) && frame.childEnd > frame.childBegin &&
                       searchOnBits(frame, from)) {
                children_.resize(frame.childBegin);
                frame.childEnd = frame.next = frame.childBegin;
            }
        } else {
            clearCounts();
        }
        if (lightestFirst_ && frame.childEnd > frame.childBegin) focus(frame);
        frames_.push_back(frame);
    }

    // Closed itemsets below a frame whose database is small (64 rows) or
    // dense (an eighth of its cells or more filled, up to kMostBitRows rows):
    // each item of the database as the bit set of its rows, each itemset
    // below as the bit set of the rows that hold it.  A closure is then the
    // items whose sets hold that set, a weight the sum over its bits, and no
    // database is built below (no rows merged either: on sparse data that
    // loses).  The same prefix-preserving rule as visit.  Returns whether
    // it searched (else the frame's children are searched as they are).
    bool searchOnBits(const Frame& frame, std::size_t from) {
        const std::size_t rows = txs_.size() - from;
        // Maximal prunes better on merged databases: bit sets only on smaller ones.
        if (rows > (request_.target == Target::Maximal ? kMostBitRowsMaximal : kMostBitRows)) return false;
        // Local items: the database's ranks, ascending.
        bitRank_.clear();
        std::size_t cells = 0;
        for (std::size_t t = from; t < txs_.size(); ++t) {
            cells += txs_[t].end - txs_[t].begin;
            for (std::size_t k = txs_[t].begin; k < txs_[t].end; ++k) {
                const std::size_t r = static_cast<std::size_t>(items_[k]);
                if (childOf_[r] == -1) {
                    childOf_[r] = -2;
                    bitRank_.push_back(items_[k]);
                }
            }
        }
        const std::size_t n = bitRank_.size();
        if (rows > 64 && cells * 8 < rows * n) {
            for (int r : bitRank_) childOf_[static_cast<std::size_t>(r)] = -1;
            return false;
        }
        std::sort(bitRank_.begin(), bitRank_.end());
        for (std::size_t l = 0; l < n; ++l) childOf_[static_cast<std::size_t>(bitRank_[l])] = static_cast<long>(l);
        const std::size_t words = (rows + 63) / 64;
        bitMask_.assign(n * words, 0);
        bitWeight_.resize(rows);
        for (std::size_t t = from; t < txs_.size(); ++t) {
            const std::size_t row = t - from;
            bitWeight_[row] = txs_[t].weight;
            for (std::size_t k = txs_[t].begin; k < txs_[t].end; ++k) {
                const std::size_t l = static_cast<std::size_t>(childOf_[static_cast<std::size_t>(items_[k])]);
                bitMask_[l * words + row / 64] |= std::uint64_t{1} << (row % 64);
            }
        }
        for (int r : bitRank_) childOf_[static_cast<std::size_t>(r)] = -1;
        // Many rows: weights by bytes of rows, from a table of the sums of
        // each byte's 256 subsets (each sum made in row order).
        const bool byBytes = rows > kBitsByByte;
        if (byBytes) {
            bitWeight_.resize(words * 64, 0.0);
            byteSums_.assign(words * 8 * 256, 0.0);
            for (std::size_t b = 0; b < words * 8; ++b) {
                double* sums = byteSums_.data() + b * 256;
                for (std::size_t v = 1; v < 256; ++v) {
                    double sum = 0.0;
                    for (std::size_t bit = 0; bit < 8; ++bit) {
                        if (v & (std::size_t{1} << bit)) sum += bitWeight_[b * 8 + bit];
                    }
                    sums[v] = sum;
                }
            }
        }
        bitInSet_.assign(n, 0);
        bitKids_.clear();
        bitLocal_.clear();
        for (std::size_t c = frame.childBegin; c < frame.childEnd; ++c) {
            const std::size_t local = static_cast<std::size_t>(
                std::lower_bound(bitRank_.begin(), bitRank_.end(), children_[c].item) - bitRank_.begin());
            bitKids_.push_back({local, children_[c].weight});
        }
        const std::size_t cap = request_.maxSize > 0 ? request_.maxSize : ~std::size_t{0};
        const std::size_t setBase = closed_.size();
        const bool maximal = request_.target == Target::Maximal;
        bitWords_ = words;
        bitByBytes_ = byBytes;
        bitNodes_.clear();
        // Each node's rows in bitRows_, `words` words from rowsAt.
        bitRows_.assign(words, ~std::uint64_t{0});
        if (rows % 64 != 0) bitRows_[words - 1] = (std::uint64_t{1} << (rows % 64)) - 1;
        Focus rootFocus{focus_.size(), focus_.size(), 0};
        if (maximal) {
            std::fill(want_.begin(), want_.end(), 0);
            for (std::size_t q = frame.itemsBegin; q < frame.itemsEnd; ++q) markWanted(closed_[q]);
            rootFocus = narrowed(frames_.empty() ? Focus{} : frames_.back().focus);
        }
        bitNodes_.push_back({0, closed_.size(), 0, bitKids_.size(), 0, rootFocus});
        auto holds = [&](std::size_t l, const std::uint64_t* held) {
            const std::uint64_t* m = bitMask_.data() + l * words;
            for (std::size_t w = 0; w < words; ++w) {
                if ((m[w] & held[w]) != held[w]) return false;
            }
            return true;
        };
        while (!bitNodes_.empty()) {
            BitNode& node = bitNodes_.back();
            if (node.next == node.kidsEnd - node.kidsBegin) {
                for (std::size_t k = node.setBegin; k < closed_.size(); ++k) bitInSet_[bitLocal_[k - setBase]] = 0;
                closed_.resize(node.setBegin);
                bitLocal_.resize(node.setBegin - setBase);
                bitKids_.resize(node.kidsBegin);
                bitRows_.resize(node.rowsAt);
                focus_.resize(node.focus.begin);
                bitNodes_.pop_back();
                continue;
            }
            // In the order of a frame's children.
            const std::size_t k = node.next++;
            const BitKid kid = bitKids_[lightestFirst_ ? node.kidsBegin + k : node.kidsEnd - 1 - k];
            if ((++steps_ & 0x3FF) == 0) askToStop();
            if (!reaches(kid.weight)) continue;
            if (maximal && !found_.empty()) {
                // As in the frames: Q, e and the children after e, held by a maximal itemset found.
                std::fill(want_.begin(), want_.end(), 0);
                for (std::size_t q = frame.itemsBegin; q < closed_.size(); ++q) markWanted(closed_[q]);
                for (std::size_t j = node.kidsBegin + k; j < node.kidsEnd; ++j) markWanted(bitRank_[bitKids_[j].local]);
                if (coveredIn(node.focus)) continue;
            }
            const std::size_t rowsAt = bitRows_.size();
            const std::size_t parentAt = node.rowsAt;
            const Focus parentFocus = node.focus;
            bitRows_.resize(rowsAt + words);
            std::uint64_t* held = bitRows_.data() + rowsAt;
            for (std::size_t w = 0; w < words; ++w) held[w] = bitRows_[parentAt + w] & bitMask_[kid.local * words + w];
            const std::size_t setBegin = closed_.size();
            bool extends = true;
            for (std::size_t l = 0; l < n; ++l) {
                if (bitInSet_[l] || !holds(l, held)) continue;
                if (l < kid.local) {
                    extends = false;
                    break;
                }
                closed_.push_back(bitRank_[l]);
                bitLocal_.push_back(l);
            }
            const std::size_t size = closed_.size() - frame.itemsBegin;
            if (!extends || size > cap) {
                closed_.resize(setBegin);
                bitLocal_.resize(setBegin - setBase);
                bitRows_.resize(rowsAt);
                continue;
            }
            for (std::size_t q = setBegin; q < closed_.size(); ++q) bitInSet_[bitLocal_[q - setBase]] = 1;
            auto unwind = [&]() {
                for (std::size_t q = setBegin; q < closed_.size(); ++q) bitInSet_[bitLocal_[q - setBase]] = 0;
                closed_.resize(setBegin);
                bitLocal_.resize(setBegin - setBase);
                bitRows_.resize(rowsAt);
            };
            const std::size_t kidsBegin = bitKids_.size();
            // Maximal: no item at all frequent with the closure (those before
            // e too; one is enough to know).
            bool alone = true;
            if (maximal) {
                for (std::size_t l = 0; l < kid.local && alone; ++l) {
                    if (!bitInSet_[l] && frequent(weightOfRows(bitMask_.data() + l * words, held))) alone = false;
                }
            }
            if (size < cap || maximal) {
                for (std::size_t l = kid.local + 1; l < n; ++l) {
                    if (bitInSet_[l]) continue;
                    const double sum = weightOfRows(bitMask_.data() + l * words, held);
                    if (maximal && frequent(sum)) alone = false;
                    if (size < cap && reaches(sum)) bitKids_.push_back({l, sum});
                }
            }
            if (!maximal) {
                report(frame.itemsBegin, closed_.size(), kid.weight);
            } else if (alone) {
                report(frame.itemsBegin, closed_.size(), kid.weight);
            } else if (bitKids_.size() == kidsBegin || coveredOnBits(frame.itemsBegin, kidsBegin, parentFocus) ||
                       lookAheadOnBits(frame.itemsBegin, kid.local, kidsBegin, held, cap)) {
                // Nothing maximal below: no child, all within one found, or
                // the closure and all its children frequent together.
                bitKids_.resize(kidsBegin);
                unwind();
                continue;
            }
            Focus focus{focus_.size(), focus_.size(), 0};
            if (maximal) {
                std::fill(want_.begin(), want_.end(), 0);
                for (std::size_t q = frame.itemsBegin; q < closed_.size(); ++q) markWanted(closed_[q]);
                focus = narrowed(parentFocus);
            }
            // `node` may move with the push.
            bitNodes_.push_back({rowsAt, setBegin, kidsBegin, bitKids_.size(), 0, focus});
        }
        return true;
    }

    bool frequent(double w) const { return w > 0.0 && w >= base_; }
    // The weight of the rows in both sets (of bitWords_ words).
    double weightOfRows(const std::uint64_t* a, const std::uint64_t* b) const {
        double sum = 0.0;
        for (std::size_t w = 0; w < bitWords_; ++w) {
            std::uint64_t x = a[w] & b[w];
            if (bitByBytes_) {
                const double* sums = byteSums_.data() + w * 8 * 256;
                for (; x != 0; x >>= 8, sums += 256) sum += sums[x & 255];
            } else {
                const double* rowWeight = bitWeight_.data() + 64 * w;
                for (; x != 0; x &= x - 1) sum += rowWeight[__builtin_ctzll(x)];
            }
        }
        return sum;
    }
    // Maximal on bit sets: the itemset closed_[from, end) and the children
    // bitKids_[kidsBegin, end) held by a maximal itemset found.
    bool coveredOnBits(std::size_t from, std::size_t kidsBegin, const Focus& parent) {
        if (found_.empty()) return false;
        std::fill(want_.begin(), want_.end(), 0);
        for (std::size_t q = from; q < closed_.size(); ++q) markWanted(closed_[q]);
        for (std::size_t j = kidsBegin; j < bitKids_.size(); ++j) markWanted(bitRank_[bitKids_[j].local]);
        return coveredIn(parent);
    }
    // Maximal on bit sets, looking ahead as wholeTailFrequent: when the
    // closure (rows `held`, core item `core`) and all its children are
    // frequent together, the closure of that is reported when maximal and
    // prefix-preserving, and nothing else below is maximal.
    bool lookAheadOnBits(std::size_t from, std::size_t core, std::size_t kidsBegin, const std::uint64_t* held,
                         std::size_t cap) {
        const std::size_t words = bitWords_;
        lookRows_.assign(held, held + words);
        for (std::size_t j = kidsBegin; j < bitKids_.size(); ++j) {
            const std::uint64_t* m = bitMask_.data() + bitKids_[j].local * words;
            for (std::size_t w = 0; w < words; ++w) lookRows_[w] &= m[w];
        }
        const double weight = weightOfRows(lookRows_.data(), lookRows_.data());
        if (!frequent(weight)) return false;
        const std::size_t at = closed_.size();
        bool extends = true, alone = true;
        for (std::size_t l = 0; l < bitRank_.size(); ++l) {
            if (bitInSet_[l]) continue;
            const std::uint64_t* m = bitMask_.data() + l * words;
            bool all = true;
            for (std::size_t w = 0; w < words && all; ++w) all = (m[w] & lookRows_[w]) == lookRows_[w];
            if (all) {
                if (l < core) extends = false;
                closed_.push_back(bitRank_[l]);
            } else if (frequent(weightOfRows(m, lookRows_.data()))) {
                alone = false;
            }
        }
        if (extends && alone && closed_.size() - from <= cap) report(from, closed_.size(), weight);
        closed_.resize(at);
        return true;
    }

    // Maximal itemsets, pruned by those found: every itemset below the
    // closure Q just counted lies within Q and the frequent items beyond
    // `item` in its transactions (the tail).  When a maximal itemset found
    // already holds all of them, nothing below Q is maximal but that one,
    // reported where it was found; Q itself has a frequent superset.  Only
    // which items lie in which sets matters, so any positive weights do.
    bool covered(int item, std::size_t held, std::size_t from, std::size_t to) {
        if (found_.empty()) return false;
        std::fill(want_.begin(), want_.end(), 0);
        for (std::size_t k = from; k < to; ++k) markWanted(closed_[k]);
        for (int i : touched_) {
            const std::size_t r = static_cast<std::size_t>(i);
            if (count_[r] == held || (i > item && reaches(weight_[r]))) markWanted(i);
        }
        return coveredByFound();
    }
    void markWanted(int rank) {
        const std::size_t r = static_cast<std::size_t>(rank);
        want_[r >> 6] |= std::uint64_t{1} << (r & 63);
    }
    bool holdsWanted(std::size_t set) const {
        const std::size_t words = want_.size();
        const std::uint64_t* m = found_.data() + set * words;
        std::size_t w = 0;
        while (w < words && (want_[w] & ~m[w]) == 0) ++w;
        return w == words;
    }
    // Whether a maximal itemset found holds every item of want_, which
    // holds the top frame's itemset: only those holding that are looked at
    // (progressive focusing), the latest found first.
    bool coveredByFound() const { return coveredIn(frames_.empty() ? Focus{} : frames_.back().focus); }
    bool coveredIn(const Focus& f) const {
        const std::size_t sets = found_.size() / want_.size();
        for (std::size_t k = sets; k > f.mark; --k) {
            if (holdsWanted(k - 1)) return true;
        }
        for (std::size_t k = f.end; k > f.begin; --k) {
            if (holdsWanted(focus_[k - 1])) return true;
        }
        return false;
    }
    // Of the parent's focus, the sets that hold want_ (an itemset below it).
    Focus narrowed(const Focus& parent) {
        const std::size_t sets = found_.size() / want_.size();
        Focus f;
        f.begin = focus_.size();
        for (std::size_t k = parent.begin; k < parent.end; ++k) {
            if (holdsWanted(focus_[k])) focus_.push_back(focus_[k]);
        }
        for (std::size_t k = parent.mark; k < sets; ++k) {
            if (holdsWanted(k)) focus_.push_back(k);
        }
        f.end = focus_.size();
        f.mark = sets;
        return f;
    }
    // A new frame's focus, from its parent's (or all, at the root).
    void focus(Frame& frame) {
        std::fill(want_.begin(), want_.end(), 0);
        for (std::size_t q = frame.itemsBegin; q < frame.itemsEnd; ++q) markWanted(closed_[q]);
        frame.focus = narrowed(frames_.empty() ? Focus{} : frames_.back().focus);
    }

    // Maximal itemsets, looking ahead: every itemset below Q (the frame's)
    // lies within Q and the items of its children, C.  When Q + C itself is
    // frequent, no other itemset below Q is maximal: its closure is reported
    // here if it is maximal and extends Q's prefix (else it lies elsewhere),
    // and the children are not searched.  Returns whether that was so.
    bool wholeTailFrequent(const Frame& frame, int item, std::size_t from) {
        std::size_t tail = 0;
        for (std::size_t c = frame.childBegin; c < frame.childEnd; ++c) {
            inTail_[static_cast<std::size_t>(children_[c].item)] = 1;
            ++tail;
        }
        double weight = 0.0;
        std::size_t rows = 0;
        touched_.clear();
        for (std::size_t t = from; t < txs_.size(); ++t) {
            std::size_t hits = 0;
            for (std::size_t k = txs_[t].begin; k < txs_[t].end; ++k) hits += inTail_[static_cast<std::size_t>(items_[k])];
            if (hits != tail) continue;
            weight += txs_[t].weight;
            ++rows;
            for (std::size_t k = txs_[t].begin; k < txs_[t].end; ++k) {
                const std::size_t i = static_cast<std::size_t>(items_[k]);
                if (count_[i]++ == 0) touched_.push_back(items_[k]);
                weight_[i] += txs_[t].weight;
            }
        }
        for (std::size_t c = frame.childBegin; c < frame.childEnd; ++c) inTail_[static_cast<std::size_t>(children_[c].item)] = 0;
        const bool frequent = weight > 0.0 && weight >= base_;
        if (frequent) {
            bool extends = true, maximal = true;
            const std::size_t at = closed_.size();
            closed_.insert(closed_.end(), closed_.begin() + static_cast<long>(frame.itemsBegin),
                           closed_.begin() + static_cast<long>(frame.itemsEnd));
            for (int i : touched_) {
                const std::size_t r = static_cast<std::size_t>(i);
                if (count_[r] == rows) {
                    if (i < item) extends = false;
                    closed_.push_back(i);
                } else if (weight_[r] >= base_) {
                    maximal = false;
                }
            }
            const std::size_t cap = request_.maxSize > 0 ? request_.maxSize : ~std::size_t{0};
            if (extends && maximal && closed_.size() - at <= cap) report(at, closed_.size(), weight);
            closed_.resize(at);
        }
        clearCounts();
        return frequent;
    }

    // The database of the closure just found: its transactions less its
    // items and the items too light to matter, identical ones merged.
    std::size_t conditional(std::size_t begin, std::size_t length, std::size_t held) {
        const std::size_t first = txs_.size();
        const double keep = keepsItems();
        for (std::size_t q = 0; q < length; ++q) {
            const Tx t = txs_[occ_[begin + q]];
            const std::size_t at = items_.size();
            for (std::size_t k = t.begin; k < t.end; ++k) {
                const std::size_t i = static_cast<std::size_t>(items_[k]);
                if (count_[i] != held && weight_[i] >= keep) items_.push_back(items_[k]);
            }
            if (items_.size() > at) txs_.push_back({at, items_.size(), t.weight});
        }
        merger_.merge(items_, txs_, first);
        return first;
    }

    // The children beyond `item` in the database just made (from txs_[from]),
    // their weights as counted over the closure's transactions (merging
    // rows keeps them) and room for their transactions by that count; then
    // the transactions that hold each, delivered in one pass.
    void deliver(int item, std::size_t held, std::size_t from) {
        const std::size_t childBegin = children_.size();
        std::sort(touched_.begin(), touched_.end());
        std::size_t at = occ_.size();
        for (int i : touched_) {
            const std::size_t r = static_cast<std::size_t>(i);
            if (i <= item || count_[r] == held || !reaches(weight_[r])) continue;
            childOf_[r] = static_cast<long>(children_.size());
            children_.push_back({i, weight_[r], at, 0});
            at += count_[r];
        }
        clearCounts();
        if (children_.size() == childBegin) return;
        occ_.resize(at);
        for (std::size_t t = from; t < txs_.size(); ++t) {
            for (std::size_t k = txs_[t].begin; k < txs_[t].end; ++k) {
                const long c = childOf_[static_cast<std::size_t>(items_[k])];
                if (c < 0) continue;
                Child& child = children_[static_cast<std::size_t>(c)];
                occ_[child.begin + child.length++] = t;
            }
        }
        for (std::size_t c = childBegin; c < children_.size(); ++c) {
            childOf_[static_cast<std::size_t>(children_[c].item)] = -1;
        }
    }

    void clearCounts() {
        for (int i : touched_) {
            count_[static_cast<std::size_t>(i)] = 0;
            weight_[static_cast<std::size_t>(i)] = 0.0;
        }
    }

    void report(std::size_t from, std::size_t to, double weight) {
        const std::size_t size = to - from;
        if (request_.top == 0 && request_.maxItemsets > 0 && table_.size() >= request_.maxItemsets) {
            throw OutputLimitExceeded("more than " + std::to_string(request_.maxItemsets) + " itemsets are " +
                                          (request_.target == Target::Closed ? "closed" : "maximal"),
                                      table_.size() + 1);
        }
        const std::size_t at = table_.items.size();
        for (std::size_t k = from; k < to; ++k) table_.items.push_back(itemOfRank_[static_cast<std::size_t>(closed_[k])]);
        if (request_.target == Target::Maximal) {
            const std::size_t setAt = found_.size();
            found_.resize(setAt + want_.size(), 0);
            for (std::size_t k = from; k < to; ++k) {
                const std::size_t r = static_cast<std::size_t>(closed_[k]);
                found_[setAt + (r >> 6)] |= std::uint64_t{1} << (r & 63);
            }
        }
        std::sort(table_.items.begin() + static_cast<long>(at), table_.items.end());
        table_.offsets.push_back(table_.items.size());
        table_.counts.push_back(weight);
        if (request_.maxItems > 0 && table_.items.size() > request_.maxItems) {
            throw OutputLimitExceeded("the itemsets would hold more than " + std::to_string(request_.maxItems) +
                                          " items in all",
                                      0);
        }
        if (request_.top > 0 && size >= request_.minSize) {
            best_.push(weight);
            if (best_.size() > request_.top) best_.pop();
            if (best_.size() == request_.top) bar_ = std::max(bar_, best_.top());
            if (table_.size() > 2 * request_.top + 1024) dropBelowBar();
        }
    }

    // With top: only the rows at or above the bar, and of them only those
    // tied with the top-th.
    void finishTop() {
        if (request_.top == 0) return;
        dropBelowBar();
        if (request_.maxItemsets > 0 && table_.size() > request_.maxItemsets) {
            throw OutputLimitExceeded("more than " + std::to_string(request_.maxItemsets) +
                                          " itemsets tie for the top",
                                      table_.size());
        }
    }

    void dropBelowBar() { keepRowsReaching(table_, request_.top > 0 && best_.size() == request_.top ? bar_ : -1.0); }

    void askToStop() const {
        if (request_.stop && request_.stop(request_.context, 0)) {
            throw SearchInterrupted("the read was interrupted; the miner is as it was");
        }
    }

    const TransactionWindow& window_;
    const WindowMiningRequest& request_;
    double base_ = 0.0;  // the support asked for
    double bar_ = 0.0;   // and what a child must reach (rising with top)
    std::vector<int> rankOfSlot_, itemOfRank_;
    std::vector<std::uint32_t> slotOfRank_;
    std::vector<int> items_;  // the databases' transactions, ranks ascending
    std::vector<Tx> txs_;     // the databases, one after another down the stack
    RowMerger merger_;
    std::size_t emptyCount_ = 0;  // transactions of weight with no frequent item
    double emptyWeight_ = 0.0;
    std::vector<std::size_t> count_;  // per rank, during a delivery
    std::vector<double> weight_;
    std::vector<long> childOf_;
    std::vector<char> inClosed_;  // the ranks of the top frame's itemset
    std::vector<std::size_t> inTail_;  // the items of a frame's children, while it looks ahead
    std::vector<int> touched_;
    std::vector<int> closed_;
    std::vector<Child> children_;
    std::vector<std::size_t> occ_;  // per child, the transactions of its parent's database that hold it
    std::vector<Frame> frames_;
    // The search on bit sets (searchOnBits).
    struct BitKid {
        std::size_t local;  // the item, as its place in bitRank_
        double weight;
    };
    struct BitNode {
        std::size_t rowsAt;  // the rows holding its itemset, in bitRows_
        std::size_t setBegin;  // the items it adds, from closed_[setBegin]
        std::size_t kidsBegin, kidsEnd, next;
        Focus focus;  // maximal
    };
    std::vector<int> bitRank_;
    std::vector<std::uint64_t> bitMask_;  // per item, the rows holding it
    std::vector<std::uint64_t> bitRows_;
    std::vector<std::uint64_t> lookRows_;
    std::size_t bitWords_ = 0;
    bool bitByBytes_ = false;
    // Databases this small are searched on bit sets.
    static constexpr std::size_t kMostBitRows = 16384;
    static constexpr std::size_t kMostBitRowsMaximal = 1024;
    // Above this many rows a weight is summed by bytes of rows (tables of
    // 16 KB a 64 rows), below it bit by bit.
    static constexpr std::size_t kBitsByByte = 256;
    std::vector<double> byteSums_;
    std::vector<double> bitWeight_;
    std::vector<char> bitInSet_;
    std::vector<std::size_t> bitLocal_;  // per item of closed_ past the frame's, its place
    std::vector<BitKid> bitKids_;
    std::vector<BitNode> bitNodes_;
    bool lightestFirst_ = false;
    std::vector<std::uint64_t> found_;  // the maximal itemsets reported, as bit sets of ranks
    std::vector<std::uint64_t> want_;   // a closure and its tail, while checked against them
    std::vector<std::size_t> focus_;    // the frames' focus (see Frame)
    std::size_t steps_ = 0;
    std::priority_queue<double, std::vector<double>, std::greater<double>> best_;
    ItemsetTable table_;
};

}  // namespace

ItemsetTable mineClosedWindow(const TransactionWindow& window, const WindowMiningRequest& request) {
    return ClosedSearch(window, request).run();
}
