// The stream engines behind the R API, and the one interface they share.
//
// Adding an engine takes two steps:
//   1. A class deriving from Engine, in its own file (engine_NAME.cpp, with a
//      header if other files need its inside): its rules (feed, frequent,
//      stats, params) and its saved body (bodySize, writeBody and a loader
//      that reads the body back through EngineReader).
//   2. Its registration in that file: an EngineType (name, kind, label,
//      capabilities, the schema of the parameters it takes, factory and
//      loader) and `const EngineRegistration registered{type};`, with its
//      kind's byte in EngineKind below (one that no saved file uses).
// The R layer learns everything else from the type (eng_info()), and the
// conformance suites (core/tests/test_engine_conformance.cpp,
// tests/testthat/test-engine-conformance.R) run over every registered type.
//
// Every engine keeps its own transaction ids and decayed total, takes
// transactions a batch at a time (items plus offsets, and times where it
// takes them), and reports itemsets with unrounded decayed counts and their
// errors.  The engines differ in their rules and in what they can do, which
// their types say (EngineType: capabilities and parameters); each is
// declared in its own header (engine_reference.h, engine_complete.h,
// engine_exact.h) for the callers that need its inside.
//
// Plain C++17, nothing of R: the host's hooks (interrupts, progress) come in
// as a callback.  Messages (refusals in FeedResult::reason, parameter
// checks) name parameters as the R API does (`max_nodes`, `max_length`):
// that is what a user reads.
#ifndef VARDECK_ENGINE_H
#define VARDECK_ENGINE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine_host.h"

struct EngineParams {
    double minsup = 0.01;        // reported when count / total >= minsup
    double insSup = 0.008;       // a new itemset enters when its estimate / total >= insSup
    double pruningSup = 0.007;   // removed when count / total < pruningSup
    double decay = 0.999;        // factor per transaction, in (0, 1]
    double upperSup = 0.008;     // reference engine: support ratio of its upper bound
    std::size_t nodeBudget = 0;  // most nodes this engine may hold; 0: defaultNodeBudget(...)
    std::size_t maxLength = 0;   // longest transaction accepted; 0: kDefaultMaxLength
    // The exact engine: transactions lighter than `tolerance` (relative to a
    // new one) are dropped; at most byteBudget bytes of them are kept (0: a
    // quarter of usable memory); a query reports at most maxItemsets.
    double tolerance = 1e-6;
    std::size_t byteBudget = 0;
    std::size_t maxItemsets = 1000000;
    // The exact engine's sliding window: Inf for none, a whole number n >= 1
    // for the last n transactions, a negative -s for those less than s of
    // time older than the newest (a time-stamped stream).
    double window = HUGE_VAL;
};

// The default byte budget of a window: usable memory / share.
std::size_t defaultWindowBudget(std::size_t share);
// The exact engine's window is all it keeps; the complete engine's sits
// beside its tree and needs far less (a few half-lives of transactions).
constexpr std::size_t kExactWindowShare = 4;
constexpr std::size_t kCompleteWindowShare = 16;

constexpr std::size_t kDefaultMaxLength = 5000;
// An eighth of the memory the process may use, at `bytesPerNode` a node:
// room for other work and for a few miners (or forked workers) side by side.
std::size_t defaultNodeBudget(std::size_t bytesPerNode);

// Transaction i of a batch holds items[offsets[i]] .. items[offsets[i + 1] - 1];
// offsets has count + 1 entries and starts at 0.
// With `times` (count entries, not decreasing), the decay counts the time
// elapsed between transactions instead of their number.
struct TransactionBatch {
    const int* items;
    const std::int64_t* offsets;
    std::size_t count;
    const double* times = nullptr;
};

// What an engine's decay counts; set by its first feed and fixed from then on.
enum class Clock : std::uint8_t { Unset = 0, Transactions = 1, Time = 2 };

// Called between transactions and, in long ones, inside them (with the number
// of transactions of the batch fed so far).  Returning true stops the feed:
// the transaction under way is then left out entirely.
using StopCheck = bool (*)(void* context, std::size_t fed);

struct FeedResult {
    enum class Stop { None, Interrupted, Refused };
    std::size_t fed = 0;        // transactions of the batch fed (empty ones included)
    Stop stop = Stop::None;
    std::string reason;         // why a transaction was refused
};

// Itemset i is items[offsets[i]] .. items[offsets[i + 1] - 1], ascending;
// its decayed count lies in [counts[i] - errors[i], counts[i]].
struct ItemsetTable {
    std::vector<int> items;
    std::vector<std::size_t> offsets{0};
    std::vector<double> counts;
    std::vector<double> errors;
    std::size_t size() const { return counts.size(); }
};

// What a read makes of a node: not reported and nothing below it looked at,
// not reported but its subtree looked at, or reported (and its subtree
// looked at).
enum class Take { Skip, Descend, Report };

// Checks a batch before anything of it is fed: offsets that go forward and
// no transaction longer than maxLength.  On failure fills `result` (a
// refusal, nothing fed) and returns false.
bool checkBatch(const TransactionBatch& batch, std::size_t maxLength, FeedResult& result);

// Checks a batch against the clock of an engine that has been `fed` (its
// last transaction at `lastTime`, for Clock::Time): a batch with times needs
// a miner whose decay counts time, and finite times that do not go back;
// without times, a miner whose decay counts transactions.  The first
// non-empty batch of an empty engine sets its clock (the engine does that).
// On failure fills `result` (a refusal, nothing fed) and returns false.
bool checkClock(const TransactionBatch& batch, bool fed, Clock clock, double lastTime, FeedResult& result);

// What a merge checks of the sides that were fed, given each one's clock and
// transactions: one clock for all, no decay per transaction (the parts of a
// stream share no transaction count), room for every transaction.  Returns
// the merged number of transactions; refuses with std::invalid_argument.
struct MergedSide {
    Clock clock;
    std::int64_t transactions;
};
std::int64_t checkMergedSides(const std::vector<MergedSide>& sides, double decay);

// A value one engine reports beyond what every engine does, by the name the
// R layer shows it under: print and summary show it without knowing which
// engine reports it.
struct NamedStat {
    const char* name;
    double value;
};

struct EngineStats {
    std::int64_t transactions = 0;  // non-empty transactions fed
    double total = 0.0;             // their decayed number
    std::size_t nodes = 0;          // itemsets held
    std::size_t bytes = 0;          // memory of those nodes
    std::size_t nodeBudget = 0;
    std::size_t maxLength = 0;
    Clock clock = Clock::Unset;
    double lastTime = 0.0;          // time of the last transaction, with Clock::Time
    // What the engine adds (a window of recent transactions: retained,
    // retained_items, retained_bytes, window_bytes, dropped, forced,
    // forced_drops, byte_budget, tolerance; dense_ratio; ...).
    std::vector<NamedStat> extras;
    // The extra of that name, or 0 when the engine reports none.
    double extra(const char* name) const {
        for (const NamedStat& e : extras) {
            if (std::string(name) == e.name) return e.value;
        }
        return 0.0;
    }
};

class TransactionWindow;
class PendingMerge;
// The window's part of an engine's stats, as extras: transactions and item
// occurrences retained, the bytes the byte budget is checked against and the
// window's memory as allocated (a part of bytes), the weight dropped from it
// (the error of every count) and the part of that the byte budget forced out
// early, the budget and the tolerance.
void fillWindowStats(const TransactionWindow& window, EngineStats& stats);

// A saved engine could not be read back: the message says why.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Which itemsets a read reports.  Built with designated fields in mind:
// a new limit is a new member with a default that limits nothing.
// Of the itemsets reported, the rows handed over: those of the sizes and
// support asked for and, with maxRows, only the best by support (see
// engine_rows.h).  Support here is count * scale / (total * scale), at most
// 1, as the R layer computes it for a read as of a later time.
struct RowChoice {
    double minSize = 0.0;        // rows of fewer items are left out
    std::size_t maxRows = static_cast<std::size_t>(-1);  // the most rows asked for (with their ties)
    double cut = 0.0;            // support must reach it
    bool lowReachesCut = false;  // the lower support, count - error, must reach it too
    double scale = 1.0;          // counts and total as of a later time
};

// Which of the frequent itemsets a read answers with: all of them, the
// closed ones (no superset of the same count) or the maximal ones (no
// frequent superset).  Closed and maximal are judged against every frequent
// itemset, of any size: maxSize then keeps the small ones.
enum class Target : std::uint8_t { Frequent = 0, Closed = 1, Maximal = 2 };

struct FrequentQuery {
    // count / total >= minSupport: at or above the engine's minsup, or any
    // value for engines with capabilities().readsAnySupport.
    double minSupport = 0.0;
    bool guaranteed = false;   // only those whose lower count reaches it (engines whose error is a bound)
    std::size_t maxSize = 0;   // no itemset of more items is reported; 0: no limit
    RowChoice rows;            // which of the reported rows are handed over
    Target target = Target::Frequent;
    // Only the `top` itemsets of largest count (of rows.minSize to maxSize
    // items, of the target), with every one tied with the last; 0: all.
    std::size_t top = 0;
    // Asked now and then by engines whose reads take long (the exact
    // engine's mining); true stops the read with SearchInterrupted.
    StopCheck stop = nullptr;
    void* context = nullptr;
};

// What a caller asks an engine instead of testing its name.
struct EngineCapabilities {
    bool takesTimes = false;            // decays by the time elapsed, when fed times
    bool merges = false;                // merge() adds another engine's counts
    bool readingChangesCounts = false;  // frequent() brings the counts it reads forward in place
    bool errorIsBound = false;          // [count - error, count] holds the true count
    bool keepsTransactions = false;     // keeps the recent transactions (a tolerance, a byte budget)
    bool minesWhenRead = false;         // finds the itemsets when read, by mining those transactions
    // Reads at any support, its minsup being only their default (it keeps
    // every transaction a read needs); the others read at minsup or above.
    bool readsAnySupport = false;
    // frequent() answers every Target and `top` itself; for the others
    // readItemsets() derives them from the frequent itemsets reported.
    bool minesConcise = false;
    // An itemset enters at the earliest one transaction after its subsets,
    // so every frequent itemset of k items is reported only once
    // (minsup - insSup) * total >= k - 1.
    bool entersLate = false;
    // The most items of an itemset it reports (0: any number).
    std::size_t longestItemset = 0;
};

// The byte that names an engine's kind in saved files.
enum class EngineKind : std::uint8_t { Complete = 1, Reference = 2, Exact = 3 };

class EngineWriter;
class EngineReader;

// A saved engine's host data (engine_host.h): saved with the engine, given
// back whole by loadEngine (the R package keeps there a miner's labels and
// settings).
using HostData = HostSection;

class Engine {
public:
    virtual ~Engine() = default;
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    virtual EngineKind kind() const = 0;
    // The name the R API knows it by ("complete", "reference").
    virtual const char* name() const = 0;
    // What its type says it can do (EngineType::capabilities).
    EngineCapabilities capabilities() const;

    virtual FeedResult feed(const TransactionBatch& batch, StopCheck stop = nullptr,
                            void* context = nullptr) = 0;
    virtual ItemsetTable frequent(const FrequentQuery& query) = 0;
    ItemsetTable frequent(double minSupport, bool guaranteed = false, std::size_t maxSize = 0) {
        FrequentQuery query;
        query.minSupport = minSupport;
        query.guaranteed = guaranteed;
        query.maxSize = maxSize;
        return frequent(query);
    }
    virtual EngineStats stats() const = 0;
    virtual EngineParams params() const = 0;
    // The largest decayed count that an itemset frequent() does not report
    // (at the engine's minsup) may have: what recall rests on.  NaN when the
    // engine keeps no such bound.
    virtual double unreportedBound() const;

    // Adds what `other`, fed another part of the same stream, has counted
    // (item i of `other` is item otherIds[i] here; empty: the same items).
    // Only engines with capabilities().merges do; the others throw
    // std::invalid_argument.
    virtual void merge(const Engine& other, const std::vector<int>& otherIds = {});

    // One engine of a merge of many, with its items' ids here (item i of it
    // is ids[i]; empty: the same items).
    struct MergeInput {
        const Engine* engine;
        std::vector<int> ids;
    };
    // Adds what each of `others` has counted, as merge() would one after
    // another, refusing (std::invalid_argument) what merge() refuses.  Engines
    // that can merge them all in one pass (work in proportion to the sizes
    // merged, and nothing pruned before the whole is known) override it; this
    // one checks every input first, then merges them one at a time, so a
    // failure part way (a clock that differs, the node budget) leaves the
    // inputs before it merged.
    virtual void mergeAll(const std::vector<MergeInput>& others);
    // A merge of many whose inputs come one at a time (saved miners read in
    // turn, each let go before the next): as mergeAll, except that engines
    // keeping recent transactions copy the inputs' out into `later`
    // (compactly) and interleave them with their own only in finishMerge().
    // In between the engine is only merged into, then finished, never read
    // or fed.  A call that throws changes neither the engine nor `later`.
    // Engines without a window of their own merge at once (mergeAll) and
    // have nothing to finish.
    virtual void mergeAllLater(const std::vector<MergeInput>& others, PendingMerge& later);
    virtual void finishMerge(PendingMerge& later);

    // The saved engine (see engine_persist.cpp): the shared frame around the
    // engine's own body, with `host` in it.  saveTo writes savedSize() bytes.
    std::size_t savedSize(const HostData& host = HostData{}) const;
    void saveTo(const HostData& host, unsigned char* out) const;

    // The engine's own part of a saved file, without the host's data.
    virtual std::size_t bodySize() const = 0;
    virtual void writeBody(EngineWriter& out) const = 0;

    // What the engine was fed: a running hash of its transactions (items and
    // times) in the order fed, so that two engines fed the same stream hold
    // the same one (0: nothing fed).  The host keeps it beside the saved body.
    std::uint64_t fingerprint() const { return fingerprint_; }
    void setFingerprint(std::uint64_t value) { fingerprint_ = value; }
    // Adds the first `fed` transactions of a batch to the fingerprint.
    void noteFed(const TransactionBatch& batch, std::size_t fed);

private:
    std::uint64_t fingerprint_ = 0;
};

struct NodeBudgetExceeded : std::length_error {
    using std::length_error::length_error;
};

// One parameter of an engine, as the R API names it.  An engine's schema
// (EngineType::params) lists the parameters it takes; what R checks, shows,
// saves and merges on comes from there (engine_params.cpp).
enum class ParamKind : std::uint8_t {
    Support,   // a number in (0, 1]
    Fraction,  // a number in [0, 1)
    Limit,     // a whole number from `least` up to 2^53, or Inf for none
    Window,    // Inf for none, a whole number from 1 up to 2^53, or a negative span -s
};
struct ParamSpec {
    const char* name;
    ParamKind kind;
    // The default: `byDefault`, times the value of the parameter `scaleOf`
    // when it names one.  For a Limit, 0 leaves the engine to choose (a
    // budget of the memory the process may use).
    double byDefault;
    const char* scaleOf;
    const char* atMost;       // a parameter this one must not exceed, or null
    const char* why;          // why, said when it does
    bool mustAgree;           // miners merge only when theirs are equal
    bool printed;             // a miner's print shows it
    double least;             // a Limit's smallest value
    double EngineParams::*number;       // where it goes: a number ...
    std::size_t EngineParams::*whole;   // ... or a whole one
};

// The engines the build knows, by name (R side) and by kind (saved files).
struct EngineType {
    const char* name;         // as stream_miner(engine = ) names it
    EngineKind kind;          // its byte in saved files
    const char* label;        // how a miner's print and messages name it
    EngineCapabilities capabilities;
    std::vector<ParamSpec> params;  // the parameters it takes, in the order they print
    std::unique_ptr<Engine> (*make)(const EngineParams& params);
    std::unique_ptr<Engine> (*load)(EngineReader& body);  // reads bodySize() bytes
};
// Parameters by name (as the R API names them), and what follows from a
// type's schema (engine_params.cpp).  Each throws std::invalid_argument
// with a message that names the parameters as R does.
using NamedValues = std::vector<std::pair<std::string, double>>;
// The parameters of a new engine of `type`: those given, checked, and the
// schema's defaults for the others.  A name the engine does not take is
// refused, naming the engines that take it.
EngineParams paramsOf(const EngineType& type, const NamedValues& given);
// The parameters `type` takes, each in its range and none above the one
// it must not exceed (a Limit of 0 where the engine chooses its own).
void checkParams(const EngineType& type, const EngineParams& params);
// Those parameters' values, in the schema's order; a Limit of none is Inf.
NamedValues paramValues(const EngineType& type, const EngineParams& params);
// The registered type of an engine.
const EngineType& typeOf(const Engine& engine);
// The engines with a capability, as a user would choose them:
// `engine = "complete" or "exact"`.
std::string enginesWith(bool EngineCapabilities::*capability);
// Refuses to merge `b` into `a` unless both are of one type that merges
// and agree in every parameter that must agree.
void checkMergeable(const Engine& a, const Engine& b);
// The factory of an engine class whose constructor takes the parameters.
template <class E>
std::unique_ptr<Engine> makeEngineOf(const EngineParams& params) {
    return std::make_unique<E>(params);
}
// Each engine's file registers its type with one static of this kind.  (The
// library must then be linked whole: core/ builds it as an object library.)
struct EngineRegistration {
    explicit EngineRegistration(const EngineType& type);
};
// The registered type of that name or kind, or null.
const EngineType* findEngineType(const std::string& name);
const EngineType* findEngineType(EngineKind kind);
std::vector<const EngineType*> engineTypes();
// A new engine of a registered name; throws std::invalid_argument for an
// unknown one.
std::unique_ptr<Engine> makeEngine(const std::string& name, const EngineParams& params);

// A read of any target and top (see FrequentQuery), whatever the engine:
// engines without capabilities().minesConcise answer the closed, maximal or
// top itemsets among the frequent ones they report at the query's support
// (engine_concise.cpp).
ItemsetTable readItemsets(Engine& engine, const FrequentQuery& query);

// Saving and restoring an engine: the bytes hold the whole state, so that a
// restored engine goes on exactly as the saved one would have.
std::vector<unsigned char> saveEngine(const Engine& engine, const HostData& host = HostData{});

// The smallest and largest item of a tree read (none for a tree of the root
// only), so that a host can check them against what it knows of its items.
struct ItemRange {
    bool any = false;
    int lowest = 0;
    int highest = 0;
    void note(int item) {
        lowest = any ? std::min(lowest, item) : item;
        highest = any ? std::max(highest, item) : item;
        any = true;
    }
};

// A loaded engine: one owning pointer, what kind it is, the host's data and
// the range of the items it holds.
struct LoadedEngine {
    EngineKind kind = EngineKind::Complete;
    std::unique_ptr<Engine> engine;
    HostData host;
    ItemRange items;
};
// Throws FormatError for bytes that are not a whole, intact saved engine of
// a version this build reads, and NodeBudgetExceeded when its tree is larger
// than its budget allows here.
LoadedEngine loadEngine(const unsigned char* bytes, std::size_t size);

#endif
