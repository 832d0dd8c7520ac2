// The weighted vertical search over a window's transactions (see
// window_miner.h).
#include "window_miner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

double miningFloor(const std::vector<double>& weights, double minWeight) {
    double lightest = HUGE_VAL, all = 0.0;
    for (double w : weights) {
        if (w > 0.0) lightest = std::min(lightest, w);
        all += w;
    }
    return std::max({minWeight, 0.5 * lightest, 1e-12 * all});
}

void keepRowsReaching(ItemsetTable& table, double least) {
    std::size_t kept = 0, write = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!(table.counts[i] >= least)) continue;
        const std::size_t from = table.offsets[i], to = table.offsets[i + 1];
        std::copy(table.items.begin() + static_cast<long>(from), table.items.begin() + static_cast<long>(to),
                  table.items.begin() + static_cast<long>(write));
        write += to - from;
        table.offsets[kept + 1] = write;
        table.counts[kept] = table.counts[i];
        if (i < table.errors.size()) table.errors[kept] = table.errors[i];
        ++kept;
    }
    table.items.resize(write);
    table.offsets.resize(kept + 1);
    table.counts.resize(kept);
    if (!table.errors.empty()) table.errors.resize(kept);
}

double rowsOfRanks(const TransactionWindow& window, const std::vector<std::uint32_t>& slotOfRank,
                   const std::vector<double>& weights, std::vector<int>& items, std::vector<WeightedRow>& rows,
                   std::size_t& emptyRows) {
    const std::size_t n = weights.size();
    std::vector<std::size_t> at(n + 1, 0);
    for (std::uint32_t slot : slotOfRank) window.forEachOccurrence(slot, [&](std::uint32_t j) { ++at[j + 1]; });
    const std::size_t base = items.size();
    at[0] = base;
    for (std::size_t j = 0; j < n; ++j) at[j + 1] += at[j];
    items.resize(at[n]);
    std::vector<std::size_t> next(at.begin(), at.end() - 1);
    for (std::size_t r = 0; r < slotOfRank.size(); ++r) {
        window.forEachOccurrence(slotOfRank[r], [&](std::uint32_t j) { items[next[j]++] = static_cast<int>(r); });
    }
    double empty = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        if (!(weights[j] > 0.0)) continue;
        if (at[j] == at[j + 1]) {
            ++emptyRows;
            empty += weights[j];
        } else {
            rows.push_back({at[j], at[j + 1], weights[j]});
        }
    }
    return empty;
}

// An open-addressing table of the rows kept, by a hash of their items: each
// row is compared only with the kept rows of its hash, and the rows keep
// the order they came in.
void RowMerger::merge(const std::vector<int>& items, std::vector<WeightedRow>& rows, std::size_t from) {
    const std::size_t n = rows.size() - from;
    if (n < 2) return;
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    hashes_.clear();
    merged_.clear();
    auto same = [&](const WeightedRow& x, const WeightedRow& y) {
        return x.end - x.begin == y.end - y.begin &&
               std::equal(items.begin() + static_cast<long>(x.begin), items.begin() + static_cast<long>(x.end),
                          items.begin() + static_cast<long>(y.begin));
    };
    for (std::size_t k = from; k < rows.size(); ++k) {
        const WeightedRow& r = rows[k];
        std::uint64_t h = 1469598103934665603ull ^ (r.end - r.begin);
        for (std::size_t q = r.begin; q < r.end; ++q) h = (h ^ static_cast<std::uint64_t>(items[q])) * 1099511628211ull;
        std::size_t slot = static_cast<std::size_t>(h ^ (h >> 29)) & (capacity - 1);
        while (slots_[slot] != kEmpty) {
            const std::size_t m = slots_[slot];
            if (hashes_[m] == h && same(merged_[m], r)) break;
            slot = (slot + 1) & (capacity - 1);
        }
        if (slots_[slot] == kEmpty) {
            slots_[slot] = merged_.size();
            merged_.push_back(r);
            hashes_.push_back(h);
        } else {
            merged_[slots_[slot]].weight += r.weight;
        }
    }
    rows.resize(from);
    rows.insert(rows.end(), merged_.begin(), merged_.end());
}

namespace window_mining {

using Tid = std::uint32_t;

// A set of transactions, stored in the search's arena: the transactions that
// hold an itemset, or (in a difference class) those of its prefix that lack
// it.
struct Member {
    int rank;          // the item, as its rank among the frequent items
    double weight;     // retained weight of the itemset
    std::size_t begin; // its set: arena[begin, begin + length)
    std::size_t length;
};

// One equivalence class on the search's stack: the itemsets made of a
// common prefix (of `depth` items) and one more item each.
struct Frame {
    std::size_t begin, end;  // its members
    std::size_t next;        // the next member to expand
    std::size_t arenaMark;   // the arena's size before its sets
    std::size_t prefixAt;    // its prefix, items ascending, in the output's items
    std::size_t eqBegin, eqEnd;  // items in every transaction of the prefix (see expand)
    int depth;
    bool diff;               // sets are difference sets
};

// The sets of the search, one stack of transaction numbers: grown without
// filling (a set is written right after its room is made), cut back as the
// search returns.
class TidArena {
public:
    std::size_t size() const { return size_; }
    Tid* data() { return data_.get(); }
    const Tid* data() const { return data_.get(); }
    // Makes room for `more` past the end; pointers into the arena are then
    // stale.
    void reserveMore(std::size_t more) {
        if (size_ + more <= capacity_) return;
        const std::size_t capacity = std::max(2 * capacity_, size_ + more);
        std::unique_ptr<Tid[]> grown(new Tid[capacity]);
        if (size_ > 0) std::copy(data_.get(), data_.get() + size_, grown.get());
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    void resize(std::size_t size) {
        if (size > capacity_) reserveMore(size - size_);
        size_ = size;
    }
    void append(const std::vector<Tid>& values) {
        reserveMore(values.size());
        std::copy(values.begin(), values.end(), data_.get() + size_);
        size_ += values.size();
    }

private:
    std::unique_ptr<Tid[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

// Where the two sorted lists share elements: into out, returning the sum of
// their weights.  A short list against a long one searches the long one.
double intersect(const Tid* a, std::size_t na, const Tid* b, std::size_t nb, const double* w,
                 Tid* out, std::size_t& n) {
    if (na > nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    double sum = 0.0;
    std::size_t k = 0;
    if (na * 24 < nb) {
        const Tid* from = b;
        const Tid* last = b + nb;
        for (std::size_t i = 0; i < na && from < last; ++i) {
            // Galloping: double the step until past a[i], then bisect.
            std::size_t step = 1;
            const Tid* hi = from;
            while (hi < last && *hi < a[i]) {
                from = hi;
                // Never past the end, not even as a pointer.
                hi = static_cast<std::size_t>(last - from) > step ? from + step : last;
                step *= 2;
            }
            from = std::lower_bound(from, hi, a[i]);
            if (from < last && *from == a[i]) {
                out[k++] = a[i];
                sum += w[a[i]];
                ++from;
            }
        }
    } else {
        std::size_t i = 0, j = 0;
        while (i < na && j < nb) {
            const Tid x = a[i], y = b[j];
            if (x == y) {
                out[k++] = x;
                sum += w[x];
                ++i;
                ++j;
            } else if (x < y) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    n = k;
    return sum;
}

// The same, for lists of like lengths, giving up (returning -1) once what is
// left of a (of weight wa in all) can no longer bring the sum to `need`.
// Below the first items a list's weight is the sum of that list, in its
// order; the slack keeps a rounding of that sum from giving up too early.
double intersectReaching(const Tid* a, std::size_t na, double wa, const Tid* b, std::size_t nb, const double* w,
                         double need, Tid* out, std::size_t& n) {
    if (na * 24 < nb || nb * 24 < na) return intersect(a, na, b, nb, w, out, n);
    const double stop = need - 1e-9 * wa;
    double sum = 0.0, left = wa;
    std::size_t i = 0, j = 0, k = 0;
    while (i < na && j < nb) {
        const Tid x = a[i], y = b[j];
        if (x == y) {
            out[k++] = x;
            sum += w[x];
            left -= w[x];
            ++i;
            ++j;
        } else if (x < y) {
            left -= w[x];
            if (sum + left < stop) {
                n = k;
                return -1.0;
            }
            ++i;
        } else {
            ++j;
        }
    }
    n = k;
    return sum;
}

// The elements of a not in b: into out, returning the sum of their weights,
// or a sum above `limit` as soon as it passes (the rest is not computed).
double subtract(const Tid* a, std::size_t na, const Tid* b, std::size_t nb, const double* w,
                double limit, Tid* out, std::size_t& n) {
    double sum = 0.0;
    std::size_t i = 0, j = 0, k = 0;
    // Both lists at once, without branches on the data: each step moves past
    // the smaller head (both when equal) and keeps a's head when smaller.
    while (i < na && j < nb) {
        const Tid x = a[i], y = b[j];
        const bool keep = x < y;
        out[k] = x;
        sum += keep ? w[x] : 0.0;
        k += keep;
        i += x <= y;
        j += y <= x;
        if (sum > limit) {
            n = k;
            return sum;
        }
    }
    for (; i < na; ++i) {
        out[k++] = a[i];
        sum += w[a[i]];
        if (sum > limit) break;
    }
    n = k;
    return sum;
}

// What a search keeps between queries, so that its tables need not be
// allocated (and their pages not faulted in) again every time.
struct Scratch {
    std::vector<double> weights;
    std::vector<int> rankOfSlot;
    TidArena arena;
    std::vector<Member> members;
    std::vector<Frame> frames;
    std::vector<double> pairs;
};

class Search {
public:
    Search(const TransactionWindow& window, const WindowMiningRequest& request, Scratch& scratch)
        : window_(window), request_(request), weights_(scratch.weights),
          rankOfSlot_(scratch.rankOfSlot), arena_(scratch.arena), members_(scratch.members),
          frames_(scratch.frames), pairs_(scratch.pairs) {
        arena_.resize(0);
        members_.clear();
        frames_.clear();
    }

    ItemsetTable run() {
        if (window_.empty()) return table_;
        weights_.resize(window_.size());
        for (std::size_t j = 0; j < weights_.size(); ++j) weights_[j] = window_.weight(j);
        // An itemset that no retained transaction holds never counts, even
        // when the threshold is 0 or below (the budget dropped much): the
        // floor is half the lightest transaction, so that a difference that
        // leaves a rounding residue is not taken for a transaction.
        minWeight_ = miningFloor(weights_, request_.minWeight);
        frequentItems();
        if (members_.empty()) return table_;
        found(members_.size());
        reduce();
        countPairs();
        if (request_.top > 0) topFromPairs();
        itemLists();
        if (request_.expected > 0) {
            table_.offsets.reserve(request_.expected + 1);
            table_.counts.reserve(request_.expected);
        }
        if (request_.expectedItems > 0) table_.items.reserve(request_.expectedItems);
        search();
        if (request_.top > 0) {
            keepRowsReaching(table_, best_.size() == request_.top ? minWeight_ : -1.0);
            if (request_.maxItemsets > 0 && table_.size() > request_.maxItemsets) {
                throw OutputLimitExceeded("more than " + std::to_string(request_.maxItemsets) +
                                              " itemsets tie for the top",
                                          table_.size());
            }
        }
        table_.errors.assign(table_.counts.size(), 0.0);
        return std::move(table_);
    }

private:
    bool reaches(double weight) const { return weight > 0.0 && weight >= minWeight_; }

    // The frequent items, lightest first, with their lists in the arena.
    void frequentItems() {
        struct Item {
            std::uint32_t slot;
            double weight;
        };
        std::vector<Item> items;
        // The running sums pick the candidates; the lists give the exact sums.
        const double screen = minWeight_ * (1.0 - 1e-9);
        for (std::uint32_t s = 0; s < window_.slotCount(); ++s) {
            if (!window_.slotLive(s) || window_.slotWeight(s) < screen) continue;
            double sum = 0.0;
            window_.forEachOccurrence(s, [&](Tid j) { sum += weights_[j]; });
            if (reaches(sum)) items.push_back({s, sum});
        }
        if (request_.top > 0 && request_.minSize <= 1 && items.size() >= request_.top) {
            // No answer is lighter than the top-th heaviest item.
            std::vector<double> w;
            for (const Item& it : items) w.push_back(it.weight);
            std::nth_element(w.begin(), w.begin() + static_cast<long>(request_.top - 1), w.end(),
                             std::greater<double>());
            minWeight_ = std::max(minWeight_, w[request_.top - 1]);
            items.erase(std::remove_if(items.begin(), items.end(), [&](const Item& it) { return !reaches(it.weight); }),
                        items.end());
        }
        // With top: the pairs of the heaviest items, counted in one scan,
        // raise the threshold before the pairs of all the items left are
        // counted, when that count would be long: too many items for the
        // pair table, or long transactions (16 items on average; on shorter
        // ones the scan costs more than it saves).  Enough heavy items that
        // their pairs outnumber top.
        const std::size_t heavyItems = std::min(
            kHeavyPairItems, std::max<std::size_t>(16, static_cast<std::size_t>(2 * std::sqrt(2.0 * request_.top))));
        const bool longRows = window_.occurrences() >= 16 * window_.size();
        if (request_.top > 0 && items.size() > heavyItems && (longRows || items.size() > kMostPairItems)) {
            std::vector<std::pair<std::uint32_t, double>> heavy;
            for (const Item& it : items) heavy.push_back({it.slot, it.weight});
            const double bar = topOfHeavyPairs(heavy, heavyItems);
            minWeight_ = std::max(minWeight_, bar);
            items.erase(std::remove_if(items.begin(), items.end(), [&](const Item& it) { return !reaches(it.weight); }),
                        items.end());
        }
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            return a.weight != b.weight ? a.weight < b.weight
                                        : window_.slotItem(a.slot) < window_.slotItem(b.slot);
        });
        rankOfSlot_.assign(window_.slotCount(), -1);
        for (const Item& it : items) {
            const int rank = static_cast<int>(itemOfRank_.size());
            rankOfSlot_[it.slot] = rank;
            itemOfRank_.push_back(window_.slotItem(it.slot));
            slotOfRank_.push_back(it.slot);
            members_.push_back({rank, it.weight, 0, 0});
        }
    }

    // With top: a weight that the top-th heaviest answer reaches, from the
    // items (slot, weight) and the pairs of the `most` heaviest of them, all
    // itemsets of weights known; 0 when they are fewer than top.
    // A little below the top-th of them, so that the same weight summed in
    // another order later is not lost to rounding.
    double topOfHeavyPairs(std::vector<std::pair<std::uint32_t, double>> items, std::size_t most) const {
        const bool pairsCount = request_.minSize <= 2 && (request_.maxSize == 0 || request_.maxSize >= 2);
        if (!pairsCount) return 0.0;
        const std::size_t h = std::min(items.size(), most);
        std::nth_element(items.begin(), items.begin() + static_cast<long>(h - 1), items.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        std::vector<int> indexOfSlot(window_.slotCount(), -1);
        for (std::size_t a = 0; a < h; ++a) indexOfSlot[items[a].first] = static_cast<int>(a);
        std::vector<double> pairs(h * (h - 1) / 2, 0.0);
        std::vector<int> held;
        double all = 0.0;
        for (std::size_t j = 0; j < window_.size(); ++j) {
            const double w = weights_[j];
            if (!(w > 0.0)) continue;
            all += w;
            held.clear();
            window_.forEachSlotOf(j, [&](std::uint32_t s) {
                if (indexOfSlot[s] >= 0) held.push_back(indexOfSlot[s]);
            });
            std::sort(held.begin(), held.end());
            for (std::size_t x = 0; x + 1 < held.size(); ++x) {
                const std::size_t a = static_cast<std::size_t>(held[x]);
                const std::size_t base = a * (2 * h - a - 1) / 2 - a - 1;
                for (std::size_t y = x + 1; y < held.size(); ++y) pairs[base + static_cast<std::size_t>(held[y])] += w;
            }
        }
        std::vector<double> known;
        for (double p : pairs) {
            if (p > 0.0) known.push_back(p);
        }
        if (request_.minSize <= 1) {
            for (const auto& it : items) known.push_back(it.second);
        }
        if (known.size() < request_.top) return 0.0;
        std::nth_element(known.begin(), known.begin() + static_cast<long>(request_.top - 1), known.end(),
                         std::greater<double>());
        return known[request_.top - 1] - 1e-12 * all;
    }

    // Database reduction: the transactions as ranks of their frequent items,
    // identical ones merged (their weights added); the search's transaction
    // numbers are those of the merged rows from here on.
    void reduce() {
        rows_.clear();
        rowItems_.clear();
        std::size_t empty = 0;
        rowsOfRanks(window_, slotOfRank_, weights_, rowItems_, rows_, empty);
        merger_.merge(rowItems_, rows_, 0);
        weights_.resize(rows_.size());
        for (std::size_t r = 0; r < rows_.size(); ++r) weights_[r] = rows_[r].weight;
    }

    // The lists of the frequent items that some frequent pair needs (all of
    // them when the pairs were not counted), delivered in one pass over the
    // merged rows.
    void itemLists() {
        const std::size_t f = members_.size();
        std::vector<char> needed(f, havePairs_ ? 0 : 1);
        if (havePairs_) {
            for (std::size_t a = 0; a + 1 < f; ++a) {
                for (std::size_t b = a + 1; b < f; ++b) {
                    if (reaches(pairWeight(static_cast<int>(a), static_cast<int>(b)))) needed[a] = needed[b] = 1;
                }
            }
        }
        std::vector<std::size_t> length(f, 0);
        for (const WeightedRow& row : rows_) {
            for (std::size_t k = row.begin; k < row.end; ++k) ++length[static_cast<std::size_t>(rowItems_[k])];
        }
        std::size_t at = arena_.size();
        for (std::size_t r = 0; r < f; ++r) {
            members_[r].begin = at;
            members_[r].length = 0;
            if (needed[r]) at += length[r];
        }
        arena_.resize(at);
        Tid* out = arena_.data();
        for (std::size_t t = 0; t < rows_.size(); ++t) {
            for (std::size_t k = rows_[t].begin; k < rows_[t].end; ++k) {
                Member& m = members_[static_cast<std::size_t>(rowItems_[k])];
                if (needed[static_cast<std::size_t>(rowItems_[k])]) out[m.begin + m.length++] = static_cast<Tid>(t);
            }
        }
    }

    // The weights of every pair of frequent items, in one scan of the
    // transactions: far cheaper than merging every pair of lists when most
    // pairs are not frequent, and little extra when they are.
    void countPairs() {
        const std::size_t f = members_.size();
        if (f < 3 || f > kMostPairItems) return;
        pairs_.assign(f * (f - 1) / 2, 0.0);
        rowBase_.resize(f);
        for (std::size_t a = 0; a < f; ++a) rowBase_[a] = a * (2 * f - a - 1) / 2 - a - 1;
        for (const WeightedRow& row : rows_) {
            // Ranks ascending, so that each item's row of the table is read in order.
            const int* ranks = rowItems_.data() + row.begin;
            const std::size_t n = row.end - row.begin;
            const double w = row.weight;
            for (std::size_t x = 0; x + 1 < n; ++x) {
                // rowBase_ + b wraps around below 0 for the first row: unsigned, exact.
                const std::size_t base = rowBase_[static_cast<std::size_t>(ranks[x])];
                for (std::size_t y = x + 1; y < n; ++y) {
                    pairs_[base + static_cast<std::size_t>(ranks[y])] += w;
                }
            }
        }
        havePairs_ = true;
    }
    // With top and the pairs counted: the pairs (and the items) are
    // itemsets too, so the top-th heaviest of them bounds the answer from
    // below before the search begins.
    void topFromPairs() {
        if (!havePairs_ || request_.minSize > 2 || (request_.maxSize > 0 && request_.maxSize < 2)) return;
        std::vector<double> w;
        for (double p : pairs_) {
            if (p > 0.0) w.push_back(p);
        }
        if (request_.minSize <= 1) {
            for (const Member& m : members_) w.push_back(m.weight);
        }
        if (w.size() < request_.top) return;
        std::nth_element(w.begin(), w.begin() + static_cast<long>(request_.top - 1), w.end(), std::greater<double>());
        minWeight_ = std::max(minWeight_, w[request_.top - 1]);
    }
    double pairWeight(int a, int b) const {
        if (!havePairs_) return pairRow_[static_cast<std::size_t>(b)];
        return pairs_[rowBase_[static_cast<std::size_t>(a)] + static_cast<std::size_t>(b)];
    }
    // Without the pair table: the weights of the pairs of `parent` with the
    // items ranked after it, from one pass over its rows (into pairRow_,
    // by rank), in place of a merge of its list with every later one.
    void pairsWith(const Member& parent) {
        pairRow_.assign(members_.size(), 0.0);
        const Tid* list = arena_.data() + parent.begin;
        for (std::size_t q = 0; q < parent.length; ++q) {
            const WeightedRow& row = rows_[list[q]];
            const int* ranks = rowItems_.data() + row.begin;
            const std::size_t n = row.end - row.begin;
            // Ranks ascending: those after the parent's.
            std::size_t k = static_cast<std::size_t>(std::upper_bound(ranks, ranks + n, parent.rank) - ranks);
            for (; k < n; ++k) pairRow_[static_cast<std::size_t>(ranks[k])] += row.weight;
        }
    }

    void ensureArena(std::size_t more) {
        arena_.reserveMore(more);
    }

    // Builds the class below members_[i] (of `frame`) from its later
    // siblings; returns whether it has members.
    bool expand(const Frame& frame, std::size_t i) {
        const Member parent = members_[i];
        const std::size_t prefixAt = emittedAt_;  // the itemset of members_[i], just reported
        const std::size_t first = members_.size();
        const std::size_t mark = arena_.size();
        bool diff = frame.diff;
        if (!frame.diff && frame.depth == 0) {
            // The pairs are known (or counted now over the item's rows): only
            // the frequent ones get sets, as differences when they are mostly
            // as heavy as the item.
            if (!havePairs_) pairsWith(parent);
            double heavy = 0.0, light = 0.0;
            for (std::size_t j = i + 1; j < frame.end; ++j) {
                const double w = pairWeight(parent.rank, members_[j].rank);
                if (!reaches(w)) continue;
                heavy += w;
                light += parent.weight - w;
            }
            diff = heavy > light;
            for (std::size_t j = i + 1; j < frame.end; ++j) {
                const Member other = members_[j];
                const double w = pairWeight(parent.rank, other.rank);
                if (!reaches(w)) continue;
                ensureArena(parent.length);
                const std::size_t begin = arena_.size();
                arena_.resize(begin + parent.length);
                std::size_t n = 0;
                const Tid* a = arena_.data() + parent.begin;
                const Tid* b = arena_.data() + other.begin;
                if (diff) {
                    subtract(a, parent.length, b, other.length, weights_.data(), 1e300,
                             arena_.data() + begin, n);
                } else {
                    intersect(a, parent.length, b, other.length, weights_.data(),
                              arena_.data() + begin, n);
                }
                arena_.resize(begin + n);
                members_.push_back({other.rank, w, begin, n});
            }
        } else if (!frame.diff) {
            for (std::size_t j = i + 1; j < frame.end; ++j) {
                const Member other = members_[j];
                const std::size_t room = std::min(parent.length, other.length);
                ensureArena(room);
                const std::size_t begin = arena_.size();
                arena_.resize(begin + room);
                std::size_t n = 0;
                const double w = intersectReaching(arena_.data() + parent.begin, parent.length, parent.weight,
                                                   arena_.data() + other.begin, other.length, weights_.data(),
                                                   minWeight_, arena_.data() + begin, n);
                if (!reaches(w)) {
                    arena_.resize(begin);
                    continue;
                }
                arena_.resize(begin + n);
                members_.push_back({other.rank, w, begin, n});
            }
            // Lists longer than the differences they would leave: switch.
            std::size_t kept = 0, left = 0;
            for (std::size_t m = first; m < members_.size(); ++m) {
                kept += members_[m].length;
                left += parent.length - members_[m].length;
            }
            if (members_.size() > first && kept > left) {
                diff = true;
                toDifferences(parent, first, mark);
            }
        } else {
            // d(PXY) = d(PY) \ d(PX); weight(PXY) = weight(PX) - weight(d(PXY)).
            const double limit = parent.weight - minWeight_;
            for (std::size_t j = i + 1; j < frame.end; ++j) {
                const Member other = members_[j];
                ensureArena(other.length);
                const std::size_t begin = arena_.size();
                arena_.resize(begin + other.length);
                std::size_t n = 0;
                const double lost = subtract(arena_.data() + other.begin, other.length,
                                             arena_.data() + parent.begin, parent.length,
                                             weights_.data(), limit, arena_.data() + begin, n);
                const double w = parent.weight - lost;
                if (lost > limit || !reaches(w)) {
                    arena_.resize(begin);
                    continue;
                }
                arena_.resize(begin + n);
                members_.push_back({other.rank, w, begin, n});
            }
        }
        // An item in every transaction of the prefix X leaves the class: every
        // itemset found below X is as heavy with any subset of such items as
        // without, so it is reported with each subset (parent equivalence).
        // The class keeps the list of all such items of X and of its
        // prefixes; those new here are reported with X at once.
        const std::size_t eqBegin = equiv_.size();
        for (std::size_t e = frame.eqBegin; e < frame.eqEnd; ++e) equiv_.push_back(equiv_[e]);
        const std::size_t inherited = equiv_.size() - eqBegin;
        std::size_t kept = first;
        for (std::size_t m = first; m < members_.size(); ++m) {
            const Member x = members_[m];
            const bool everywhere = diff ? x.length == 0 : x.length == parent.length;
            if (everywhere) {
                equiv_.push_back(itemOfRank_[static_cast<std::size_t>(x.rank)]);
            } else {
                members_[kept++] = x;
            }
        }
        members_.resize(kept);
        if (equiv_.size() - eqBegin > inherited) {
            // Kept ascending, so that a subset read in order is ascending; the
            // new items are marked for the subsets reported here.
            isNew_.assign(equiv_.size() - eqBegin, 0);
            for (std::size_t e = inherited; e < isNew_.size(); ++e) isNew_[e] = 1;
            order_.resize(isNew_.size());
            for (std::size_t e = 0; e < order_.size(); ++e) order_[e] = {equiv_[eqBegin + e], isNew_[e]};
            std::sort(order_.begin(), order_.end());
            for (std::size_t e = 0; e < order_.size(); ++e) {
                equiv_[eqBegin + e] = order_[e].first;
                isNew_[e] = order_[e].second;
            }
            withSubsets(prefixAt, static_cast<std::size_t>(frame.depth) + 1, parent.weight, eqBegin,
                        equiv_.size(), true);
        }
        if (members_.size() == first) {
            arena_.resize(mark);
            equiv_.resize(eqBegin);
            return false;
        }
        found(members_.size() - first);
        frames_.push_back({first, members_.size(), first, mark, prefixAt, eqBegin, equiv_.size(),
                           frame.depth + 1, diff});
        return true;
    }

    // Reports the itemset at `at` (`size` items, ascending) joined with each
    // nonempty subset of the items equiv_[from, to), all of weight `weight`,
    // within max_size; with onlyNew, only the subsets that hold an item marked
    // in isNew_.  Each subset is made from one reported before by adding one
    // item: first the marked items (all, without onlyNew), each joined to X
    // and to every itemset made so far, then the others, joined to those.
    void withSubsets(std::size_t at, std::size_t size, double weight, std::size_t from,
                     std::size_t to, bool onlyNew) {
        const std::size_t cap = request_.maxSize > 0 ? request_.maxSize : ~std::size_t{0};
        if (size >= cap) return;
        const std::size_t firstMade = table_.size();
        for (int pass = 0; pass < (onlyNew ? 2 : 1); ++pass) {
            for (std::size_t q = from; q < to; ++q) {
                if (onlyNew && (isNew_[q - from] != 0) != (pass == 0)) continue;
                const int item = equiv_[q];
                const std::size_t made = table_.size();
                if (pass == 0) join(at, size, item, weight);
                for (std::size_t i = firstMade; i < made; ++i) {
                    const std::size_t b = table_.offsets[i], n = table_.offsets[i + 1] - b;
                    if (n < cap) join(b, n, item, weight);
                }
            }
        }
    }

    // Appends the itemset at `at` (`size` items, ascending) with `item` put
    // in its place.
    void join(std::size_t at, std::size_t size, int item, double weight) {
        if (request_.top == 0 && request_.maxItemsets > 0 && ++found_ > request_.maxItemsets) found(0);
        if ((++joined_ & 0xFFFF) == 0) askToStop();
        std::vector<int>& out = table_.items;
        if (out.size() + size + 1 > out.capacity()) out.reserve(2 * out.capacity() + size + 1);
        std::size_t k = 0;
        while (k < size && out[at + k] < item) out.push_back(out[at + k++]);
        out.push_back(item);
        while (k < size) out.push_back(out[at + k++]);
        table_.offsets.push_back(out.size());
        table_.counts.push_back(weight);
        if (request_.maxItems > 0 && out.size() > request_.maxItems) tooManyItems();
        ranked(size + 1, weight);
    }

    // With top: the weight of an itemset of `size` items among the best so
    // far, and the threshold raised to the top-th of them.
    void ranked(std::size_t size, double weight) {
        if (request_.top == 0 || size < request_.minSize) return;
        best_.push(weight);
        if (best_.size() > request_.top) best_.pop();
        if (best_.size() == request_.top) minWeight_ = std::max(minWeight_, best_.top());
    }

    // Rewrites the lists of members [first, end) as differences from the
    // parent's list.
    void toDifferences(const Member& parent, std::size_t first, std::size_t mark) {
        std::vector<Tid> moved(arena_.data() + mark, arena_.data() + arena_.size());
        arena_.resize(mark);
        for (std::size_t m = first; m < members_.size(); ++m) {
            Member& x = members_[m];
            const std::size_t room = parent.length - x.length;
            ensureArena(room);
            const std::size_t begin = arena_.size();
            arena_.resize(begin + room);
            std::size_t n = 0;
            subtract(arena_.data() + parent.begin, parent.length, moved.data() + (x.begin - mark),
                     x.length, weights_.data(), 1e300, arena_.data() + begin, n);
            arena_.resize(begin + n);
            x.begin = begin;
            x.length = n;
        }
    }

    // Every member made is a frequent itemset that will be reported: the
    // limit is checked as they are made, before their sets fill memory.
    void askToStop() const {
        if (request_.stop && request_.stop(request_.context, 0)) {
            throw SearchInterrupted("the read was interrupted; the miner is as it was");
        }
    }

    [[noreturn]] void tooManyItems() const {
        throw OutputLimitExceeded("the frequent itemsets would hold more than " +
                                      std::to_string(request_.maxItems) + " items in all",
                                  0);
    }

    inline void found(std::size_t more) {
        if (request_.top > 0) return;  // checked on what is left at the end
        found_ += more;
        if (request_.maxItemsets > 0 && found_ > request_.maxItemsets) {
            throw OutputLimitExceeded("more than " + std::to_string(request_.maxItemsets) +
                                          " itemsets are frequent",
                                      found_);
        }
    }

    // Reports the frame's prefix and one more item: the prefix is already
    // in the output, ascending, so the item is merged into a copy of it.
    void emit(const Frame& frame, int rank, double weight) {
        const std::size_t depth = static_cast<std::size_t>(frame.depth);
        std::vector<int>& out = table_.items;
        if (out.size() + depth + 1 > out.capacity()) out.reserve(2 * out.capacity() + depth + 1);
        emittedAt_ = out.size();
        const int item = itemOfRank_[static_cast<std::size_t>(rank)];
        const std::size_t from = frame.prefixAt;
        std::size_t k = 0;
        while (k < depth && out[from + k] < item) out.push_back(out[from + k++]);
        out.push_back(item);
        while (k < depth) out.push_back(out[from + k++]);
        table_.offsets.push_back(out.size());
        table_.counts.push_back(weight);
        if (request_.maxItems > 0 && out.size() > request_.maxItems) tooManyItems();
        ranked(depth + 1, weight);
    }

    void search() {
        frames_.push_back({0, members_.size(), 0, arena_.size(), 0, 0, 0, 0, false});
        std::size_t steps = 0;
        while (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.next == top.end) {
                members_.resize(top.begin);
                arena_.resize(top.arenaMark);
                equiv_.resize(top.eqBegin);
                frames_.pop_back();
                continue;
            }
            // With top, heaviest first: the threshold rises before the light
            // items' classes are searched.  (A class takes its members from
            // all its later siblings, whichever order they are taken in.)
            const std::size_t i = request_.top > 0 ? top.end - 1 - (top.next++ - top.begin) : top.next++;
            const Frame frame = top;
            if (request_.top > 0) {
                // Found before the threshold rose: neither it nor its supersets reach it.
                if (!reaches(members_[i].weight)) continue;
                // Between the classes of the first items no row is a prefix
                // of another: the rows below the threshold go.
                if (frames_.size() == 1 && table_.size() > 2 * request_.top + 1024) {
                    keepRowsReaching(table_, best_.size() == request_.top ? minWeight_ : -1.0);
                }
            }
            emit(frame, members_[i].rank, members_[i].weight);
            if (frame.eqEnd > frame.eqBegin) {
                const std::size_t at = emittedAt_;
                withSubsets(at, static_cast<std::size_t>(frame.depth) + 1, members_[i].weight,
                            frame.eqBegin, frame.eqEnd, false);
                emittedAt_ = at;
            }
            if (++steps % 4096 == 0) askToStop();
            const bool deeper = request_.maxSize == 0 ||
                                static_cast<std::size_t>(frame.depth) + 1 < request_.maxSize;
            if (deeper && i + 1 < frame.end) expand(frame, i);
        }
    }

    // Beyond this many frequent items the pair table (8 bytes a pair) is not
    // worth its memory: the pairs are then merged list by list.
    static constexpr std::size_t kMostPairItems = 3000;
    // The most heavy items whose pairs set a top search's first threshold.
    static constexpr std::size_t kHeavyPairItems = 1500;

    const TransactionWindow& window_;
    const WindowMiningRequest& request_;
    double minWeight_ = 0.0;
    std::vector<double>& weights_;
    std::vector<int>& rankOfSlot_;
    std::vector<int> itemOfRank_;
    std::vector<std::uint32_t> slotOfRank_;
    TidArena& arena_;
    std::vector<Member>& members_;
    std::vector<Frame>& frames_;
    std::size_t emittedAt_ = 0;  // where the last member's itemset begins in the output
    std::vector<int> equiv_;     // the frames' items in every transaction of their prefix
    std::vector<char> isNew_;
    std::vector<std::pair<int, char>> order_;
    std::vector<double>& pairs_;
    std::vector<double> pairRow_;  // without the pair table: one item's pairs, by rank
    std::vector<std::size_t> rowBase_;
    std::vector<WeightedRow> rows_;  // the merged transactions
    std::vector<int> rowItems_;      // their ranks
    RowMerger merger_;
    bool havePairs_ = false;
    std::size_t found_ = 0;
    std::size_t joined_ = 0;  // itemsets made by joining, between stop checks
    std::priority_queue<double, std::vector<double>, std::greater<double>> best_;  // with top
    ItemsetTable table_;
};

}  // namespace window_mining

struct WindowMiner::Scratch : window_mining::Scratch {};

WindowMiner::WindowMiner() : scratch_(new Scratch) {}
WindowMiner::~WindowMiner() = default;
WindowMiner::WindowMiner(WindowMiner&&) noexcept = default;
WindowMiner& WindowMiner::operator=(WindowMiner&&) noexcept = default;

ItemsetTable WindowMiner::mine(const TransactionWindow& window, const WindowMiningRequest& request) {
    if (request.target != Target::Frequent) return mineClosedWindow(window, request);
    return window_mining::Search(window, request, *scratch_).run();
}

ItemsetTable mineWindow(const TransactionWindow& window, const WindowMiningRequest& request) {
    return WindowMiner().mine(window, request);
}
