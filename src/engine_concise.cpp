// Closed, maximal and top itemsets for engines that only report frequent
// ones: judged among the itemsets the engine reports at the query's support,
// as a batch tool would judge them on that set.
#include "engine.h"
#include "engine_rows.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace {

// Whether the sorted items a[0, na) are all among b[0, nb).
bool within(const int* a, std::size_t na, const int* b, std::size_t nb) {
    return std::includes(b, b + nb, a, a + na);
}

// keep[i] for the rows that no other row contains with the same count
// (closed) or at all (maximal).
std::vector<char> concise(const ItemsetTable& t, Target target) {
    const std::size_t n = t.size();
    std::vector<char> keep(n, 1);
    auto size = [&](std::size_t i) { return t.offsets[i + 1] - t.offsets[i]; };
    auto items = [&](std::size_t i) { return t.items.data() + t.offsets[i]; };
    // The rows that hold each item: a superset of X holds X's rarest item.
    std::unordered_map<int, std::vector<std::size_t>> holding;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = t.offsets[i]; k < t.offsets[i + 1]; ++k) holding[t.items[k]].push_back(i);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<std::size_t>* rarest = nullptr;
        for (std::size_t k = t.offsets[i]; k < t.offsets[i + 1]; ++k) {
            const std::vector<std::size_t>& h = holding[t.items[k]];
            if (!rarest || h.size() < rarest->size()) rarest = &h;
        }
        if (!rarest) continue;
        for (std::size_t j : *rarest) {
            if (size(j) <= size(i)) continue;
            if (target == Target::Closed && t.counts[j] != t.counts[i]) continue;
            if (within(items(i), size(i), items(j), size(j))) {
                keep[i] = 0;
                break;
            }
        }
    }
    return keep;
}

}  // namespace

ItemsetTable readItemsets(Engine& engine, const FrequentQuery& query) {
    if (engine.capabilities().minesConcise || (query.target == Target::Frequent && query.top == 0)) {
        return engine.frequent(query);
    }
    // Every itemset the engine reports at the query's support (of any size,
    // when closed or maximal are asked), then the choice made here.
    FrequentQuery all = query;
    all.target = Target::Frequent;
    all.top = 0;
    if (query.target != Target::Frequent) all.maxSize = 0;
    all.rows.minSize = 0.0;
    all.rows.maxRows = static_cast<std::size_t>(-1);
    const ItemsetTable reported = engine.frequent(all);
    std::vector<char> keep = query.target == Target::Frequent ? std::vector<char>(reported.size(), 1)
                                                              : concise(reported, query.target);
    for (std::size_t i = 0; i < reported.size(); ++i) {
        const std::size_t size = reported.offsets[i + 1] - reported.offsets[i];
        if ((query.maxSize > 0 && size > query.maxSize) || static_cast<double>(size) < query.rows.minSize) {
            keep[i] = 0;
        }
    }
    double least = -1.0;  // the top-th largest count kept
    if (query.top > 0) {
        std::vector<double> counts;
        for (std::size_t i = 0; i < reported.size(); ++i) {
            if (keep[i]) counts.push_back(reported.counts[i]);
        }
        if (counts.size() > query.top) {
            std::nth_element(counts.begin(), counts.begin() + static_cast<long>(query.top - 1), counts.end(),
                             [](double a, double b) { return a > b; });
            least = counts[query.top - 1];
        }
    }
    ItemsetTable table;
    RowCollector rows(query.rows, engine.stats().total, table);
    for (std::size_t i = 0; i < reported.size(); ++i) {
        if (!keep[i] || reported.counts[i] < least) continue;
        rows.offer(reported.items.data() + reported.offsets[i], reported.offsets[i + 1] - reported.offsets[i],
                   reported.counts[i], reported.errors[i]);
    }
    rows.finish();
    return table;
}
