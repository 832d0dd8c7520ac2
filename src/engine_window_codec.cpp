// Writing and reading a window's retained transactions (window_codec.h).
#include "window_codec.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

// The newest transaction's scaled weight lies in [1, e^40] (the window
// brings it back to 1 past e^40).
constexpr double kLargestScale = 2.36e17;

// Each retained weight, relative to the newest, is what the decay makes of
// its age (the time elapsed, or the transactions since), within the
// rounding of the products that made it; and the retained weights with
// the dropped one make the engine's total.
void checkWeights(const TransactionWindow& window, const WindowContext& context, double lastTime,
                  double dropped) {
    const std::size_t n = window.size();
    double retained = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double weight = window.weight(j);
        // Without times the age is the number of transactions that came after, so three retained
        // ones have ages 2, 1 and 0.
        const double age = window.keepsTimes() ? lastTime - window.time(j) : static_cast<double>(n - 1 - j);
        // With a decay of 0.5 per transaction, logDecay is about -0.693 and an age of 2 gives
        // 0.25.
        const double expected = context.logDecay == 0.0 ? 1.0 : std::exp(context.logDecay * age);
        // Written as a negated "within tolerance" so that a NaN fails too. The tiny absolute term
        // covers weights that have decayed almost to zero, where a relative tolerance alone leaves
        // no room.
        if (!(std::fabs(weight - expected) <= 1e-6 * std::max(weight, expected) + 1e-280)) {
            corrupt("a transaction's weight (" + shortNumber(weight) + ") unlike its age, which makes it " +
                    shortNumber(expected));
        }
        retained += weight;
    }
    // With a decay of 0.5, three transactions weigh 0.25 + 0.5 + 1 = 1.75. If the oldest was
    // dropped, its 0.25 must appear in `dropped` for the sum to agree.
    const double sum = retained + dropped;
    if (!(std::fabs(sum - context.total) <= 1e-6 * context.total + 1e-9)) {
        corrupt("retained and dropped weights of " + shortNumber(sum) + " against a total of " +
                shortNumber(context.total));
    }
}

}  // namespace

// Must match writeWindow byte for byte: five leading fields of 8 bytes, then a weight, an optional
// time and a length for each transaction, and 4 bytes for each item. Two transactions without
// times holding 3 items in all take 40 + 24 + 12 = 76 bytes.
std::size_t windowSavedSize(const TransactionWindow& window) {
    const std::size_t perTransaction = 8 + (window.keepsTimes() ? 8 : 0) + 4;
    return 8 + 8 + 8 + 8 + 8 + perTransaction * window.size() + 4 * window.occurrences();
}

// The order of these fields is the format, and readWindow takes them back in the same order.
// Whether times are present is not written here, so the reader's window must already be set to the
// same choice.
void writeWindow(EngineWriter& out, const TransactionWindow& window) {
    out.f64(window.dropped());
    out.f64(window.forced());
    out.u64(window.forcedDrops());
    out.u64(window.size());
    out.u64(window.occurrences());
    std::vector<int> items;
    for (std::size_t j = 0; j < window.size(); ++j) {
        out.f64(window.scaledWeight(j));
        if (window.keepsTimes()) out.f64(window.time(j));
        window.itemsOf(j, items);
        // Work is counted by length, with the same formula as in readWindow: a transaction of 20
        // items counts as 3.
        CodecStop::count(1 + items.size() / 8);
        out.u32(static_cast<std::uint32_t>(items.size()));
        for (int item : items) out.i32(item);
    }
}

// Fills a window that the caller has already set up with its budget and its choice of times. Each
// number is checked before it is used as a size or a bound. It returns the newest transaction's
// time, or 0 when there are no times or no transactions.
double readWindow(EngineReader& in, TransactionWindow& window, const WindowContext& context) {
    const double dropped = in.finite("the dropped weight");
    const double forced = in.finite("the forced weight");
    const std::uint64_t forcedDrops = in.u64();
    // The forced weight is a part of the dropped weight, so it can't be the larger of the two.
    if (dropped < 0 || forced < 0 || forced > dropped || aboveTotal(dropped, context.total)) {
        corrupt("a total or a dropped weight out of range");
    }
    const std::uint64_t n = in.u64(), m = in.u64();
    if (n > static_cast<std::uint64_t>(context.transactions)) corrupt("more transactions retained than fed");
    // The test above keeps this subtraction from wrapping. With 10 transactions fed and 7
    // retained, at most 3 can have been forced out.
    if (forcedDrops > static_cast<std::uint64_t>(context.transactions) - n) {
        corrupt("more transactions dropped by the byte budget (" + std::to_string(forcedDrops) +
                ") than were fed and not retained");
    }
    if (context.retainsAll && context.transactions > 0 && n == 0) corrupt("no transaction retained");
    const bool timed = window.keepsTimes();
    // A transaction takes at least 12 bytes, or 20 with a time, and an item takes 4, so the bytes
    // left limit both counts. Dividing avoids the overflow that multiplying a corrupt count could
    // cause.
    if (n > in.left() / (timed ? 20 : 12) || m > in.left() / 4) {
        throw FormatError("the saved miner is cut short");
    }
    std::vector<int> items;
    std::uint64_t occurrences = 0;
    TransactionWindow::Builder build(window);
    double lastWeight = 0.0, lastTime = -HUGE_VAL;
    for (std::uint64_t j = 0; j < n; ++j) {
        const double scaled = in.finite("a transaction's weight");
        // Older transactions weigh no more than newer ones, so weights may stay equal or rise.
        // Starting from 0, this also refuses a negative first weight.
        if (scaled < lastWeight || scaled > kLargestScale) corrupt("transaction weights out of order");
        lastWeight = scaled;
        const double time = timed ? in.finite("a time") : 0.0;
        if (time < lastTime) corrupt("times that go back");
        lastTime = time;
        const std::uint32_t length = in.u32();
        if (length == 0 || length > context.maxLength) corrupt("a transaction of a length out of range");
        occurrences += length;
        // Tested before the resize, so a corrupt length can't cause a large allocation.
        if (occurrences > m || length > in.left() / 4) corrupt("more items than the body says");
        CodecStop::count(1 + length / 8);
        items.resize(length);
        in.i32s(items.data(), length);
        int lowest = items[0], highest = items[0];
        for (const int item : items) {
            lowest = std::min(lowest, item);
            highest = std::max(highest, item);
        }
        if (lowest == INT_MIN) corrupt("an item of " + std::to_string(INT_MIN) + ", which R cannot hold");
        in.items.note(lowest);
        in.items.note(highest);
        if (!build.restore(items.data(), items.size(), scaled, time)) corrupt("an item twice in one transaction");
        // Only a window of one transaction may exceed its budget (the
        // newest is never dropped).
        if (window.size() > 1 && window.liveBytes() > window.byteBudget()) {
            throw NodeBudgetExceeded("the saved miner's transactions take more than its budget of " +
                                     std::to_string(window.byteBudget()) + " bytes");
        }
    }
    // The loop has already refused a sum above m, so only a shortfall is left to find.
    if (occurrences != m) corrupt("fewer items than the body says");
    if (n > 0 && lastWeight < 1.0) corrupt("the newest transaction's weight is off its scale");
    // Runs after the loop because each age is measured from the newest transaction, which is known
    // only once all are read.
    checkWeights(window, context, lastTime, dropped);
    window.setDropped(dropped, forced, forcedDrops);
    return n > 0 && timed ? lastTime : 0.0;
}

// Three fields of 8 bytes, then 8 for each mark, or 16 with times: five marks with times take 24 +
// 80 = 104 bytes. It must agree with writeSliding.
std::size_t slidingSavedSize(const TransactionWindow& window) {
    return 8 + 8 + 8 + (8 + (window.keepsTimes() ? 8 : 0)) * window.marks();
}

void writeSliding(EngineWriter& out, const TransactionWindow& window) {
    out.f64(window.expired());
    out.u64(window.expiredCount());
    out.u64(window.marks());
    for (std::size_t g = 0; g < window.marks(); ++g) {
        // The sign carries meaning: readSliding counts a negative weight as forced and uses its
        // magnitude as the weight.
        out.f64(window.markWeight(g));
        if (window.keepsTimes()) out.f64(window.markTime(g));
    }
}

// Expects the window as readWindow left it, with the dropped and forced weights from the same
// body. The marks stand for dropped transactions older than the retained ones, and their sums must
// reproduce those two weights.
void readSliding(EngineReader& in, TransactionWindow& window, double droppedSaved, double forcedSaved) {
    const double expired = in.finite("the expired weight");
    const std::uint64_t expiredCount = in.u64();
    if (expired < 0) corrupt("an expired weight out of range");
    const std::uint64_t g = in.u64();
    const bool timed = window.keepsTimes();
    if (g > in.left() / (timed ? 16 : 8)) throw FormatError("the saved miner is cut short");
    // A window count of 0 sets no limit. The sum can't overflow, since g was just limited by the
    // bytes left.
    if (window.windowCount() > 0 && g + window.size() > window.windowCount()) {
        corrupt("more transactions in the window than it holds");
    }
    // The oldest retained transaction is the upper limit for the marks' weights and times. An
    // empty window has none, so the limits become the largest scale and infinity.
    const double oldestWeight = window.empty() ? kLargestScale : window.scaledWeight(0);
    const double oldestTime = window.empty() || !timed ? HUGE_VAL : window.time(0);
    double last = 0.0, lastTime = -HUGE_VAL, dropped = 0.0, forced = 0.0;
    std::vector<double> weights, times;
    for (std::uint64_t k = 0; k < g; ++k) {
        const double w = in.finite("a dropped transaction's weight");
        const double size = std::fabs(w);
        if (size < last || size > oldestWeight) corrupt("dropped transactions' weights out of order");
        last = size;
        const double t = timed ? in.finite("a time") : 0.0;
        if (t < lastTime || t > oldestTime) corrupt("times that go back");
        lastTime = t;
        weights.push_back(w);
        times.push_back(t);
        dropped += size;
        if (w < 0) forced += size;
    }
    if (timed && window.windowSpan() > 0) {
        const double first = g > 0 ? times.front() : window.empty() ? 0.0 : window.time(0);
        const double newest = window.empty() ? first : window.time(window.size() - 1);
        // The span is exclusive: with a span of 60 and the oldest entry at time 100, the newest
        // must come before 160.
        if (!(newest - first < window.windowSpan())) corrupt("a window longer than its span");
    }
    // The saved dropped weights are those of the marks, within rounding.
    const double scale = window.empty() ? 1.0 : window.scaledWeight(window.size() - 1);
    // The marks hold scaled weights while the saved ones are relative to the newest, hence the
    // division by `scale`. Marks of 2 and -4 with a newest scale of 8 give 0.75 dropped and 0.5
    // forced.
    const double slack = 1e-9 * (1.0 + droppedSaved);
    if (std::fabs(dropped / scale - droppedSaved) > slack || std::fabs(forced / scale - forcedSaved) > slack) {
        corrupt("dropped weights that its window does not hold");
    }
    // The marks go first: rebuilt below them.
    TransactionWindow rebuilt(window.tolerance(), window.byteBudget());
    // The new window takes over the settings of the old one before any mark or transaction is
    // restored into it.
    rebuilt.keepTimes(timed);
    rebuilt.slideOver(window.windowCount(), window.windowSpan());
    for (std::uint64_t k = 0; k < g; ++k) rebuilt.restoreMark(weights[k], times[k]);
    std::vector<int> items;
    TransactionWindow::Builder build(rebuilt);
    for (std::size_t j = 0; j < window.size(); ++j) {
        window.itemsOf(j, items);
        build.restore(items.data(), items.size(), window.scaledWeight(j), timed ? window.time(j) : 0.0);
    }
    if (rebuilt.liveBytes() > rebuilt.byteBudget()) {
        throw NodeBudgetExceeded("the saved miner's transactions take more than its budget of " +
                                 std::to_string(rebuilt.byteBudget()) + " bytes");
    }
    rebuilt.setDropped(droppedSaved, forcedSaved, window.forcedDrops());
    rebuilt.setExpired(expired, expiredCount);
    // The caller's window is replaced only here, so a check that throws above leaves it as it was.
    window = std::move(rebuilt);
}
