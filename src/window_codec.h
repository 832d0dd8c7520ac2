// The retained transactions of a window as a part of a saved body, shared by
// the engines that keep one:
//
//   f64 dropped;  f64 forced;  u64 forcedDrops
//   u64 n     retained transactions;  u64 m  their items in all
//   n times:  f64 scaled weight;  f64 time (timed windows only);  u32 length k;
//             i32 x k  items, in the order they were fed
//
// The reader refuses (FormatError, saying why) dropped weights that are not
// finite, negative, above the engine's total or forced above dropped; more
// transactions retained than the engine was fed, or more dropped by the
// budget than were fed and not retained; weights that are not finite, not
// ascending, off the scale the window keeps, or unlike what the decay makes
// of their ages (their times, or their number); retained and dropped
// weights that do not add up to the engine's total; times that go back; an
// empty or too long transaction, an item twice in one, an item that is no
// R integer (INT_MIN is R's NA); counts that the bytes left cannot hold; and
// (NodeBudgetExceeded) a window of more than one transaction larger than its
// byte budget.  The items read are noted in the reader's ItemRange.
#ifndef VARDECK_WINDOW_CODEC_H
#define VARDECK_WINDOW_CODEC_H

#include <cstddef>
#include <cstdint>

#include "engine_codec.h"
#include "transaction_window.h"

std::size_t windowSavedSize(const TransactionWindow& window);
void writeWindow(EngineWriter& out, const TransactionWindow& window);

// What the engine around a window read back must agree with.
struct WindowContext {
    std::int64_t transactions;  // fed to the engine
    double total;               // the engine's decayed total
    std::size_t maxLength;      // its longest transaction
    bool retainsAll;            // a fed engine keeps at least its newest transaction
    double logDecay;            // log(decay): the weights' ratios follow from it
};

// Reads a window into `window` (empty, with its tolerance, budget and
// keepTimes() set); returns the time of its newest transaction (0 when it
// holds none or keeps no times).
double readWindow(EngineReader& in, TransactionWindow& window, const WindowContext& context);

// A sliding window's own part (the exact engine's, after its window):
//
//   f64 expired;  u64 expired transactions
//   u64 g     marks of dropped transactions still in the window, oldest first;
//   g times:  f64 scaled weight (negative: the byte budget dropped it);
//             f64 time (timed windows only)
//
// The reader, given a window read back with readWindow (its marks come
// before its transactions), refuses (FormatError) an expired weight not finite or negative, weights not
// finite, not ascending in size or above the oldest retained one's, times
// that go back or past the oldest retained one's, a window that holds more
// than its n transactions or a span of time at least its span, and dropped
// weights that are not those of the marks.
std::size_t slidingSavedSize(const TransactionWindow& window);
void writeSliding(EngineWriter& out, const TransactionWindow& window);
// `window` holds what readWindow read; `droppedSaved`, `forcedSaved` its
// dropped weights.
void readSliding(EngineReader& in, TransactionWindow& window, double droppedSaved, double forcedSaved);

#endif
