// The rows a read keeps: the same as filtering and ranking the whole table.
#include <gtest/gtest.h>

#include <random>

#include "engine_rows.h"

namespace {

struct Row {
    std::vector<int> items;
    double count;
    double err;
};

// The R layer's way: every row kept that passes the filters, ranked by
// support then size; the first maxRows and every row tied with the last.
std::vector<Row> byWholeTable(const std::vector<Row>& rows, const RowChoice& c, double total) {
    struct Ranked {
        Row row;
        double support;
        std::size_t index;
    };
    std::vector<Ranked> kept;
    // Support divides the scaled count by the scaled total, in these steps, because rounding
    // decides which rows tie and which meet the cut.
    const double t = total * c.scale;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const double count = r.count * c.scale;
        const double support = std::min(count / t, 1.0);
        const double low = std::min(std::max(count - std::max(r.err, 0.0) * c.scale, 0.0) / t, 1.0);
        // The negated comparison also drops a NaN support, such as 0 / 0 from a zero total.
        if (static_cast<double>(r.items.size()) < c.minSize || !(support >= c.cut)) continue;
        if (c.lowReachesCut && !(low >= c.cut)) continue;
        kept.push_back({r, support, i});
    }
    std::vector<Ranked> ranked = kept;
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.support > b.support || (a.support == b.support && a.row.items.size() < b.row.items.size());
    });
    std::vector<bool> chosen(rows.size(), false);
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        const bool tied = k > 0 && ranked[k].support == ranked[k - 1].support &&
                          ranked[k].row.items.size() == ranked[k - 1].row.items.size();
        // Past maxRows a row is chosen only while it ties, in support and size, with a chosen row
        // just before it: with maxRows 2 and supports 0.5, 0.4, 0.4, 0.3 at one size, three rows
        // are chosen. With maxRows 0 the first row has nothing to tie with, so none is.
        if (k >= c.maxRows && !(tied && chosen[ranked[k - 1].index])) break;
        chosen[ranked[k].index] = true;
    }
    // Walking kept, not ranked, gives the chosen rows back in table order, the order the test
    // expects from the collector.
    std::vector<Row> out;
    for (const Ranked& r : kept) {
        if (chosen[r.index]) out.push_back(r.row);
    }
    return out;
}

}  // namespace

TEST(RowCollector, KeepsWhatTheWholeTableWouldGive) {
    std::mt19937 rng(2);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<Row> rows;
        const int n = static_cast<int>(rng() % 400);
        for (int i = 0; i < n; ++i) {
            Row r;
            const std::size_t size = 1 + rng() % 4;
            for (std::size_t k = 0; k < size; ++k) r.items.push_back(static_cast<int>(rng() % 50));
            r.count = static_cast<double>(rng() % 40) / 4.0;  // many ties
            // Errors run from -0.25 to 0.875; a negative one has to count as zero in the lower
            // bound.
            r.err = static_cast<double>(rng() % 10) / 8.0 - 0.25;
            rows.push_back(r);
        }
        RowChoice c;
        c.minSize = static_cast<double>(rng() % 3);
        // 0 keeps nothing, 1000 exceeds the at most 399 rows, and the largest size_t makes a
        // product such as 2 * maxRows wrap around.
        const std::size_t limits[] = {0, 1, 2, 5, 17, 1000, std::numeric_limits<std::size_t>::max()};
        c.maxRows = limits[rng() % 7];
        c.cut = rng() % 2 ? 0.0 : 0.1;
        c.lowReachesCut = rng() % 3 == 0;
        c.scale = rng() % 2 ? 1.0 : 0.37;
        const double total = 12.0;
        ItemsetTable table;
        RowCollector collect(c, total, table);
        for (const Row& r : rows) collect.offer(r.items.data(), r.items.size(), r.count, r.err);
        collect.finish();
        const std::vector<Row> want = byWholeTable(rows, c, total);
        ASSERT_EQ(table.size(), want.size()) << "trial " << trial;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const std::vector<int> got(table.items.begin() + static_cast<long>(table.offsets[i]),
                                       table.items.begin() + static_cast<long>(table.offsets[i + 1]));
            EXPECT_EQ(got, want[i].items) << "trial " << trial << " row " << i;
            // Counts and errors come back as offered, without the scale, hence the exact
            // comparison.
            EXPECT_EQ(table.counts[i], want[i].count);
            EXPECT_EQ(table.errors[i], want[i].err);
        }
        if (c.maxRows < 1000) {
            // Bounds what the collector allocates, not just what it returns: with maxRows 5 the
            // limit is 8 * 75 = 600 items, while 399 rows of four items would take 1596.
            EXPECT_LE(table.items.capacity(), 8 * (2 * c.maxRows + 65)) << "trial " << trial;
        }
    }
}
