// Saving and restoring the exact engine: a restored engine goes on bit for
// bit as the saved one, and crafted bodies (with intact checksums) are
// refused with what is wrong, never half read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "engine.h"
#include "engine_exact.h"
#include "engine_fixtures.h"

namespace {

// Overwrites eight bytes in place, lowest byte first: a v of 10 becomes 0x0A followed by seven
// zeros. Nothing checks the range, so at + 8 must not pass the end of bytes.
void putU64(std::vector<unsigned char>& bytes, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
}
// Goes through the bit pattern, so that any double, NaN included, lands in the body exactly as
// given.
void putF64(std::vector<unsigned char>& bytes, std::size_t at, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU64(bytes, at, bits);
}

// Why loading fails: "" when it does not.
std::string loadError(const std::vector<unsigned char>& bytes) {
    try {
        // The loaded engine is discarded at once; only whether loading throws matters here.
        loadEngine(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

EngineParams exactAt(double minsup, double decay, double tolerance) {
    EngineParams p = paramsAt(minsup, decay);
    p.tolerance = tolerance;
    return p;
}

// One generator runs through the whole stream, so each transaction depends on those drawn before
// it; the same seed and n give the same stream again.
Stream drifting(unsigned seed, int n) {
    std::mt19937 rng(seed);
    Stream stream;
    for (int t = 0; t < n; ++t) stream.push_back(driftingTransaction(rng, t));
    return stream;
}

// Offsets in a saved exact engine: the header (24 bytes), the parameters
// block (56), then tolerance, byteBudget, maxItemsets, clock, tid, total,
// lastTime, dropped, forced, forcedDrops, n, m; then the transactions.
constexpr std::size_t kTolerance = 24 + 56, kByteBudget = kTolerance + 8, kClock = kByteBudget + 16,
                      kTid = kClock + 1, kDropped = kTid + 24, kForced = kDropped + 8,
                      kRetained = kForced + 16, kItems = kRetained + 8, kFirst = kItems + 8;

}  // namespace

TEST(SavedExactEngine, ARestoredEngineGoesOnBitForBit) {
    const Stream stream = drifting(3, 1200);
    const Stream first(stream.begin(), stream.begin() + 700), rest(stream.begin() + 700, stream.end());
    std::vector<double> times;
    // The integer division gives three transactions in a row the same time, then a step of 2. The
    // split at 700 falls inside such a group: transactions 699, 700 and 701 all have time 466, so
    // the restored engine's first transaction ties with the last one fed before saving.
    for (std::size_t t = 0; t < stream.size(); ++t) times.push_back(2.0 * static_cast<double>(t / 3));
    const std::vector<double> firstTimes(times.begin(), times.begin() + 700),
        restTimes(times.begin() + 700, times.end());
    for (const bool timed : {false, true}) {
        // A tolerance that drops most of the stream, so that the dropped
        // weight is saved too.
        ExactEngine original(exactAt(0.1, 0.99, 1e-2));
        timed ? feedTimed(original, first, firstTimes) : feedAll(original, first);
        // Without dropped weight the round trip would say nothing about how that field is
        // restored.
        ASSERT_GT(original.stats().extra("dropped"), 0.0);
        HostSection host;
        host.labels = {"h", "s"};
        host.settings = {HostSetting::ofNumber("skipped", 2)};
        const std::vector<unsigned char> saved = saveEngine(original, host);
        EXPECT_EQ(saved.size(), original.savedSize(host));
        LoadedEngine loaded = loadEngine(saved.data(), saved.size());
        ASSERT_EQ(loaded.kind, EngineKind::Exact);
        EXPECT_TRUE(loaded.host == host);
        // Saved again before either engine is fed further, so a difference here comes from loading
        // and not from later updates.
        EXPECT_EQ(saveEngine(*loaded.engine, host), saved);
        timed ? feedTimed(original, rest, restTimes) : feedAll(original, rest);
        timed ? feedTimed(*loaded.engine, rest, restTimes) : feedAll(*loaded.engine, rest);
        // Comparing the saved bytes covers all the state that is written, not just what a query
        // shows.
        EXPECT_EQ(saveEngine(*loaded.engine), saveEngine(original)) << "timed " << timed;
        const ItemsetTable a = original.frequent(0.1), b = loaded.engine->frequent(0.1);
        // Keeps the three comparisons below from passing on empty or tiny tables.
        EXPECT_GT(a.size(), 10u);
        EXPECT_EQ(a.items, b.items);
        EXPECT_EQ(a.counts, b.counts);
        EXPECT_EQ(a.errors, b.errors);
    }
}

TEST(SavedExactEngine, CraftedBodiesAreRefusedWithWhatIsWrong) {
    ExactEngine engine(exactAt(0.2, 0.99, 1e-3));
    // Three transactions with 2 + 3 + 1 = 6 items in all; the counts and offsets in the cases
    // below rest on these numbers.
    feedAll(engine, Stream{{1, 2}, {2, 3, 4}, {5}});
    const std::vector<unsigned char> saved = saveEngine(engine);
    // The first transaction: weight, length 2, items 1 and 2.
    const std::size_t firstLength = kFirst + 8, firstItems = firstLength + 4;
    // If the layout shifts, the test stops here instead of patching the wrong fields below.
    ASSERT_EQ(saved[firstLength], 2);
    ASSERT_EQ(saved[firstItems], 1);

    // Every cut, and every flipped byte without a new checksum.
    for (std::size_t cut = 0; cut < saved.size(); ++cut) {
        // The cuts run from the empty body to one byte short of the whole.
        const std::vector<unsigned char> part(saved.begin(), saved.begin() + static_cast<long>(cut));
        EXPECT_NE(loadError(part), "") << "cut at " << cut;
    }
    for (std::size_t at = 0; at < saved.size(); ++at) {
        std::vector<unsigned char> flipped = saved;
        // XOR with a nonzero mask changes the byte whatever its value, so no round tests an
        // unchanged body.
        flipped[at] ^= 0x04;
        EXPECT_NE(loadError(flipped), "") << "flipped byte " << at;
    }

    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below can't capture anything; they use only the
        // namespace constants.
        void (*change)(std::vector<unsigned char>&);
        const char* says;
    };
    // Each case breaks one rule and names a piece of the message expected for it. The counts sit
    // just beside the true ones: 2 fed against 3 retained, and 5 or 7 items against 6. All bits
    // set in the transaction count reads as -1 when signed.
    const Case cases[] = {
        {"a tolerance of 1", [](auto& b) { putF64(b, kTolerance, 1.0); }, "tolerance"},
        {"a byte budget of 0", [](auto& b) { putU64(b, kByteBudget, 0); }, "a limit of 0"},
        {"a byte budget below the window", [](auto& b) { putU64(b, kByteBudget, 10); }, "budget of 10 bytes"},
        {"an unknown clock", [](auto& b) { b[kClock] = 9; }, "unknown clock"},
        {"more transactions than fed", [](auto& b) { putU64(b, kTid, 2); }, "more transactions retained than fed"},
        {"a negative transaction count", [](auto& b) { putU64(b, kTid, ~std::uint64_t{0}); }, "out of range"},
        {"forced above dropped", [](auto& b) { putF64(b, kForced, 5.0); }, "dropped weight out of range"},
        {"a dropped weight that is not finite", [](auto& b) { putF64(b, kDropped, NAN); }, "not finite"},
        {"no transaction retained", [](auto& b) { putU64(b, kRetained, 0); }, "no transaction retained"},
        {"a weight out of order", [](auto& b) { putF64(b, kFirst, 1e10); }, "weights out of order"},
        // Transactions of 20, 24 and 16 bytes: weights at kFirst, + 20, + 44.
        {"the newest off its scale",
         [](auto& b) {
             // The three weights never fall from oldest to newest, so the order rule holds and the
             // refusal has to come from the newest weight.
             putF64(b, kFirst, 0.25);
             putF64(b, kFirst + 20, 0.5);
             putF64(b, kFirst + 44, 0.5);
         },
         "off its scale"},
        {"an empty transaction", [](auto& b) { b[kFirst + 8] = 0; }, "length out of range"},
        {"an item twice", [](auto& b) { b[kFirst + 12 + 4] = 1; }, "an item twice"},
        {"more items than the body says", [](auto& b) { putU64(b, kItems, 5); }, "items than the body says"},
        {"fewer items than the body says", [](auto& b) { putU64(b, kItems, 7); }, "fewer items"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so changes don't add up.
        std::vector<unsigned char> bad = saved;
        c.change(bad);
        // Without a new checksum the body would be refused for that, and the check meant by the
        // case would not be reached.
        reseal(bad);
        // A body that loads gives "", in which no expected text is found, so a wrongly accepted
        // body fails here too.
        EXPECT_NE(loadError(bad).find(c.says), std::string::npos) << c.what << ": " << loadError(bad);
    }
    // A byte budget below the window is the budget's refusal, not a damaged file.
    std::vector<unsigned char> small = saved;
    putU64(small, kByteBudget, 10);
    reseal(small);
    // loadError keeps only the message, so the exception's type needs a check of its own.
    EXPECT_THROW(loadEngine(small.data(), small.size()), NodeBudgetExceeded);
}
