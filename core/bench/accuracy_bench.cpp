// Accuracy of the stream engines against exact decayed counts.
//
//   vardeck_accuracy FILE|drift|late-pair MINSUP DECAY K EVERY
//                    [--limit N] [--engines all|both|complete|reference|exact] [--batch N]
//                    [--max-nodes N] [--complete-ins F] [--complete-prune F]
//
// The stream (a FIMI file, or one of two synthetic streams made here with a
// fixed seed) goes transaction by transaction, each deduplicated and sorted,
// to the engines, each at its default of the R API (insSup = 0.8 * MINSUP,
// pruningSup = 0.7 * MINSUP, upperSup = insSup for the reference engine;
// insSup = 0.5 * MINSUP, pruningSup = 0.875 * insSup for the complete one, or
// F * MINSUP with --complete-ins and --complete-prune) and to an exact counter that holds the decayed count of every
// itemset of 1..K items that occurred.  Every EVERY transactions and at the
// end, each engine's report at MINSUP is scored size by size against the
// exact counts: recall, precision, the share of reported intervals
// [count - error, count] that hold the exact count, and the exact support of
// the worst false positive as a ratio of MINSUP.  The complete engine is also
// scored on its guaranteed report (lower bound at MINSUP).  The exact engine
// (tolerance 1e-6, its default) is asked for itemsets of at most K items.
// --engines both (the default) runs the two tree engines, all adds the exact
// one, and a single name runs that engine alone.  A markdown table
// goes to stdout, progress to stderr.
//
// DECAY is a factor in (0, 1] or hH for a half-life of H transactions
// (decay = 0.5^(1/H)).  Empty lines carry no items and are left out.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine.h"
#include "engine_reference.h"
#include "engine_complete.h"
#include "engine_exact.h"

namespace {

using Transaction = std::vector<int>;
using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point begin) {
    return std::chrono::duration<double>(SteadyClock::now() - begin).count();
}

// ---------------------------------------------------------------- streams

// Sorted, without repeats.
Transaction normalized(Transaction t) {
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
}

bool readFimi(const std::string& path, long limit, std::vector<Transaction>& stream) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; (limit < 0 || static_cast<long>(stream.size()) < limit) &&
                           std::getline(in, line);) {
        std::istringstream words(line);
        Transaction t;
        for (int item; words >> item;) t.push_back(item);
        if (!t.empty()) stream.push_back(normalized(std::move(t)));
    }
    return true;
}

// Uniform numbers in [0, 1) from the raw 32-bit outputs of mt19937, whose
// sequence the standard fixes (the library's distributions are not fixed, so
// they would give other streams elsewhere).
class Uniform {
public:
    explicit Uniform(std::uint32_t seed) : rng_(seed) {}
    double operator()() { return rng_() / 4294967296.0; }

private:
    std::mt19937 rng_;
};

// 20,000 non-empty baskets over items 1..50 (empty draws are left out).  Every item turns up alone with
// probability 0.04; on top of that, planted itemsets join a basket with a
// probability that changes at a third and at two thirds of the stream:
//   {1, 2}         0.12  0.02  0.12   fades, then comes back
//   {3, 4, 5}      0.08  0     0      gone after the first third
//   {6, 7, 8}      0     0.10  0      only in the middle third
//   {9, 10}        0.03  0.03  0.15   rises late
//   {11, 12, 13}   0.06  0.06  0.06   steady
std::vector<Transaction> driftStream(long n) {
    struct Planted {
        Transaction items;
        double p[3];
    };
    const std::vector<Planted> planted = {{{1, 2}, {0.12, 0.02, 0.12}},
                                          {{3, 4, 5}, {0.08, 0.0, 0.0}},
                                          {{6, 7, 8}, {0.0, 0.10, 0.0}},
                                          {{9, 10}, {0.03, 0.03, 0.15}},
                                          {{11, 12, 13}, {0.06, 0.06, 0.06}}};
    Uniform u(20261223);
    std::vector<Transaction> stream;
    while (static_cast<long>(stream.size()) < n) {
        const int phase = static_cast<int>(3 * static_cast<long>(stream.size()) / n);
        Transaction t;
        for (int item = 1; item <= 50; ++item) {
            if (u() < 0.04) t.push_back(item);
        }
        for (const Planted& p : planted) {
            if (u() < p.p[phase]) t.insert(t.end(), p.items.begin(), p.items.end());
        }
        if (!t.empty()) stream.push_back(normalized(std::move(t)));
    }
    return stream;
}

// 10,000 non-empty baskets (empty draws are left out).  In the first 2,000, item 1 or item 2 comes alone (0.4
// each, never together); from then on {1, 2} is in 20% of the baskets, and
// 1 and 2 still come alone in 20% each.  Every basket adds noise: each of the
// items 3..42 with probability 0.05.  The pair starts with held, frequent
// subsets and no history of its own.
std::vector<Transaction> latePairStream(long n) {
    Uniform u(20261224);
    std::vector<Transaction> stream;
    while (static_cast<long>(stream.size()) < n) {
        const long i = static_cast<long>(stream.size());
        Transaction t;
        const double r = u();
        if (i < 2000) {
            if (r < 0.4) {
                t.push_back(1);
            } else if (r < 0.8) {
                t.push_back(2);
            }
        } else if (r < 0.2) {
            t = {1, 2};
        } else if (r < 0.4) {
            t.push_back(1);
        } else if (r < 0.6) {
            t.push_back(2);
        }
        for (int item = 3; item <= 42; ++item) {
            if (u() < 0.05) t.push_back(item);
        }
        if (!t.empty()) stream.push_back(normalized(std::move(t)));
    }
    return stream;
}

// ---------------------------------------------------------- exact counts

// Itemsets of up to kMaxK items, stored inline (a key of its own allocation
// would double the memory of the counter on retail.dat).
constexpr std::size_t kMaxK = 6;

struct ItemsetKey {
    std::array<int, kMaxK> items{};
    std::size_t size = 0;

    bool operator==(const ItemsetKey& o) const {
        return size == o.size && std::equal(items.begin(), items.begin() + size, o.items.begin());
    }
    bool operator<(const ItemsetKey& o) const {
        return std::lexicographical_compare(items.begin(), items.begin() + size, o.items.begin(),
                                            o.items.begin() + o.size);
    }
    // The same items but the last (o of the same size).
    bool sharesPrefix(const ItemsetKey& o) const {
        return std::equal(items.begin(), items.begin() + size - 1, o.items.begin());
    }
    std::string text() const {
        std::string s = "{";
        for (std::size_t i = 0; i < size; ++i) s += (i ? "," : "") + std::to_string(items[i]);
        return s + "}";
    }
};

struct ItemsetKeyHash {
    std::size_t operator()(const ItemsetKey& k) const {
        std::uint64_t h = k.size;
        for (std::size_t i = 0; i < k.size; ++i) {
            // splitmix64's finalizer over the running value and the item
            h += 0x9e3779b97f4a7c15ull + static_cast<std::uint32_t>(k.items[i]);
            h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
            h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
            h ^= h >> 31;
        }
        return static_cast<std::size_t>(h);
    }
};

using ItemsetSet = std::unordered_set<ItemsetKey, ItemsetKeyHash>;

// The decayed count of every itemset of 1..K items that a transaction held,
// decayed lazily: at transaction t every such subset X of the transaction gets
// count(X) = count(X) * decay^(t - last(X)) + 1.  Written to be obviously
// right rather than fast; nothing is dropped but entries whose count has
// decayed below 2^-54 (see dropVanished).
class ExactCounter {
public:
    ExactCounter(double decay, std::size_t k, std::size_t length)
        : decay_(decay), k_(k), power_(length + 1) {
        // power_[d] = decay^d, as std::pow gives it.
        for (std::size_t d = 0; d <= length; ++d) power_[d] = std::pow(decay, static_cast<double>(d));
        if (decay < 1.0) {
            const double steps = (std::log(1.0 / (1.0 - decay)) + 54.0 * std::log(2.0)) / -std::log(decay);
            if (steps < static_cast<double>(length)) vanishAfter_ = static_cast<std::int64_t>(steps);
        }
        nextSweep_ = vanishAfter_;
    }

    void add(const Transaction& t) {
        if (t.empty()) return;
        ++tid_;
        total_ = decay_ * total_ + 1.0;
        items_.insert(t.begin(), t.end());
        ItemsetKey key;
        countSubsets(t, 0, key);
    }

    // The exact decayed count of an itemset now; 0 for one never seen.
    double countNow(const ItemsetKey& key) const {
        const auto it = counts_.find(key);
        return it == counts_.end() ? 0.0 : decayed(it->second);
    }

    // The itemsets of each size 1..K whose count / total reaches minsup
    // (index 0 unused), level by level.  An itemset's count is at most that
    // of any of its subsets (a transaction that holds it holds them, with the
    // same weight), so a frequent itemset of s items is a frequent one of s - 1
    // items extended by a larger item, and all its (s - 1)-subsets are
    // frequent.  Levels are grown from the itemsets within 1e-9 of minsup, so
    // that rounding in the last bits cannot hide one.
    std::vector<ItemsetSet> frequent(double minsup) const {
        std::vector<ItemsetSet> bySize(k_ + 1);
        const double nearly = minsup * (1.0 - 1e-9);
        std::vector<ItemsetKey> level;
        auto consider = [&](const ItemsetKey& key, std::vector<ItemsetKey>& grown) {
            const double support = countNow(key) / total_;
            if (nearly <= support) grown.push_back(key);
            if (minsup <= support) bySize[key.size].insert(key);
        };
        for (const int item : items_) {
            ItemsetKey key;
            key.items[key.size++] = item;
            consider(key, level);
        }
        for (std::size_t s = 2; s <= k_ && !level.empty(); ++s) {
            std::sort(level.begin(), level.end());
            const ItemsetSet previous(level.begin(), level.end());
            std::vector<ItemsetKey> next;
            for (std::size_t i = 0; i < level.size(); ++i) {
                for (std::size_t j = i + 1; j < level.size() && level[j].sharesPrefix(level[i]); ++j) {
                    ItemsetKey candidate = level[i];
                    candidate.items[candidate.size++] = level[j].items[s - 2];
                    if (allSubsetsIn(candidate, previous)) consider(candidate, next);
                }
            }
            level = std::move(next);
        }
        return bySize;
    }

    // Removes entries whose decayed count is below 2^-54.  That changes no
    // result: the next occurrence adds 1 to less than half an ulp of 1 and
    // so gives exactly 1, as a new entry does, and such an itemset is far
    // below any support or interval tolerance a checkpoint tests.  A count
    // never exceeds 1 / (1 - decay), so nothing can have vanished within
    // vanishAfter_ transactions of its last occurrence: the sweep (a pass
    // over every entry) runs only once that many transactions have gone by,
    // and then every quarter of that.
    void dropVanished() {
        if (tid_ < nextSweep_) return;
        nextSweep_ = tid_ + std::max<std::int64_t>(1, vanishAfter_ / 4);
        const double vanished = std::ldexp(1.0, -54);
        for (auto it = counts_.begin(); it != counts_.end();) {
            if (decayed(it->second) < vanished) {
                it = counts_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::int64_t tid() const { return tid_; }
    double total() const { return total_; }
    std::size_t held() const { return counts_.size(); }

private:
    struct Entry {
        double count = 0.0;     // as of lastTid
        std::int64_t lastTid = 0;
    };

    double decayed(const Entry& e) const { return e.count * power_[tid_ - e.lastTid]; }

    // Every subset of t of at most K items that extends key (which holds
    // items chosen from t before position from), in lexicographic order.
    void countSubsets(const Transaction& t, std::size_t from, ItemsetKey& key) {
        for (std::size_t i = from; i < t.size(); ++i) {
            key.items[key.size++] = t[i];
            Entry& e = counts_[key];
            e.count = e.count * power_[tid_ - e.lastTid] + 1.0;
            e.lastTid = tid_;
            if (key.size < k_) countSubsets(t, i + 1, key);
            --key.size;
        }
    }

    // Whether every subset of s - 1 items of an itemset of s items is in level.
    static bool allSubsetsIn(const ItemsetKey& key, const ItemsetSet& level) {
        for (std::size_t drop = 0; drop + 2 < key.size; ++drop) {  // the last two: its parents
            ItemsetKey subset;
            for (std::size_t i = 0; i < key.size; ++i) {
                if (i != drop) subset.items[subset.size++] = key.items[i];
            }
            if (!level.count(subset)) return false;
        }
        return true;
    }

    double decay_;
    std::size_t k_;
    std::vector<double> power_;
    std::int64_t vanishAfter_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t nextSweep_ = 0;
    std::unordered_set<int> items_;  // every item seen
    std::int64_t tid_ = 0;
    double total_ = 0.0;
    std::unordered_map<ItemsetKey, Entry, ItemsetKeyHash> counts_;
};

// ---------------------------------------------------------------- scores

// One report scored at one checkpoint, for one itemset size.
struct SizeScore {
    std::size_t frequent = 0;   // truly frequent
    std::size_t reported = 0;   // reported (distinct)
    std::size_t hits = 0;       // reported and truly frequent
    std::size_t boundsHeld = 0; // reported whose interval holds the exact count
    double worstFp = std::numeric_limits<double>::infinity();  // exact support / minsup
};

struct BoundMiss {
    std::int64_t tid;
    std::string itemset;
    double count, error, exact;
    double by;  // how far the exact count lies outside the interval, over the total
};

// A report (an engine in one mode) over all checkpoints, size by size.
struct Summary {
    std::string label;
    struct Size {
        double recallMin = std::numeric_limits<double>::infinity(), recallSum = 0.0;
        std::size_t recallN = 0;
        double precisionMin = std::numeric_limits<double>::infinity(), precisionSum = 0.0;
        std::size_t precisionN = 0;
        double boundsMin = std::numeric_limits<double>::infinity();
        double worstFp = std::numeric_limits<double>::infinity();
        SizeScore last;
    };
    std::vector<Size> sizes;            // index 0 unused
    std::vector<BoundMiss> misses;      // the first few
    BoundMiss worstMiss{0, "", 0.0, 0.0, 0.0, 0.0};
    std::size_t missCount = 0;
    std::size_t longer = 0;             // reported itemsets of more than K items, at the end
    std::size_t malformed = 0;          // not strictly ascending, or repeated
    std::size_t checkpoints = 0;        // scored
};

constexpr std::size_t kMissesShown = 3;

void score(const ItemsetTable& table, const ExactCounter& exact,
           const std::vector<ItemsetSet>& truth, double minsup, std::size_t k, Summary& summary) {
    const double total = exact.total();
    const double tolerance = 1e-9 * total;
    std::vector<SizeScore> scores(k + 1);
    for (std::size_t s = 1; s <= k; ++s) scores[s].frequent = truth[s].size();
    ItemsetSet seen;
    std::size_t longer = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::size_t n = table.offsets[i + 1] - table.offsets[i];
        const int* items = table.items.data() + table.offsets[i];
        if (n == 0) continue;
        if (n > k) {
            ++longer;
            continue;
        }
        ItemsetKey key;
        key.size = n;
        std::copy(items, items + n, key.items.begin());
        if (!std::is_sorted(items, items + n) ||
            std::adjacent_find(items, items + n) != items + n || !seen.insert(key).second) {
            ++summary.malformed;
            continue;
        }
        SizeScore& sc = scores[n];
        ++sc.reported;
        const double exactCount = exact.countNow(key);
        const bool isFrequent = truth[n].count(key) > 0;
        if (isFrequent) {
            ++sc.hits;
        } else {
            sc.worstFp = std::min(sc.worstFp, exactCount / total / minsup);
        }
        const double count = table.counts[i], error = table.errors[i];
        if (exactCount <= count + tolerance && exactCount >= count - error - tolerance) {
            ++sc.boundsHeld;
        } else {
            const double by = std::max(exactCount - count, count - error - exactCount) / total;
            const BoundMiss miss{exact.tid(), key.text(), count, error, exactCount, by};
            if (summary.misses.size() < kMissesShown) summary.misses.push_back(miss);
            if (by > summary.worstMiss.by) summary.worstMiss = miss;
            ++summary.missCount;
        }
    }
    summary.longer = longer;
    ++summary.checkpoints;
    for (std::size_t s = 1; s <= k; ++s) {
        const SizeScore& sc = scores[s];
        Summary::Size& agg = summary.sizes[s];
        if (sc.frequent > 0) {
            const double r = static_cast<double>(sc.hits) / sc.frequent;
            agg.recallMin = std::min(agg.recallMin, r);
            agg.recallSum += r;
            ++agg.recallN;
        }
        if (sc.reported > 0) {
            const double p = static_cast<double>(sc.hits) / sc.reported;
            agg.precisionMin = std::min(agg.precisionMin, p);
            agg.precisionSum += p;
            ++agg.precisionN;
            agg.boundsMin =
                std::min(agg.boundsMin, static_cast<double>(sc.boundsHeld) / sc.reported);
        }
        agg.worstFp = std::min(agg.worstFp, sc.worstFp);
        agg.last = sc;
    }
}

// ---------------------------------------------------------------- output

std::string fixed(double v, int digits) {
    if (!std::isfinite(v)) return "–";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string withCommas(std::uint64_t v) {
    std::string s = std::to_string(v);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

std::string decayText(double decay) {
    if (decay >= 1.0) return "decay 1 (none)";
    char buf[96];
    std::snprintf(buf, sizeof buf, "decay %.6g (half-life %.0f)", decay, std::log(0.5) / std::log(decay));
    return buf;
}

void printTable(const std::vector<Summary>& summaries, std::size_t k) {
    std::printf("| engine | k | frequent (end) | reported (end) | recall min | recall mean "
                "| precision min | precision mean | bounds hold (min) | worst FP |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const Summary& s : summaries) {
        if (s.checkpoints == 0) continue;
        for (std::size_t size = 1; size <= k; ++size) {
            const Summary::Size& z = s.sizes[size];
            std::printf("| %s | %zu | %zu | %zu | %s | %s | %s | %s | %s | %s |\n", s.label.c_str(),
                        size, z.last.frequent, z.last.reported, fixed(z.recallMin, 3).c_str(),
                        fixed(z.recallN ? z.recallSum / z.recallN : NAN, 3).c_str(),
                        fixed(z.precisionMin, 3).c_str(),
                        fixed(z.precisionN ? z.precisionSum / z.precisionN : NAN, 3).c_str(),
                        fixed(z.boundsMin, 3).c_str(), fixed(z.worstFp, 2).c_str());
        }
    }
}

// ---------------------------------------------------------------- main

[[noreturn]] void usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s FILE|drift|late-pair MINSUP DECAY K EVERY [--limit N] "
                 "[--engines all|both|complete|reference|exact] [--batch N] [--max-nodes N]\n"
                 "  DECAY: a factor in (0, 1], or hH for a half-life of H transactions\n",
                 argv0);
    std::exit(2);
}

bool parseDouble(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

bool parseLong(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

// An engine under test: its feed time, its size, and why it left the run if
// it did (an engine that refuses a transaction, for its node budget, is
// dropped and the others go on).
struct EngineRun {
    EngineRun(std::string name, std::string title) : name(std::move(name)), title(std::move(title)) {}
    std::string name, title;
    double seconds = 0.0;
    std::size_t peakNodes = 0, endNodes = 0, checkpoints = 0;
    std::string stopped;
};

// Feeds one batch, timing only the call.  False when the engine stopped.
template <class Engine>
bool feedTimed(Engine& engine, const TransactionBatch& batch, std::size_t first, EngineRun& run) {
    FeedResult r;
    const auto begin = SteadyClock::now();
    try {
        r = engine.feed(batch);
    } catch (const std::bad_alloc&) {
        r.stop = FeedResult::Stop::Refused;
        r.reason = "out of memory";
    }
    run.seconds += secondsSince(begin);
    if (r.stop == FeedResult::Stop::None && r.fed == batch.count) return true;
    run.stopped = "refused transaction " + withCommas(first + r.fed + 1) + ": " + r.reason;
    run.endNodes = engine.stats().nodes;
    std::fprintf(stderr, "the %s engine %s\n", run.name.c_str(), run.stopped.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> positional;
    long limit = -1, batchSize = 100, maxNodes = 0;
    double completeIns = 0.5, completePrune = 0.875 * 0.5;
    std::string engines = "both";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--limit") && i + 1 < argc) {
            if (!parseLong(argv[++i], limit) || limit < 1) usage(argv[0]);
        } else if (!std::strcmp(argv[i], "--engines") && i + 1 < argc) {
            engines = argv[++i];
        } else if (!std::strcmp(argv[i], "--batch") && i + 1 < argc) {
            if (!parseLong(argv[++i], batchSize) || batchSize < 1) usage(argv[0]);
        } else if (!std::strcmp(argv[i], "--complete-ins") && i + 1 < argc) {
            completeIns = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--complete-prune") && i + 1 < argc) {
            completePrune = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--max-nodes") && i + 1 < argc) {
            if (!parseLong(argv[++i], maxNodes) || maxNodes < 0) usage(argv[0]);
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 5) usage(argv[0]);
    if (engines != "all" && engines != "both" && engines != "complete" && engines != "reference" &&
        engines != "exact") {
        usage(argv[0]);
    }
    const bool runComplete = engines == "all" || engines == "both" || engines == "complete";
    const bool runReference = engines == "all" || engines == "both" || engines == "reference";
    const bool runExact = engines == "all" || engines == "exact";

    double minsup = 0.0, decay = 0.0;
    long kArg = 0, every = 0;
    if (!parseDouble(positional[1], minsup) || !(minsup > 0.0 && minsup <= 1.0)) usage(argv[0]);
    if (positional[2][0] == 'h') {
        double halfLife = 0.0;
        if (!parseDouble(positional[2] + 1, halfLife) || !(halfLife > 0.0)) usage(argv[0]);
        decay = std::pow(0.5, 1.0 / halfLife);
    } else if (!parseDouble(positional[2], decay) || !(decay > 0.0 && decay <= 1.0)) {
        usage(argv[0]);
    }
    if (!parseLong(positional[3], kArg) || kArg < 1 || kArg > static_cast<long>(kMaxK)) {
        std::fprintf(stderr, "K must lie in 1..%zu\n", kMaxK);
        return 2;
    }
    if (!parseLong(positional[4], every) || every < 1) usage(argv[0]);
    const std::size_t k = static_cast<std::size_t>(kArg);

    // The stream.
    const std::string input = positional[0];
    const std::size_t slash = input.find_last_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    std::vector<Transaction> stream;
    if (input == "drift") {
        stream = driftStream(limit < 0 ? 20000 : limit);
        name = "drift (synthetic)";
    } else if (input == "late-pair") {
        stream = latePairStream(limit < 0 ? 10000 : limit);
        name = "late-pair (synthetic)";
    } else if (!readFimi(input, limit, stream)) {
        std::printf("### %s\n\nSkipped: %s cannot be read (is ../shared/data there?).\n\n",
                    name.c_str(), input.c_str());
        std::fprintf(stderr, "skipping %s: cannot be read\n", input.c_str());
        return 0;
    }
    const std::size_t n = stream.size();

    EngineParams params;
    params.minsup = minsup;
    params.insSup = 0.8 * minsup;
    params.pruningSup = 0.7 * minsup;
    params.upperSup = params.insSup;
    params.decay = decay;
    params.nodeBudget = static_cast<std::size_t>(maxNodes);
    std::unique_ptr<CompleteEngine> complete;
    std::unique_ptr<ReferenceEngine> reference;
    std::unique_ptr<ExactEngine> exactEngine;
    EngineParams completeParams = params;
    completeParams.insSup = completeIns * minsup;
    completeParams.pruningSup = completePrune * minsup;
    completeParams.upperSup = completeParams.insSup;
    try {
        if (runComplete) complete = std::make_unique<CompleteEngine>(completeParams);
        if (runReference) reference = std::make_unique<ReferenceEngine>(params);
        if (runExact) exactEngine = std::make_unique<ExactEngine>(params);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot make the engines: %s\n", e.what());
        return 2;
    }

    std::vector<Summary> summaries;
    auto addSummary = [&](const char* label) {
        summaries.push_back(Summary{});
        summaries.back().label = label;
        summaries.back().sizes.resize(k + 1);
        return summaries.size() - 1;
    };
    const std::size_t none = static_cast<std::size_t>(-1);
    const std::size_t sComplete = runComplete ? addSummary("complete") : none;
    const std::size_t sGuaranteed = runComplete ? addSummary("complete, guaranteed") : none;
    const std::size_t sReference = runReference ? addSummary("reference") : none;
    const std::size_t sExact = runExact ? addSummary("exact") : none;

    ExactCounter exact(decay, k, n);
    EngineRun completeRun("complete", "Complete"), referenceRun("reference", "Reference"),
        exactRun("exact", "Exact");
    double exactQuerySeconds = 0.0;
    std::size_t exactRetained = 0;
    double exactSeconds = 0.0;
    std::size_t exactPeak = 0, checkpoints = 0;
    double worstTotalGap = 0.0;  // the engines' totals against the counter's, relative
    bool tidsDiffer = false;
    const auto start = SteadyClock::now();

    std::vector<int> items;
    std::vector<std::int64_t> offsets;
    for (std::size_t pos = 0; pos < n && (complete || reference || exactEngine);) {
        const std::size_t nextCheckpoint =
            std::min(n, (pos / static_cast<std::size_t>(every) + 1) * static_cast<std::size_t>(every));
        const std::size_t end = std::min(nextCheckpoint, pos + static_cast<std::size_t>(batchSize));
        items.clear();
        offsets.assign(1, 0);
        for (std::size_t i = pos; i < end; ++i) {
            items.insert(items.end(), stream[i].begin(), stream[i].end());
            offsets.push_back(static_cast<std::int64_t>(items.size()));
        }
        const TransactionBatch batch{items.data(), offsets.data(), end - pos};
        if (complete && !feedTimed(*complete, batch, pos, completeRun)) complete.reset();
        if (reference && !feedTimed(*reference, batch, pos, referenceRun)) reference.reset();
        if (exactEngine && !feedTimed(*exactEngine, batch, pos, exactRun)) exactEngine.reset();
        {
            const auto begin = SteadyClock::now();
            for (std::size_t i = pos; i < end; ++i) exact.add(stream[i]);
            exactSeconds += secondsSince(begin);
        }
        pos = end;
        exactPeak = std::max(exactPeak, exact.held());
        if (pos != nextCheckpoint || !(complete || reference || exactEngine)) continue;

        // A checkpoint.
        ++checkpoints;
        exact.dropVanished();
        const std::vector<ItemsetSet> truth = exact.frequent(minsup);
        auto checkTotals = [&](const EngineStats& st, EngineRun& run) {
            worstTotalGap = std::max(worstTotalGap, std::fabs(st.total - exact.total()) / exact.total());
            tidsDiffer = tidsDiffer || st.transactions != exact.tid();
            run.peakNodes = std::max(run.peakNodes, st.nodes);
            run.endNodes = st.nodes;
            ++run.checkpoints;
        };
        if (complete) {
            score(complete->frequent(minsup), exact, truth, minsup, k, summaries[sComplete]);
            score(complete->frequent(minsup, true), exact, truth, minsup, k, summaries[sGuaranteed]);
            checkTotals(complete->stats(), completeRun);
        }
        if (reference) {
            score(reference->frequent(minsup), exact, truth, minsup, k, summaries[sReference]);
            checkTotals(reference->stats(), referenceRun);
        }
        if (exactEngine) {
            const auto begin = SteadyClock::now();
            ItemsetTable found;
            try {
                found = exactEngine->frequent(minsup, false, k);
            } catch (const std::length_error& e) {
                exactRun.stopped = std::string("refused a query: ") + e.what();
                exactEngine.reset();
            }
            exactQuerySeconds += secondsSince(begin);
            if (exactEngine) {
                score(found, exact, truth, minsup, k, summaries[sExact]);
                checkTotals(exactEngine->stats(), exactRun);
                exactRetained = exactEngine->stats().extra("retained");
            }
        }
        std::fprintf(stderr, "[%s] %zu/%zu transactions, exact counter %s itemsets, %.1f s\n",
                     name.c_str(), pos, n, withCommas(exact.held()).c_str(), secondsSince(start));
    }

    // The table.
    const bool cut = limit > 0 && input != "drift" && input != "late-pair";
    std::string extent = (cut ? "The first " : "") + withCommas(n) + " transactions";
    if (runComplete && !runReference && !runExact) extent += ", complete engine only";
    if (runReference && !runComplete && !runExact) extent += ", reference engine only";
    if (runExact && !runComplete && !runReference) extent += ", exact engine only";
    std::printf("### %s: minsup %g, %s, K %zu\n\n", name.c_str(), minsup, decayText(decay).c_str(), k);
    std::printf("%s, %zu checkpoint%s (every %ld and at the end).\n\n", extent.c_str(), checkpoints,
                checkpoints == 1 ? "" : "s", every);
    if (n == 0) {
        std::printf("The stream is empty.\n\n");
        return 0;
    }
    for (const EngineRun* run : {&completeRun, &referenceRun, &exactRun}) {
        if (!run->stopped.empty()) {
            std::printf("**The %s engine %s.**  %s\n\n", run->name.c_str(), run->stopped.c_str(),
                        run->checkpoints > 0 ? "Its rows cover the checkpoints before."
                            : "It reached no checkpoint.");
        }
    }
    if (checkpoints > 0 && std::any_of(summaries.begin(), summaries.end(),
                                       [](const Summary& s) { return s.checkpoints > 0; })) {
        printTable(summaries, k);
        std::printf("\n");
    }
    for (const auto& [run, ran] : {std::pair{&completeRun, runComplete}, std::pair{&referenceRun, runReference}}) {
        if (!ran) continue;
        const std::string peak = run->checkpoints > 0
                                     ? " (at most " + withCommas(run->peakNodes) + " at a checkpoint)"
                                     : "";
        std::printf("%s: %s nodes at the %s%s, %.2f s feeding.  ", run->title.c_str(),
                    withCommas(run->endNodes).c_str(), run->stopped.empty() ? "end" : "stop",
                    peak.c_str(), run->seconds);
    }
    if (runExact) {
        std::printf("Exact: %s transactions retained at the %s, %.2f s feeding, %.2f s in %zu "
                    "queries.  ", withCommas(exactRetained).c_str(),
                    exactRun.stopped.empty() ? "end" : "stop", exactRun.seconds, exactQuerySeconds,
                    exactRun.checkpoints);
    }
    std::printf("Exact counter: %s itemsets at most, %.1f s.\n", withCommas(exactPeak).c_str(),
                exactSeconds);
    for (const Summary& s : summaries) {
        if (s.missCount > 0) {
            std::printf("\nBound misses, %s: %zu over all checkpoints; the first and the widest:\n",
                        s.label.c_str(), s.missCount);
            std::vector<BoundMiss> shown = s.misses;
            const bool listed = std::any_of(shown.begin(), shown.end(), [&](const BoundMiss& m) {
                return m.tid == s.worstMiss.tid && m.itemset == s.worstMiss.itemset;
            });
            if (!listed) shown.push_back(s.worstMiss);
            for (const BoundMiss& m : shown) {
                std::printf("- transaction %lld, %s: count %.10g, error %.10g, exact %.10g "
                            "(outside by %.3g of the total)\n",
                            static_cast<long long>(m.tid), m.itemset.c_str(), m.count, m.error,
                            m.exact, m.by);
            }
        }
        if (s.malformed > 0) {
            std::printf("\n%s: %zu reported itemsets not strictly ascending or repeated (left out).\n",
                        s.label.c_str(), s.malformed);
        }
    }
    std::string longer;
    for (const Summary& s : summaries) {
        if (s.longer > 0) longer += (longer.empty() ? "" : "; ") + s.label + " " + withCommas(s.longer);
    }
    if (!longer.empty()) {
        std::printf("\nReported itemsets of more than K items at the last checkpoint (not scored): %s.\n",
                    longer.c_str());
    }
    if (tidsDiffer) {
        std::printf("\nThe engines' transaction counts differ from the counter's.\n");
    }
    if (worstTotalGap > 1e-12) {
        std::printf("\nThe engines' decayed totals differ from the counter's by up to %.3g (relative).\n",
                    worstTotalGap);
    }
    std::printf("\n");
    return 0;
}
