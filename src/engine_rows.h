// The walk that fills a table from a tree, and the rows it hands over,
// chosen while the tree is walked: those of the
// sizes and support asked for and, with a row limit, only the best by
// support, so that a read of five rows of a tree of millions holds a few
// rows at a time, never the whole table.
//
// Support is computed exactly as the R layer computes it from the rows
// (count * scale / (total * scale), at most 1), so that the rows kept are
// the ones it would keep from the whole table: rows rank by support, then
// by fewer items; every row tied with the last one kept is kept as well,
// since the R layer orders ties by their labels, which the engine does not
// know.
#ifndef VARDECK_ENGINE_ROWS_H
#define VARDECK_ENGINE_ROWS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine.h"
#include "window_miner.h"

class RowCollector {
public:
    RowCollector(const RowChoice& choice, double total, ItemsetTable& table)
        : choice_(choice), total_(total * choice.scale), table_(table) {}

    // Whether a row of `size` items with this count and error is of the
    // sizes and support asked for (its support, or NaN where it is not).
    double supportIfKept(std::size_t size, double count, double err) const {
        constexpr double no = std::numeric_limits<double>::quiet_NaN();
        if (static_cast<double>(size) < choice_.minSize) return no;
        const double c = count * choice_.scale;
        const double support = std::min(c / total_, 1.0);
        if (!(support >= choice_.cut)) return no;
        if (choice_.lowReachesCut) {
            const double low = std::min(std::max(c - std::max(err, 0.0) * choice_.scale, 0.0) / total_, 1.0);
            if (!(low >= choice_.cut)) return no;
        }
        return support;
    }

    // Whether every row of `t` would be kept, in its order: then `t` is the
    // answer as it is, without a copy.
    bool keepsEvery(const ItemsetTable& t) const {
        if (t.size() > choice_.maxRows) return false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (std::isnan(supportIfKept(t.offsets[i + 1] - t.offsets[i], t.counts[i], t.errors[i]))) return false;
        }
        return true;
    }

    // Offers the row of items[0 .. size - 1] with its count and error.
    void offer(const int* items, std::size_t size, double count, double err) {
        const double support = supportIfKept(size, count, err);
        if (std::isnan(support)) return;
        if (choice_.maxRows == 0) return;
        table_.items.insert(table_.items.end(), items, items + size);
        table_.offsets.push_back(table_.items.size());
        table_.counts.push_back(count);
        table_.errors.push_back(err);
        keys_.push_back({support, size});
        if (limited() && keys_.size() >= nextCompact_) compact();
    }

    // Leaves in the table only the rows chosen, in the order offered.
    void finish() {
        if (limited() && keys_.size() > choice_.maxRows) compact();
    }

private:
    struct Key {
        double support;
        std::size_t size;
        // Whether this row comes before `o` in the R layer's order.
        bool before(const Key& o) const { return support > o.support || (support == o.support && size < o.size); }
    };

    bool limited() const { return choice_.maxRows != std::numeric_limits<std::size_t>::max(); }

    // Keeps the rows up to the maxRows-th best key, with its ties.  The
    // next compaction waits until the rows have doubled again: rows tied
    // with the last one kept stay (every one of a long transaction's items
    // has the same support), and a compaction each row would cost time
    // quadratic in the rows.
    void compact() {
        std::vector<Key> sorted = keys_;
        const auto nth = sorted.begin() + static_cast<long>(choice_.maxRows - 1);
        std::nth_element(sorted.begin(), nth, sorted.end(), [](const Key& a, const Key& b) { return a.before(b); });
        const Key last = *nth;
        std::size_t kept = 0;
        std::size_t write = 0;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (last.before(keys_[i])) continue;  // worse than the last kept
            const std::size_t from = table_.offsets[i], to = table_.offsets[i + 1];
            std::copy(table_.items.begin() + static_cast<long>(from), table_.items.begin() + static_cast<long>(to),
                      table_.items.begin() + static_cast<long>(write));
            write += to - from;
            table_.offsets[kept + 1] = write;
            table_.counts[kept] = table_.counts[i];
            table_.errors[kept] = table_.errors[i];
            keys_[kept] = keys_[i];
            ++kept;
        }
        table_.items.resize(write);
        table_.offsets.resize(kept + 1);
        table_.counts.resize(kept);
        table_.errors.resize(kept);
        keys_.resize(kept);
        nextCompact_ = std::max(2 * choice_.maxRows + 64, 2 * kept);
    }

    RowChoice choice_;
    double total_;
    ItemsetTable& table_;
    std::vector<Key> keys_;
    std::size_t nextCompact_ = limited() ? 2 * choice_.maxRows + 64 : 0;
};

// The one walk that fills a table from a tree, in pre-order: read(node,
// count, err) says what to make of a node and sets the count and error to
// report.  Nothing below query.maxSize items is looked at (0: no limit); of
// the rows reported, query.rows chooses those handed over, `total` being the
// engine's decayed total.
// The host's stop check (query.stop) is asked every kNodesBetweenLooks
// nodes; when it says so the read ends with SearchInterrupted (the table
// is dropped; a tree whose reading changes its counts keeps those brought
// forward so far, as any read would have left them).
inline constexpr std::size_t kNodesBetweenLooks = std::size_t{1} << 16;

template <class NodeT, class Read>
void fillTable(NodeT* root, const FrequentQuery& query, double total, ItemsetTable& table, Read read) {
    const std::size_t maxSize = query.maxSize;
    RowCollector rows(query.rows, total, table);
    std::vector<int> path;
    std::size_t sinceLook = 0;
    preOrder(root, [&](NodeT* node, std::size_t depth) {
        if (query.stop && ++sinceLook == kNodesBetweenLooks) {
            sinceLook = 0;
            if (query.stop(query.context, 0)) {
                throw SearchInterrupted("the read was interrupted; the miner is as it was");
            }
        }
        double count = 0.0, err = 0.0;
        const Take take = read(node, count, err);
        if (take == Take::Skip) return false;
        path.resize(depth - 1);
        path.push_back(node->item);
        if (take == Take::Report) rows.offer(path.data(), path.size(), count, err);
        return maxSize == 0 || depth < maxSize;
    });
    rows.finish();
}

#endif
