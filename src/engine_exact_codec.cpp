// The exact engine's saved body: its parameters, clock and totals, and the
// retained transactions whole, so that a restored engine goes on exactly as
// the saved one would have (see engine_persist.cpp for the frame around it).
//
//   the parameters block (engine_codec.h), then
//   f64       tolerance;  u64 byteBudget;  u64 maxItemsets
//   u8        clock (0 unset, 1 transactions, 2 time)
//   i64 tid;  f64 total;  f64 lastTime
//   f64 dropped;  f64 forced;  u64 forcedDrops
//   u64 n     retained transactions;  u64 m  their items in all
//   n times:  f64 scaled weight;  f64 time (clock 2 only);  u32 length k;
//             i32 x k  items, in the order they were fed
//
// A reader refuses (FormatError, saying why) parameters out of range, a
// clock it does not know, totals that are not finite or negative, a forced
// weight above the dropped one, more transactions retained than fed (or
// none of a fed engine), weights that are not finite, not ascending or off
// the scale the window keeps, times that go back or end elsewhere than the
// last time, an empty or too long transaction, an item twice in one, and
// counts that the bytes left cannot hold; and (NodeBudgetExceeded) a window
// larger than its byte budget.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine_codec.h"
#include "engine_exact.h"

namespace {

constexpr std::size_t kExactParamBytes = 8 + 8 + 8;
constexpr std::size_t kStateBytes = 1 + 8 + 8 + 8 + 8 + 8 + 8 + 8 + 8;
// The newest transaction's scaled weight lies in [1, e^40] (the window
// brings it back to 1 past e^40).
constexpr double kLargestScale = 2.36e17;

}  // namespace

std::size_t ExactEngine::bodySize() const {
    const std::size_t perTransaction = 8 + (clock_ == Clock::Time ? 8 : 0) + 4;
    return kParamBytes + kExactParamBytes + kStateBytes + perTransaction * window_.size() +
           4 * window_.occurrences();
}

void ExactEngine::writeBody(EngineWriter& out) const {
    writeParams(out, params_);
    out.f64(params_.tolerance);
    out.u64(params_.byteBudget);
    out.u64(params_.maxItemsets);
    out.u8(static_cast<std::uint8_t>(clock_));
    out.i64(tid_);
    out.f64(total_);
    out.f64(lastTime_);
    out.f64(window_.dropped());
    out.f64(window_.forced());
    out.u64(window_.forcedDrops());
    out.u64(window_.size());
    out.u64(window_.occurrences());
    std::vector<int> items;
    for (std::size_t j = 0; j < window_.size(); ++j) {
        out.f64(window_.scaledWeight(j));
        if (clock_ == Clock::Time) out.f64(window_.time(j));
        window_.itemsOf(j, items);
        out.u32(static_cast<std::uint32_t>(items.size()));
        for (int item : items) out.i32(item);
    }
}

std::unique_ptr<Engine> ExactEngine::load(EngineReader& in) {
    EngineParams p = readParams(in);
    p.tolerance = in.f64();
    p.byteBudget = static_cast<std::size_t>(in.u64());
    p.maxItemsets = static_cast<std::size_t>(in.u64());
    if (p.byteBudget == 0) corrupt("a limit of 0");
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
    if (e.tid_ > 0 && e.clock_ == Clock::Unset) corrupt("transactions without a clock");
    e.total_ = in.finite("the total");
    e.lastTime_ = in.finite("the last time");
    const double dropped = in.finite("the dropped weight");
    const double forced = in.finite("the forced weight");
    const std::uint64_t forcedDrops = in.u64();
    if (e.total_ < 0 || dropped < 0 || forced < 0 || forced > dropped || aboveTotal(dropped, e.total_)) {
        corrupt("a total or a dropped weight out of range");
    }
    const std::uint64_t n = in.u64(), m = in.u64();
    if (n > static_cast<std::uint64_t>(e.tid_)) corrupt("more transactions retained than fed");
    if (e.tid_ > 0 && n == 0) corrupt("no transaction retained");
    checkTotal(e.total_, e.tid_);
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
        if (occurrences > m || length > in.left() / 4) corrupt("more items than the body says");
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
    if (occurrences != m) corrupt("fewer items than the body says");
    if (n > 0 && lastWeight < 1.0) corrupt("the newest transaction's weight is off its scale");
    if (n > 0 && timed && lastTime != e.lastTime_) corrupt("the last time does not match the times");
    e.window_.setDropped(dropped, forced, forcedDrops);
    return engine;
}
