// What the engine tests share: feeding a stream, reading a table as a map,
// parameters, and a brute-force counter of exact decayed counts.
#ifndef VARDECK_ENGINE_FIXTURES_H
#define VARDECK_ENGINE_FIXTURES_H

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <map>
#include <vector>

#include "engine.h"

using Stream = std::vector<std::vector<int>>;

// Feeds a whole stream as one batch.
template <class Engine>
inline FeedResult feedAll(Engine& engine, const Stream& stream, StopCheck stop = nullptr,
                   void* context = nullptr) {
    std::vector<int> items;
    std::vector<std::int64_t> offsets{0};
    for (const auto& t : stream) {
        items.insert(items.end(), t.begin(), t.end());
        offsets.push_back(static_cast<std::int64_t>(items.size()));
    }
    return engine.feed({items.data(), offsets.data(), stream.size()}, stop, context);
}

inline std::map<std::vector<int>, std::pair<double, double>> asMap(const ItemsetTable& table) {
    std::map<std::vector<int>, std::pair<double, double>> found;
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::vector<int> items(table.items.begin() + static_cast<long>(table.offsets[i]),
                               table.items.begin() + static_cast<long>(table.offsets[i + 1]));
        found[items] = {table.counts[i], table.errors[i]};
    }
    return found;
}

inline EngineParams paramsAt(double minsup, double decay) {
    EngineParams p;
    p.minsup = minsup;
    p.insSup = 0.8 * minsup;
    p.pruningSup = 0.7 * minsup;
    p.upperSup = p.insSup;
    p.decay = decay;
    return p;
}

// Exact decayed counts of every itemset of up to maxSize items, by brute force.
struct ExactCounter {
    ExactCounter(double decayRate, std::size_t largest) : decay(decayRate), maxSize(largest) {}
    double decay;
    std::size_t maxSize;
    double total = 0.0;
    double lastTime = NAN;
    std::map<std::vector<int>, double> counts;

    // With a time, the decay is decay^(time elapsed since the last one).
    void add(std::vector<int> t, double time = NAN) {
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        if (t.empty()) return;
        const double f = std::isnan(time) ? decay : (std::isnan(lastTime) ? 1.0 : std::pow(decay, time - lastTime));
        if (!std::isnan(time)) lastTime = time;
        for (auto& entry : counts) entry.second *= f;
        total = f * total + 1.0;
        const std::size_t n = t.size();
        for (std::uint32_t mask = 1; mask < (1u << n); ++mask) {
            std::vector<int> subset;
            for (std::size_t i = 0; i < n; ++i) {
                if (mask & (1u << i)) subset.push_back(t[i]);
            }
            if (subset.size() <= maxSize) counts[subset] += 1.0;
        }
    }
    double of(const std::vector<int>& itemset) const {
        auto it = counts.find(itemset);
        return it == counts.end() ? 0.0 : it->second;
    }
};

// Feeds a whole stream with its times as one batch.
template <class Engine>
FeedResult feedTimed(Engine& engine, const Stream& stream, const std::vector<double>& times) {
    std::vector<int> items;
    std::vector<std::int64_t> offsets{0};
    for (const auto& t : stream) {
        items.insert(items.end(), t.begin(), t.end());
        offsets.push_back(static_cast<std::int64_t>(items.size()));
    }
    return engine.feed({items.data(), offsets.data(), stream.size(), times.data()});
}

// A drifting random transaction: the common items change every 200 steps.
template <class Rng>
std::vector<int> driftingTransaction(Rng& rng, int step) {
    std::vector<int> tx;
    const int base = (step / 200) * 3;
    for (int item = 0; item < 12; ++item) {
        const bool common = item >= base && item < base + 4;
        if (rng() % 100 < (common ? 55u : 12u)) tx.push_back(item);
    }
    return tx;
}

// Every reported interval holds the exact count, and every itemset whose
// exact support reaches minsup is reported; `where` names the checkpoint.
#define EXPECT_HONEST(found, exact, minsup, where)                                          \
    do {                                                                                    \
        const double tol_ = 1e-9 * (exact).total;                                          \
        for (const auto& [items_, bounds_] : (found)) {                                     \
            const double truth_ = (exact).of(items_);                                       \
            EXPECT_LE(truth_, bounds_.first + tol_) << "upper, " << where;                  \
            EXPECT_GE(truth_, bounds_.first - bounds_.second - tol_) << "lower, " << where; \
            EXPECT_GE(bounds_.second, 0.0) << where;                                        \
        }                                                                                   \
        for (const auto& [items_, count_] : (exact).counts) {                               \
            if (count_ / (exact).total >= (minsup)) {                                       \
                EXPECT_TRUE((found).count(items_))                                          \
                    << "missed an itemset of " << items_.size() << " items, " << where;      \
            }                                                                               \
        }                                                                                   \
    } while (0)

// A CRC-32 written out bit by bit, to forge intact checksums over changed
// bytes of a saved engine (its last four bytes are the checksum of the rest).
inline std::uint32_t slowCrc32(const std::vector<unsigned char>& bytes, std::size_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= bytes[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

inline void reseal(std::vector<unsigned char>& bytes) {
    const std::size_t body = bytes.size() - 4;
    const std::uint32_t crc = slowCrc32(bytes, body);
    for (int k = 0; k < 4; ++k) bytes[body + static_cast<std::size_t>(k)] = static_cast<unsigned char>(crc >> (8 * k));
}

#endif
