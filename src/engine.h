// The two stream engines behind the R API, and the small interface they share.
//
// Both keep their own transaction ids and decayed total, take transactions a
// batch at a time (items plus offsets), and report itemsets with unrounded
// decayed counts and error bounds.  They differ only in their rules:
//
//   ReferenceEngine  the documented tree (class Trie), transaction by
//                    transaction the same as RTrie fed the same stream;
//   CompleteEngine   counts every held itemset that a transaction contains,
//                    grows an itemset only from held subsets, and keeps an
//                    honest interval [count - error, count] around every
//                    itemset's true decayed count.
//
// Plain C++17, nothing of R: the host's hooks (interrupts, progress) come in
// as a callback.
#ifndef VARDECK_ENGINE_H
#define VARDECK_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "trie.h"

struct EngineParams {
    double minsup = 0.01;        // reported when count / total >= minsup
    double insSup = 0.008;       // a new itemset enters when its estimate / total >= insSup
    double pruningSup = 0.007;   // removed when count / total < pruningSup
    double decay = 0.999;        // factor per transaction, in (0, 1]
    double upperSup = 0.008;     // reference engine: support ratio of its upper bound
    std::size_t nodeBudget = 0;  // most nodes this engine may hold; 0: defaultNodeBudget(...)
    std::size_t maxLength = 0;   // longest transaction accepted; 0: kDefaultMaxLength
};

// Refuses parameters outside their ranges with std::invalid_argument.
void checkParams(const EngineParams& params);

constexpr std::size_t kDefaultMaxLength = 5000;
// The resident memory a node of each engine's tree costs, as measured by
// bench/node_bytes.R (bench/RESULTS.md); the engines' budgets and the bytes
// they report use it.
constexpr std::size_t kReferenceBytesPerNode = kBytesPerNode;
constexpr std::size_t kCompleteBytesPerNode = 96;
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

// Checks a batch before anything of it is fed: offsets that go forward and
// no transaction longer than maxLength.  On failure fills `result` (a
// refusal, nothing fed) and returns false.
bool checkBatch(const TransactionBatch& batch, std::size_t maxLength, FeedResult& result);

struct EngineStats {
    std::int64_t transactions = 0;  // non-empty transactions fed
    double total = 0.0;             // their decayed number
    std::size_t nodes = 0;          // itemsets held
    std::size_t bytes = 0;          // memory of those nodes
    std::size_t nodeBudget = 0;
    std::size_t maxLength = 0;
    Clock clock = Clock::Unset;
    double lastTime = 0.0;          // time of the last transaction, with Clock::Time
};

// A saved engine could not be read back: the message says why.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ReferenceEngine {
public:
    explicit ReferenceEngine(const EngineParams& params);
    FeedResult feed(const TransactionBatch& batch, StopCheck stop = nullptr,
                    void* context = nullptr);
    // Itemsets whose count / total reaches minSupport (>= minsup).  Like the
    // documented tree, reading brings the counts it visits forward in place.
    ItemsetTable frequent(double minSupport);
    EngineStats stats() const;
    const EngineParams& params() const { return params_; }
    const Trie& trie() const { return trie_; }

private:
    friend struct EngineCodec;
    EngineParams params_;
    Trie trie_;
    Trie::UndoLog undo_;  // a refused transaction is undone whole
    std::int64_t tid_ = 0;
    double total_ = 0.0;
    std::size_t nodes_ = 0;
};

class CompleteEngine {
public:
    explicit CompleteEngine(const EngineParams& params);
    ~CompleteEngine();
    CompleteEngine(const CompleteEngine&) = delete;
    CompleteEngine& operator=(const CompleteEngine&) = delete;

    FeedResult feed(const TransactionBatch& batch, StopCheck stop = nullptr,
                    void* context = nullptr);
    // Itemsets whose upper count / total reaches minSupport; with guaranteed,
    // those whose lower count does.  Reading changes nothing.
    ItemsetTable frequent(double minSupport, bool guaranteed = false) const;
    EngineStats stats() const;
    const EngineParams& params() const { return params_; }

    // Adds what `other`, fed another part of the same stream, has counted:
    // both are brought to the later of their times; an itemset held by one
    // side only takes the other side's bound on it as count and error.
    // With otherIds, item i of `other` is item otherIds[i] here (its items
    // must be in [0, otherIds.size())).  Throws std::invalid_argument (and
    // changes nothing) when the two differ in parameters or clock, and
    // NodeBudgetExceeded when the union does not fit the budget.
    void merge(const CompleteEngine& other, const std::vector<int>& otherIds = {});

    struct Impl;

private:
    friend struct EngineCodec;
    EngineParams params_;
    std::unique_ptr<Impl> impl_;
};

struct NodeBudgetExceeded : std::length_error {
    using std::length_error::length_error;
};

// Saving and restoring an engine, in the format described in
// engine_persist.cpp: the bytes hold the whole state, so that a restored
// engine goes on exactly as the saved one would have.
enum class EngineKind : std::uint8_t { Complete = 1, Reference = 2 };
// `host` is saved with the engine and given back whole by loadEngine.
struct HostData {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
};
std::vector<unsigned char> saveEngine(const CompleteEngine& engine, HostData host = {});
std::vector<unsigned char> saveEngine(const ReferenceEngine& engine, HostData host = {});
// The same bytes written into `out`, which holds savedSize() bytes.
std::size_t savedSize(const CompleteEngine& engine, HostData host = {});
std::size_t savedSize(const ReferenceEngine& engine, HostData host = {});
void saveEngineTo(const CompleteEngine& engine, HostData host, unsigned char* out);
void saveEngineTo(const ReferenceEngine& engine, HostData host, unsigned char* out);
struct LoadedEngine {
    EngineKind kind;
    std::unique_ptr<CompleteEngine> complete;
    std::unique_ptr<ReferenceEngine> reference;
    std::vector<unsigned char> host;
};
// Throws FormatError for bytes that are not a whole, intact saved engine of
// a version this build reads, and NodeBudgetExceeded when its tree is larger
// than its budget allows here.
LoadedEngine loadEngine(const unsigned char* bytes, std::size_t size);

#endif
