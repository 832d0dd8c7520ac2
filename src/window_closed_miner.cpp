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
// The search keeps its own stack (no recursion as deep as a transaction).
#include "window_miner.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <queue>
#include <string>
#include <vector>

namespace {

using Tid = std::uint32_t;

// A child not yet expanded: Q + item, held by occurrences arena[begin, begin + length).
struct Child {
    int item;  // a rank
    double weight;
    std::size_t begin, length;
};

struct Frame {
    std::size_t itemsBegin, itemsEnd;  // its closed itemset, in closed_ (ranks ascending)
    std::size_t newBegin;              // the items it adds to its parent's
    std::size_t childBegin, childEnd, next;
    std::size_t arenaMark;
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
        rankItems(weights);
        reduce(weights);
        // The root: the empty itemset, held by every transaction of weight.
        std::vector<Tid> all(transactionWeight_.size());
        std::iota(all.begin(), all.end(), Tid{0});
        occ_ = std::move(all);
        const double total = std::accumulate(transactionWeight_.begin(), transactionWeight_.end(), 0.0) + emptyWeight_;
        visit(0, occ_.size(), occ_.size() + emptyCount_, total, -1, 0, 0);
        while (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.next == top.childEnd) {
                for (std::size_t k = top.newBegin; k < top.itemsEnd; ++k) inClosed_[static_cast<std::size_t>(closed_[k])] = 0;
                closed_.resize(top.itemsBegin);
                children_.resize(top.childBegin);
                occ_.resize(top.arenaMark);
                frames_.pop_back();
                continue;
            }
            const Child c = children_[top.next++];
            const std::size_t from = top.itemsBegin, to = top.itemsEnd;
            if ((++steps_ & 0x3FF) == 0) askToStop();
            if (!reaches(c.weight)) continue;
            visit(c.begin, c.length, c.length, c.weight, c.item, from, to);
        }
        finishTop();
        table_.errors.assign(table_.counts.size(), 0.0);
        return std::move(table_);
    }

private:
    bool reaches(double w) const { return w > 0.0 && w >= bar_; }

    void rankItems(const std::vector<double>& weights) {
        struct Item {
            std::uint32_t slot;
            double weight;
        };
        std::vector<Item> items;
        for (std::uint32_t s = 0; s < window_.slotCount(); ++s) {
            if (!window_.slotLive(s)) continue;
            double sum = 0.0;
            window_.forEachOccurrence(s, [&](Tid j) { sum += weights[j]; });
            if (sum > 0.0 && sum >= base_) items.push_back({s, sum});
        }
        // Heaviest first: the light items, last, have the smallest classes.
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            return a.weight != b.weight ? a.weight > b.weight : window_.slotItem(a.slot) < window_.slotItem(b.slot);
        });
        rankOfSlot_.assign(window_.slotCount(), -1);
        for (const Item& it : items) {
            rankOfSlot_[it.slot] = static_cast<int>(itemOfRank_.size());
            itemOfRank_.push_back(window_.slotItem(it.slot));
        }
        const std::size_t f = itemOfRank_.size();
        count_.assign(f, 0);
        weight_.assign(f, 0.0);
        slotOfChild_.assign(f, -1);
        inClosed_.assign(f, 0);
    }

    // The transactions as ranks of their frequent items, identical ones merged.
    void reduce(const std::vector<double>& weights) {
        std::vector<int> ranks;
        std::vector<int> items;
        std::vector<std::size_t> offsets{0};
        std::vector<double> w;
        for (std::size_t j = 0; j < weights.size(); ++j) {
            if (!(weights[j] > 0.0)) continue;
            ranks.clear();
            window_.forEachSlotOf(j, [&](std::uint32_t s) {
                if (rankOfSlot_[s] >= 0) ranks.push_back(rankOfSlot_[s]);
            });
            if (ranks.empty()) {
                ++emptyCount_;
                emptyWeight_ += weights[j];
                continue;
            }
            std::sort(ranks.begin(), ranks.end());
            items.insert(items.end(), ranks.begin(), ranks.end());
            offsets.push_back(items.size());
            w.push_back(weights[j]);
        }
        const std::size_t n = w.size();
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        auto less = [&](std::size_t a, std::size_t b) {
            return std::lexicographical_compare(items.begin() + static_cast<long>(offsets[a]),
                                                items.begin() + static_cast<long>(offsets[a + 1]),
                                                items.begin() + static_cast<long>(offsets[b]),
                                                items.begin() + static_cast<long>(offsets[b + 1]));
        };
        std::sort(order.begin(), order.end(), less);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t t = order[k];
            if (k > 0 && !less(order[k - 1], t) && !less(t, order[k - 1])) {
                transactionWeight_.back() += w[t];
                continue;
            }
            items_.insert(items_.end(), items.begin() + static_cast<long>(offsets[t]),
                          items.begin() + static_cast<long>(offsets[t + 1]));
            offsets_.push_back(items_.size());
            transactionWeight_.push_back(w[t]);
        }
    }

    // The closure of the parent's itemset closed_[from, to) and `item`, held
    // by the `length` merged transactions occ_[begin, ...) (`held` of all
    // transactions, the empty ones counted): reported and pushed as a frame
    // when it extends its parent's prefix.
    void visit(std::size_t begin, std::size_t length, std::size_t held, double weight, int item,
               std::size_t from, std::size_t to) {
        touched_.clear();
        for (std::size_t q = 0; q < length; ++q) {
            const Tid t = occ_[begin + q];
            const double w = transactionWeight_[t];
            for (std::size_t k = offsets_[t]; k < offsets_[t + 1]; ++k) {
                const std::size_t i = static_cast<std::size_t>(items_[k]);
                if (count_[i]++ == 0) touched_.push_back(static_cast<int>(i));
                weight_[i] += w;
            }
        }
        // The closure must add no item ranked before `item` that the parent lacks.
        std::size_t size = to - from;
        bool extends = true, maximal = true;
        for (int i : touched_) {
            const std::size_t r = static_cast<std::size_t>(i);
            if (count_[r] == held) {
                if (!inClosed_[r]) {
                    if (i < item) extends = false;
                    ++size;
                }
            } else if (weight_[r] > 0.0 && weight_[r] >= base_) {
                maximal = false;
            }
        }
        const std::size_t cap = request_.maxSize > 0 ? request_.maxSize : ~std::size_t{0};
        if (!extends || size > cap || size == 0) {
            if (extends && size == 0) expandRoot(begin, length, held);
            clearCounts();
            return;
        }
        // The new frame's itemset: the parent's and what the closure adds.
        const std::size_t itemsBegin = closed_.size();
        closed_.insert(closed_.end(), closed_.begin() + static_cast<long>(from), closed_.begin() + static_cast<long>(to));
        const std::size_t newBegin = closed_.size();
        for (int i : touched_) {
            const std::size_t r = static_cast<std::size_t>(i);
            if (count_[r] == held && !inClosed_[r]) closed_.push_back(i);
        }
        for (std::size_t k = newBegin; k < closed_.size(); ++k) inClosed_[static_cast<std::size_t>(closed_[k])] = 1;
        if (request_.target == Target::Closed || maximal) report(itemsBegin, closed_.size(), weight);
        childBegin_ = children_.size();
        arenaMark_ = occ_.size();
        if (size < cap) deliver(begin, length, held, item);
        frames_.push_back({itemsBegin, closed_.size(), newBegin, childBegin_, children_.size(), childBegin_,
                           arenaMark_});
        clearCounts();
    }

    // Children of the empty closure (no item in every transaction).
    void expandRoot(std::size_t begin, std::size_t length, std::size_t held) {
        const std::size_t itemsBegin = closed_.size();
        deliver(begin, length, held, -1);
        frames_.push_back({itemsBegin, itemsBegin, itemsBegin, childBegin_, children_.size(), childBegin_, arenaMark_});
    }

    // The children beyond `item`: the occurrences of each, in one more pass.
    void deliver(std::size_t begin, std::size_t length, std::size_t held, int item) {
        childBegin_ = children_.size();
        arenaMark_ = occ_.size();
        std::size_t room = 0;
        for (int i : touched_) {
            const std::size_t r = static_cast<std::size_t>(i);
            if (i <= item || count_[r] == held || !reaches(weight_[r])) continue;
            slotOfChild_[r] = static_cast<long>(children_.size());
            children_.push_back({i, weight_[r], arenaMark_ + room, 0});
            room += count_[r];
        }
        if (children_.size() == childBegin_) return;
        // Children in rank order, so that a closure is checked against the items before it.
        std::sort(children_.begin() + static_cast<long>(childBegin_), children_.end(),
                  [](const Child& a, const Child& b) { return a.item < b.item; });
        std::size_t at = arenaMark_;
        for (std::size_t c = childBegin_; c < children_.size(); ++c) {
            children_[c].begin = at;
            at += count_[static_cast<std::size_t>(children_[c].item)];
            slotOfChild_[static_cast<std::size_t>(children_[c].item)] = static_cast<long>(c);
        }
        occ_.resize(arenaMark_ + room);
        for (std::size_t q = 0; q < length; ++q) {
            const Tid t = occ_[begin + q];
            for (std::size_t k = offsets_[t]; k < offsets_[t + 1]; ++k) {
                const long c = slotOfChild_[static_cast<std::size_t>(items_[k])];
                if (c < 0) continue;
                Child& child = children_[static_cast<std::size_t>(c)];
                occ_[child.begin + child.length++] = t;
            }
        }
        for (std::size_t c = childBegin_; c < children_.size(); ++c) {
            slotOfChild_[static_cast<std::size_t>(children_[c].item)] = -1;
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
    std::vector<int> items_;  // the merged transactions, ranks ascending
    std::vector<std::size_t> offsets_{0};
    std::vector<double> transactionWeight_;
    std::size_t emptyCount_ = 0;  // transactions of weight with no frequent item
    double emptyWeight_ = 0.0;
    std::vector<std::size_t> count_;  // per rank, during a delivery
    std::vector<double> weight_;
    std::vector<long> slotOfChild_;
    std::vector<char> inClosed_;  // the ranks of the top frame's itemset
    std::vector<int> touched_;
    std::vector<int> closed_;
    std::vector<Child> children_;
    std::vector<Tid> occ_;
    std::vector<Frame> frames_;
    std::size_t childBegin_ = 0, arenaMark_ = 0;
    std::size_t steps_ = 0;
    std::priority_queue<double, std::vector<double>, std::greater<double>> best_;
    ItemsetTable table_;
};

}  // namespace

ItemsetTable mineClosedWindow(const TransactionWindow& window, const WindowMiningRequest& request) {
    return ClosedSearch(window, request).run();
}
