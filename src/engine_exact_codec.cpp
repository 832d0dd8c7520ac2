// The exact engine's saved body: its parameters, clock and totals, and the
// retained transactions whole, so that a restored engine goes on exactly as
// the saved one would have (see engine_persist.cpp for the frame around it).
//
//   the parameters block (engine_codec.h), then
//   f64       tolerance;  u64 byteBudget;  u64 maxItemsets
//   u8        clock (0 unset, 1 transactions, 2 time), plus 128 with a
//             sliding window, then f64 its parameter (n, or -span)
//   i64 tid;  f64 total;  f64 lastTime
//   f64 dropped;  f64 forced;  u64 forcedDrops
//   u64 n     retained transactions;  u64 m  their items in all
//   n times:  f64 scaled weight;  f64 time (clock 2 only);  u32 length k;
//             i32 x k  items, in the order they were fed
//   with a sliding window, its part (window_codec.h: what left it, the
//   marks of what it dropped)
//
// A miner without a sliding window saves the bytes that earlier versions
// wrote and read, and theirs are read as such.
//
// A reader refuses (FormatError, saying why) parameters out of range, a
// clock it does not know, totals that are not finite or negative, a forced
// weight above the dropped one, more transactions retained than fed (or
// none of a fed engine), weights that are not finite, not ascending or off
// the scale the window keeps, times that go back or end elsewhere than the
// last time, an empty or too long transaction, an item twice in one, and
// counts that the bytes left cannot hold; and (NodeBudgetExceeded) a window
// larger than its byte budget.
#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "engine_exact.h"
#include "window_codec.h"

namespace {

constexpr std::size_t kExactParamBytes = 8 + 8 + 8;
constexpr std::size_t kStateBytes = 1 + 8 + 8 + 8;
constexpr std::uint8_t kSlidingFlag = 128;

}  // namespace

std::size_t ExactEngine::bodySize() const {
    return kParamBytes + kExactParamBytes + kStateBytes + windowSavedSize(window_) +
           (window_.slides() ? 8 + slidingSavedSize(window_) : 0);
}

void ExactEngine::writeBody(EngineWriter& out) const {
    writeParams(out, params_);
    out.f64(params_.tolerance);
    out.u64(params_.byteBudget);
    out.u64(params_.maxItemsets);
    out.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(clock_) | (window_.slides() ? kSlidingFlag : 0)));
    if (window_.slides()) out.f64(params_.window);
    out.i64(tid_);
    out.f64(total_);
    out.f64(lastTime_);
    writeWindow(out, window_);
    if (window_.slides()) writeSliding(out, window_);
}

std::unique_ptr<Engine> ExactEngine::load(EngineReader& in) {
    EngineParams p = readParams(in);
    p.tolerance = in.f64();
    p.byteBudget = static_cast<std::size_t>(in.u64());
    p.maxItemsets = static_cast<std::size_t>(in.u64());
    if (p.byteBudget == 0) corrupt("a limit of 0");
    const std::uint8_t flags = in.u8();
    const bool sliding = (flags & kSlidingFlag) != 0;
    const std::uint8_t clock = flags & static_cast<std::uint8_t>(~kSlidingFlag);
    if (sliding) {
        p.window = in.f64();
        if (std::isinf(p.window)) corrupt("a sliding window of no size");
    }
    std::unique_ptr<ExactEngine> engine = engineFromSaved<ExactEngine>(p);
    ExactEngine& e = *engine;
    if (clock > static_cast<std::uint8_t>(Clock::Time)) corrupt("an unknown clock");
    e.clock_ = static_cast<Clock>(clock);
    e.tid_ = in.i64();
    if (e.tid_ < 0 || e.tid_ > INT_MAX) corrupt("a transaction count out of range");
    if (e.tid_ > 0 && e.clock_ == Clock::Unset) corrupt("transactions without a clock");
    e.total_ = in.finite("the total");
    e.lastTime_ = in.finite("the last time");
    if (e.total_ < 0) corrupt("a total or a dropped weight out of range");
    const bool timed = e.clock_ == Clock::Time;
    e.window_.keepTimes(timed);
    const double lastTime = readWindow(in, e.window_, {e.tid_, e.total_, e.params_.maxLength, true, e.logDecay_});
    checkTotal(e.total_, e.tid_);
    if (sliding) {
        if (e.window_.windowSpan() > 0 && e.tid_ > 0 && !timed) corrupt("a window of a duration without times");
        readSliding(in, e.window_, e.window_.dropped(), e.window_.forced());
        // Its total is the weight of what the window holds.
        const double held = e.window_.windowWeight();
        if (std::fabs(held - e.total_) > 1e-9 * (1.0 + e.total_)) corrupt("a total other than its window holds");
    }
    if (!e.window_.empty() && timed && lastTime != e.lastTime_) {
        corrupt("the last time does not match the times");
    }
    return engine;
}
