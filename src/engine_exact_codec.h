// The exact engine's saved body: its parameters, clock and totals, and the
// retained transactions whole, so that a restored engine goes on exactly as
// the saved one would have.  Written and read through the byte writer and
// reader of the saved format (any types with the same members).
//
//   f64 x 5   minsup, insSup, pruningSup, decay, upperSup
//   u64 x 2   nodeBudget, maxLength
//   f64       tolerance;  u64 byteBudget;  u64 maxItemsets
//   u8        clock (0 unset, 1 transactions, 2 time)
//   i64 tid;  f64 total;  f64 lastTime
//   f64 dropped;  f64 forced;  u64 forcedDrops
//   u64 n     retained transactions;  u64 m  their items in all
//   n times:  f64 scaled weight;  f64 time (clock 2 only);  u32 length k;
//             i32 x k  items
//
// A reader refuses (FormatError, saying why) parameters out of range, a
// clock it does not know, totals that are not finite or negative, a forced
// weight above the dropped one, more transactions than were fed, weights
// that are not finite, not ascending or not at a scale the window keeps,
// times that go back or end elsewhere than the last time, an empty or too
// long transaction, an item twice in one, and counts that the bytes left
// cannot hold; and (NodeBudgetExceeded) a window larger than its byte
// budget.
#ifndef VARDECK_ENGINE_EXACT_CODEC_H
#define VARDECK_ENGINE_EXACT_CODEC_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_exact.h"

struct ExactCodec {
    static std::size_t bodySize(const ExactEngine& e) {
        const TransactionWindow& w = e.window_;
        const std::size_t perTransaction = 8 + (e.clock_ == Clock::Time ? 8 : 0) + 4;
        return 5 * 8 + 2 * 8 + 8 + 8 + 8 + 1 + 8 + 8 + 8 + 8 + 8 + 8 + 8 + 8 +
               perTransaction * w.size() + 4 * w.occurrences();
    }

    template <class Writer>
    static void write(Writer& out, const ExactEngine& e) {
        const EngineParams& p = e.params_;
        out.f64(p.minsup);
        out.f64(p.insSup);
        out.f64(p.pruningSup);
        out.f64(p.decay);
        out.f64(p.upperSup);
        out.u64(p.nodeBudget);
        out.u64(p.maxLength);
        out.f64(p.tolerance);
        out.u64(p.byteBudget);
        out.u64(p.maxItemsets);
        out.u8(static_cast<std::uint8_t>(e.clock_));
        out.i64(e.tid_);
        out.f64(e.total_);
        out.f64(e.lastTime_);
        const TransactionWindow& w = e.window_;
        out.f64(w.dropped());
        out.f64(w.forced());
        out.u64(w.forcedDrops());
        out.u64(w.size());
        out.u64(w.occurrences());
        std::vector<int> items;
        for (std::size_t j = 0; j < w.size(); ++j) {
            out.f64(w.scaledWeight(j));
            if (e.clock_ == Clock::Time) out.f64(w.time(j));
            w.itemsOf(j, items);
            out.u32(static_cast<std::uint32_t>(items.size()));
            for (int item : items) out.i32(item);
        }
    }

    template <class Reader>
    static std::unique_ptr<ExactEngine> read(Reader& in) {
        EngineParams p;
        p.minsup = in.f64();
        p.insSup = in.f64();
        p.pruningSup = in.f64();
        p.decay = in.f64();
        p.upperSup = in.f64();
        p.nodeBudget = static_cast<std::size_t>(in.u64());
        p.maxLength = static_cast<std::size_t>(in.u64());
        p.tolerance = in.f64();
        p.byteBudget = static_cast<std::size_t>(in.u64());
        p.maxItemsets = static_cast<std::size_t>(in.u64());
        if (p.maxLength == 0 || p.byteBudget == 0) corrupt("a limit of 0");
        std::unique_ptr<ExactEngine> engine;
        try {
            engine = std::make_unique<ExactEngine>(p);
        } catch (const std::invalid_argument& e) {
            corrupt(e.what());
        }
        ExactEngine& e = *engine;
        const std::uint8_t clock = in.u8();
        if (clock > static_cast<std::uint8_t>(Clock::Time)) corrupt("an unknown clock");
        e.clock_ = static_cast<Clock>(clock);
        e.tid_ = in.i64();
        if (e.tid_ < 0 || e.tid_ > INT_MAX) corrupt("a transaction count out of range");
        if ((e.tid_ == 0) != (e.clock_ == Clock::Unset)) corrupt("a clock that does not match the transactions");
        e.total_ = in.finite("the total");
        e.lastTime_ = in.finite("the last time");
        const double dropped = in.finite("the dropped weight");
        const double forced = in.finite("the forced weight");
        const std::uint64_t forcedDrops = in.u64();
        if (e.total_ < 0 || dropped < 0 || forced < 0 || forced > dropped) {
            corrupt("a total or a dropped weight out of range");
        }
        const std::uint64_t n = in.u64(), m = in.u64();
        if (n > static_cast<std::uint64_t>(e.tid_)) corrupt("more transactions retained than fed");
        const bool timed = e.clock_ == Clock::Time;
        if (n > in.left() / (timed ? 20 : 12) || m > in.left() / 4) {
            throw FormatError("the saved miner is cut short");
        }
        e.window_.keepTimes(timed);
        std::vector<int> items, sorted;
        std::uint64_t occurrences = 0;
        double lastWeight = 0.0, lastTime = -HUGE_VAL;
        for (std::uint64_t j = 0; j < n; ++j) {
            const double scaled = in.finite("a transaction's weight");
            if (scaled < lastWeight || scaled > kLargestScale) corrupt("transaction weights out of order");
            lastWeight = scaled;
            const double time = timed ? in.finite("a time") : 0.0;
            if (time < lastTime) corrupt("times that go back");
            lastTime = time;
            const std::uint32_t length = in.u32();
            if (length == 0 || length > p.maxLength) corrupt("a transaction of a length out of range");
            occurrences += length;
            if (occurrences > m || length > in.left() / 4) corrupt("more items than the file says");
            items.resize(length);
            for (int& item : items) item = in.i32();
            sorted = items;
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
                corrupt("an item twice in one transaction");
            }
            e.window_.restore(items.data(), items.size(), scaled, time);
            if (e.window_.liveBytes() > p.byteBudget) {
                throw NodeBudgetExceeded("the saved miner's transactions take more than its budget of " +
                                         std::to_string(p.byteBudget) + " bytes");
            }
        }
        if (occurrences != m) corrupt("fewer items than the file says");
        if (n > 0 && lastWeight < 1.0) corrupt("the newest transaction's weight is off its scale");
        if (n > 0 && timed && lastTime != e.lastTime_) corrupt("the last time does not match the times");
        if (e.tid_ > 0 && n == 0) corrupt("no transaction retained");
        e.window_.setDropped(dropped, forced, forcedDrops);
        return engine;
    }

private:
    // The newest transaction's scaled weight lies in [1, e^40] (the window
    // brings it back to 1 past e^40).
    static constexpr double kLargestScale = 2.36e17;
    [[noreturn]] static void corrupt(const std::string& why) {
        throw FormatError("the saved miner is corrupt: " + why);
    }
};

#endif
