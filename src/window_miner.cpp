// The weighted vertical search over a window's transactions (see
// window_miner.h).
#include "window_miner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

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
    int depth;
    bool diff;               // sets are difference sets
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
                hi = from + step;
                step *= 2;
            }
            if (hi > last) hi = last;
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

// The elements of a not in b: into out, returning the sum of their weights,
// or a sum above `limit` as soon as it passes (the rest is not computed).
double subtract(const Tid* a, std::size_t na, const Tid* b, std::size_t nb, const double* w,
                double limit, Tid* out, std::size_t& n) {
    double sum = 0.0;
    std::size_t k = 0, j = 0;
    for (std::size_t i = 0; i < na; ++i) {
        const Tid x = a[i];
        while (j < nb && b[j] < x) ++j;
        if (j < nb && b[j] == x) {
            ++j;
            continue;
        }
        out[k++] = x;
        sum += w[x];
        if (sum > limit) break;
    }
    n = k;
    return sum;
}

class Search {
public:
    Search(const TransactionWindow& window, const WindowMiningRequest& request)
        : window_(window), request_(request) {}

    ItemsetTable run() {
        if (window_.empty()) return table_;
        weights_.resize(window_.size());
        for (std::size_t j = 0; j < weights_.size(); ++j) weights_[j] = window_.weight(j);
        // An itemset that no retained transaction holds never counts, even
        // when the threshold is 0 or below (the budget dropped much): the
        // floor is half the lightest transaction, so that a difference that
        // leaves a rounding residue is not taken for a transaction.
        double lightest = HUGE_VAL, all = 0.0;
        for (double w : weights_) {
            if (w > 0.0) lightest = std::min(lightest, w);
            all += w;
        }
        minWeight_ = std::max({request_.minWeight, 0.5 * lightest, 1e-12 * all});
        frequentItems();
        if (members_.empty()) return table_;
        found(members_.size());
        countPairs();
        search();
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
        std::vector<Tid> list;
        for (std::uint32_t s = 0; s < window_.slotCount(); ++s) {
            if (!window_.slotLive(s) || window_.slotWeight(s) < screen) continue;
            list.clear();
            window_.occurrencesOf(s, list);
            double sum = 0.0;
            for (Tid j : list) sum += weights_[j];
            if (reaches(sum)) items.push_back({s, sum});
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
            const std::size_t begin = arena_.size();
            window_.occurrencesOf(it.slot, arena_);
            members_.push_back({rank, it.weight, begin, arena_.size() - begin});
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
        std::vector<std::uint32_t> slots;
        std::vector<int> ranks;
        for (std::size_t j = 0; j < window_.size(); ++j) {
            window_.slotsOf(j, slots);
            ranks.clear();
            for (std::uint32_t s : slots) {
                if (rankOfSlot_[s] >= 0) ranks.push_back(rankOfSlot_[s]);
            }
            if (ranks.size() < 2) continue;
            std::sort(ranks.begin(), ranks.end());
            const double w = weights_[j];
            for (std::size_t x = 0; x + 1 < ranks.size(); ++x) {
                // rowBase_ + b wraps around below 0 for the first row: unsigned, exact.
                const std::size_t base = rowBase_[static_cast<std::size_t>(ranks[x])];
                for (std::size_t y = x + 1; y < ranks.size(); ++y) {
                    pairs_[base + static_cast<std::size_t>(ranks[y])] += w;
                }
            }
        }
        havePairs_ = true;
    }
    double pairWeight(int a, int b) const {
        return pairs_[rowBase_[static_cast<std::size_t>(a)] + static_cast<std::size_t>(b)];
    }

    void ensureArena(std::size_t more) {
        if (arena_.size() + more > arena_.capacity()) {
            arena_.reserve(std::max(2 * arena_.capacity(), arena_.size() + more));
        }
    }

    // Builds the class below members_[i] (of `frame`) from its later
    // siblings; returns whether it has members.
    bool expand(const Frame& frame, std::size_t i) {
        const Member parent = members_[i];
        const std::size_t first = members_.size();
        const std::size_t mark = arena_.size();
        bool diff = frame.diff;
        if (!frame.diff && frame.depth == 0 && havePairs_) {
            // The pairs are known: only the frequent ones get sets, as
            // differences when they are mostly as heavy as the item.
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
                const double w = intersect(arena_.data() + parent.begin, parent.length,
                                           arena_.data() + other.begin, other.length,
                                           weights_.data(), arena_.data() + begin, n);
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
        if (members_.size() == first) {
            arena_.resize(mark);
            return false;
        }
        found(members_.size() - first);
        frames_.push_back({first, members_.size(), first, mark, frame.depth + 1, diff});
        return true;
    }

    // Rewrites the lists of members [first, end) as differences from the
    // parent's list.
    void toDifferences(const Member& parent, std::size_t first, std::size_t mark) {
        std::vector<Tid> moved(arena_.begin() + static_cast<long>(mark), arena_.end());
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
    void found(std::size_t more) {
        found_ += more;
        if (request_.maxItemsets > 0 && found_ > request_.maxItemsets) {
            throw OutputLimitExceeded("more than " + std::to_string(request_.maxItemsets) +
                                          " itemsets are frequent",
                                      found_);
        }
    }

    void emit(double weight) {
        sorted_.clear();
        for (int r : path_) sorted_.push_back(itemOfRank_[static_cast<std::size_t>(r)]);
        std::sort(sorted_.begin(), sorted_.end());
        table_.items.insert(table_.items.end(), sorted_.begin(), sorted_.end());
        table_.offsets.push_back(table_.items.size());
        table_.counts.push_back(weight);
        table_.errors.push_back(0.0);
    }

    void search() {
        frames_.push_back({0, members_.size(), 0, arena_.size(), 0, false});
        std::size_t steps = 0;
        while (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.next == top.end) {
                members_.resize(top.begin);
                arena_.resize(top.arenaMark);
                frames_.pop_back();
                continue;
            }
            const std::size_t i = top.next++;
            const Frame frame = top;
            path_.resize(static_cast<std::size_t>(frame.depth));
            path_.push_back(members_[i].rank);
            emit(members_[i].weight);
            if (++steps % 4096 == 0 && request_.stop && request_.stop(request_.context, 0)) {
                throw SearchInterrupted("the search was interrupted");
            }
            const bool deeper = request_.maxSize == 0 ||
                                static_cast<std::size_t>(frame.depth) + 1 < request_.maxSize;
            if (deeper && i + 1 < frame.end) expand(frame, i);
        }
    }

    // Beyond this many frequent items the pair table (8 bytes a pair) is not
    // worth its memory: the pairs are then merged list by list.
    static constexpr std::size_t kMostPairItems = 3000;

    const TransactionWindow& window_;
    const WindowMiningRequest& request_;
    double minWeight_ = 0.0;
    std::vector<double> weights_;
    std::vector<int> rankOfSlot_;
    std::vector<int> itemOfRank_;
    std::vector<Tid> arena_;
    std::vector<Member> members_;
    std::vector<Frame> frames_;
    std::vector<int> path_;
    std::vector<int> sorted_;
    std::vector<double> pairs_;
    std::vector<std::size_t> rowBase_;
    bool havePairs_ = false;
    std::size_t found_ = 0;
    ItemsetTable table_;
};

}  // namespace

ItemsetTable mineWindow(const TransactionWindow& window, const WindowMiningRequest& request) {
    return Search(window, request).run();
}
