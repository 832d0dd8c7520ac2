// What the engines share: their parameters, the node budget, the checks a
// batch passes before anything of it is fed, and the registry of engine
// types.
#include "engine.h"
#include "transaction_window.h"
#include "trie.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

// Takes an eighth of the usable memory and divides it by the cost of one node, rounding down. With
// 8 GiB usable and 100 bytes a node, 1073741824 / 100 gives 10737418 nodes. A node cost of 0 would
// divide by zero.
std::size_t defaultNodeBudget(std::size_t bytesPerNode) { return usableMemoryBytes() / 8 / bytesPerNode; }

// The share is a divisor, not a fraction: 4 gives a quarter of the usable memory. It must not be
// 0.
std::size_t defaultWindowBudget(std::size_t share) { return usableMemoryBytes() / share; }

void fillWindowStats(const TransactionWindow& window, EngineStats& s) {
    const auto count = [](std::size_t x) { return static_cast<double>(x); };
    s.extras.insert(s.extras.end(), {{"retained", count(window.size())},
                                     {"retained_items", count(window.occurrences())},
                                     {"retained_bytes", count(window.liveBytes())},
                                     {"window_bytes", count(window.bytes())},
                                     {"dropped", window.dropped()},
                                     {"forced", window.forced()},
                                     {"forced_drops", static_cast<double>(window.forcedDrops())},
                                     {"byte_budget", count(window.byteBudget())},
                                     {"tolerance", window.tolerance()}});
}

namespace {

// splitmix64's finaliser: every input bit moves about half the output bits.
std::uint64_t mix(std::uint64_t x) {
    // The addition comes first because the shifts and products below map 0 to 0; without it a zero
    // input would come out as zero.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

// Folds the first `fed` transactions into the running fingerprint, in order, so the same
// transactions in another order give another value. Because the state carries over between calls,
// cutting a stream into different batches does not change the result, save where a batch ends on a
// hash of 0.
void Engine::noteFed(const TransactionBatch& batch, std::size_t fed) {
    std::uint64_t h = fingerprint_;
    bool any = false;
    for (std::size_t i = 0; i < fed && i < batch.count; ++i) {
        const std::int64_t from = batch.offsets[i], to = batch.offsets[i + 1];
        if (to <= from) continue;  // empty transactions are not fed
        any = true;
        // The length goes in before the items so that boundaries count: {1, 2}, {3} and {1}, {2,
        // 3} hold the same items in the same order but hash differently.
        h = mix(h ^ static_cast<std::uint64_t>(to - from));
        for (std::int64_t k = from; k < to; ++k) h = mix(h ^ static_cast<std::uint32_t>(batch.items[k]));
        if (batch.times) {
            std::uint64_t bits;
            // The time is hashed by its bit pattern, so two times that differ only in their last
            // bit still count as different.
            std::memcpy(&bits, &batch.times[i], sizeof bits);
            h = mix(h ^ bits);
        }
    }
    // A hash of 0 is stored as 1, so the fingerprint is nonzero after any non-empty transaction. A
    // feed of empty transactions alone leaves it as it was.
    if (any) fingerprint_ = h == 0 ? 1 : h;
}

// Looks at the whole batch before the caller feeds any of it, so one bad transaction at the end
// refuses them all. It needs count + 1 offsets, and it writes to `result` only when it returns
// false.
bool checkBatch(const TransactionBatch& batch, std::size_t maxLength, FeedResult& result) {
    // An empty batch passes before its offsets are read.
    if (batch.count == 0) return true;
    if (batch.offsets[0] != 0) {
        result.stop = FeedResult::Stop::Refused;
        result.reason = "the offsets of a batch must start at 0";
        return false;
    }
    for (std::size_t i = 0; i < batch.count; ++i) {
        const std::int64_t length = batch.offsets[i + 1] - batch.offsets[i];
        if (length < 0) {
            result.stop = FeedResult::Stop::Refused;
            result.reason = "the offsets of a batch must not go backwards";
            return false;
        }
        // The length is known not to be negative here, so the cast keeps its value. A length equal
        // to maxLength passes.
        if (static_cast<std::uint64_t>(length) > maxLength) {
            result.stop = FeedResult::Stop::Refused;
            result.reason = "transaction " + std::to_string(i + 1) + " of this feed holds " +
                            std::to_string(length) + " items, more than the longest the miner " +
                            "accepts (max_length = " + std::to_string(maxLength) +
                            "); raise `max_length` in stream_miner() to mine it";
            return false;
        }
    }
    return true;
}

double Engine::unreportedBound() const { return std::nan(""); }

void Engine::merge(const Engine& other, const std::vector<int>&) {
    checkMergeable(*this, other);
    throw std::logic_error(std::string("the ") + typeOf(*this).label + " engine says it merges but does not");
}

namespace {

// Filled by the registrations of the engines' files, before main.
std::vector<const EngineType*>& registry() {
    // A local static is built on the first call, so registrations in other files can run in any
    // order during start-up. A vector at namespace scope might not be constructed yet when the
    // first of them runs.
    static std::vector<const EngineType*> types;
    return types;
}

}  // namespace

// Only the address is kept, so the type must live as long as the registry is used, as a static
// object does.
EngineRegistration::EngineRegistration(const EngineType& type) { registry().push_back(&type); }

const EngineType* findEngineType(const std::string& name) {
    for (const EngineType* t : registry()) {
        if (name == t->name) return t;
    }
    return nullptr;
}

const EngineType* findEngineType(EngineKind kind) {
    for (const EngineType* t : registry()) {
        if (t->kind == kind) return t;
    }
    return nullptr;
}

// The order is that of the registrations, which C++ does not fix between files, so callers should
// not depend on it.
std::vector<const EngineType*> engineTypes() { return registry(); }

std::unique_ptr<Engine> makeEngine(const std::string& name, const EngineParams& params) {
    const EngineType* type = findEngineType(name);
    if (!type) throw std::invalid_argument("unknown engine");
    return type->make(params);
}

std::int64_t checkMergedSides(const std::vector<MergedSide>& sides, double decay) {
    std::int64_t transactions = 0;
    for (const MergedSide& side : sides) {
        if (side.clock != sides.front().clock) {
            throw std::invalid_argument("one miner decays by time and the other per transaction");
        }
        transactions += side.transactions;
    }
    // Without times, decay must be exactly 1. Sides that carry times may have any decay, and an
    // empty list passes with a sum of 0.
    if (!sides.empty() && sides.front().clock != Clock::Time && decay != 1.0) {
        throw std::invalid_argument(
            "miners whose decay counts transactions merge only without decay (decay = 1): the "
            "parts of a stream have no common transaction count; feed them with times to merge "
            "decayed miners");
    }
    // The sum is kept in 64 bits, so two sides of 2000000000 transactions add up to 4000000000 and
    // are refused here instead of wrapping.
    if (transactions > INT_MAX) {
        throw std::invalid_argument("the merged miner would hold more than 2147483647 transactions");
    }
    return transactions;
}

bool checkClock(const TransactionBatch& batch, bool fed, Clock clock, double lastTime, FeedResult& result) {
    const Clock wanted = batch.times ? Clock::Time : Clock::Transactions;
    if (fed && clock != wanted) {
        result.stop = FeedResult::Stop::Refused;
        result.reason = clock == Clock::Time
                            ? "this miner decays by time: give the times of its transactions"
                            : "this miner decays per transaction: it was fed without times, "
                              "so it cannot take times now";
        return false;
    }
    if (!batch.times) return true;
    // A miner not fed yet has no earlier time, so any finite first time is accepted.
    double last = fed ? lastTime : -HUGE_VAL;
    for (std::size_t i = 0; i < batch.count; ++i) {
        const double t = batch.times[i];
        // Equal times pass. After a last time of 10, the times 10, 12, 11 are refused at
        // transaction 3. The finite test is needed for NaN, which compares false with everything:
        // it would pass the order test, become `last`, and let every later time through.
        if (!std::isfinite(t) || t < last) {
            result.stop = FeedResult::Stop::Refused;
            result.reason = "transaction " + std::to_string(i + 1) + " of this feed " +
                            (std::isfinite(t) ? "goes back in time: its time is before the "
                                                "time of the transaction before it"
                                              : "has no finite time");
            return false;
        }
        last = t;
    }
    return true;
}
