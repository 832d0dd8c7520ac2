// The exact engine's feeding and reading (see engine_exact.h): the clock,
// the decayed total, and the bounds of what the window mining finds.
#include "engine_exact.h"
#include "engine_params.h"
#include "engine_rows.h"
#include "window_merge.h"
#include "trie.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>

#include "window_miner.h"

namespace {

EngineParams withDefaults(EngineParams p) {
    checkParams(*findEngineType(EngineKind::Exact), p);
    if (p.byteBudget == 0) p.byteBudget = defaultWindowBudget(kExactWindowShare);
    // It holds no tree: no node budget, saved (like every engine's) as the
    // largest size, so that its bytes do not depend on the machine.
    if (p.nodeBudget == 0) p.nodeBudget = static_cast<std::size_t>(-1);
    if (p.maxLength == 0) p.maxLength = kDefaultMaxLength;
    return p;
}

// Transactions between two calls of the host's stop check while feeding.
constexpr std::size_t kFeedBetweenChecks = 1024;

EngineCapabilities capabilities() {
    EngineCapabilities c;
    c.takesTimes = true;
    c.merges = true;
    c.errorIsBound = true;
    c.keepsTransactions = true;
    c.minesWhenRead = true;
    c.readsAnySupport = true;
    c.minesConcise = true;
    return c;
}

// It keeps no tree: insSup, pruningSup, upperSup and nodeBudget are not its
// parameters (they keep EngineParams' defaults, saved like every engine's).
const EngineType type{"exact",
                      EngineKind::Exact,
                      "exact",
                      capabilities(),
                      {param::minsup(), param::decay(), param::tolerance(), param::maxLength(),
                       param::maxBytes(), param::maxItemsets(), param::window()},
                      makeEngineOf<ExactEngine>,
                      ExactEngine::load};
// A namespace-scope object, so its constructor runs during static initialization; type stands
// above it and is ready by then.
const EngineRegistration registered{type};

}  // namespace

ExactEngine::ExactEngine(const EngineParams& params)
    : params_(withDefaults(params)),
      window_(params_.tolerance, params_.byteBudget),
      logDecay_(std::log(params_.decay)) {
    const double w = params_.window;
    if (std::isfinite(w)) {
        window_.slideOver(w > 0 ? static_cast<std::uint64_t>(w) : 0, w < 0 ? -w : 0.0);
    }
}

// The first non-empty feed decides the clock.
bool ExactEngine::takeClock(const TransactionBatch& batch, FeedResult& result) {
    if (!checkClock(batch, tid_ > 0, clock_, lastTime_, result)) return false;
    if (window_.windowSpan() > 0 && batch.count > 0 && !batch.times) {
        result.stop = FeedResult::Stop::Refused;
        result.reason = "a window of a duration counts time: feed this miner with times";
        return false;
    }
    if (tid_ == 0 && batch.count > 0) {
        clock_ = batch.times ? Clock::Time : Clock::Transactions;
        window_.keepTimes(clock_ == Clock::Time);
    }
    return true;
}

FeedResult ExactEngine::feed(const TransactionBatch& batch, StopCheck stop, void* context) {
    FeedResult result;
    if (!checkBatch(batch, params_.maxLength, result)) return result;
    if (!takeClock(batch, result)) return result;
    for (std::size_t i = 0; i < batch.count; ++i) {
        if (stop && i % kFeedBetweenChecks == kFeedBetweenChecks - 1 && stop(context, result.fed)) {
            result.stop = FeedResult::Stop::Interrupted;
            return result;
        }
        const int* first = batch.items + batch.offsets[i];
        const int* last = batch.items + batch.offsets[i + 1];
        tx_.assign(first, last);
        if (!std::is_sorted(tx_.begin(), tx_.end())) std::sort(tx_.begin(), tx_.end());
        tx_.erase(std::unique(tx_.begin(), tx_.end()), tx_.end());
        if (tx_.empty()) {
            ++result.fed;
            continue;
        }
        if (tid_ == INT_MAX) {
            result.stop = FeedResult::Stop::Refused;
            result.reason = "transaction ids end at 2147483647: the miner is full";
            return result;
        }
        double logStep = logDecay_;
        double step = params_.decay;
        if (clock_ == Clock::Time) {
            const double t = batch.times[i];
            const double elapsed = tid_ > 0 ? t - lastTime_ : 0.0;
            logStep = elapsed == 0.0 || logDecay_ == 0.0 ? 0.0 : logDecay_ * elapsed;
            step = std::exp(logStep);
            lastTime_ = t;
        }
        window_.append(tx_.data(), tx_.size(), logStep, clock_ == Clock::Time ? batch.times[i] : 0.0);
        // What left the sliding window leaves the total too.
        total_ = std::max(0.0, step * total_ + 1.0 - window_.lastExpired());
        ++tid_;
        ++result.fed;
    }
    return result;
}

ItemsetTable ExactEngine::mine(const FrequentQuery& query) const {
    // A window read as of a later time (expireAt) may hold nothing.
    if (tid_ == 0 || window_.empty() || !(total_ > 0)) return ItemsetTable();
    const double minSupport = query.minSupport;
    const bool guaranteed = query.guaranteed;
    const double error = window_.dropped();
    WindowMiningRequest request;
    // The search's threshold lies a little below the cut, so that the
    // rounding of the product never takes an itemset lying exactly on it
    // (7 of 100 at minsup 0.07, where 0.07 * 100 rounds above 7); the
    // ratio test below decides.
    request.minWeight = minSupport * total_ * (1.0 - 1e-12) - (guaranteed ? 0.0 : error * (1.0 + 1e-12));
    request.maxSize = query.maxSize;
    request.target = query.target;
    request.top = query.top;
    request.minSize = static_cast<std::size_t>(std::ceil(std::max(query.rows.minSize, 0.0)));
    request.maxItemsets = params_.maxItemsets;
    // The answer's items, at most a 32nd of the machine's memory.
    request.maxItems = physicalMemoryBytes() / 32 / sizeof(int);
    request.expected = lastFound_ + lastFound_ / 4;
    request.expectedItems = lastItems_ + lastItems_ / 4;
    request.stop = query.stop;
    request.context = query.context;
    ItemsetTable mined;
    try {
        mined = miner_.mine(window_, request);
    } catch (const OutputLimitExceeded& e) {
        if (e.found == 0) {
            throw std::length_error(std::string(e.what()) + " (some are very long); raise minsup, "
                                    "or set max_size");
        }
        std::ostringstream message;
        const char* what = query.target == Target::Closed    ? "closed "
                           : query.target == Target::Maximal ? "maximal "
                                                             : "";
        message << "this query would report more than " << params_.maxItemsets << " " << what
                << "itemsets (max_itemsets): " << e.found << " found so far, at a decayed total of "
                << total_ << " transactions; raise min_support (or the miner's minsup), set max_size or top, "
                << (query.target == Target::Frequent ? "ask for target = \"closed\", " : "")
                << "query later in the stream, or raise max_itemsets";
        throw std::length_error(message.str());
    }
    // Counts are the upper ends: what the dropped transactions may add.
    // Filtered in place: only itemsets within rounding of the threshold go.
    std::size_t kept = 0, itemsKept = 0;
    for (std::size_t i = 0; i < mined.size(); ++i) {
        const double lower = mined.counts[i];
        const double upper = lower + error;
        if (!(minSupport <= (guaranteed ? lower : upper) / total_)) continue;
        const std::size_t begin = mined.offsets[i], end = mined.offsets[i + 1];
        if (kept != i) {
            std::copy(mined.items.begin() + static_cast<long>(begin),
                      mined.items.begin() + static_cast<long>(end),
                      mined.items.begin() + static_cast<long>(itemsKept));
        }
        itemsKept += end - begin;
        mined.offsets[kept + 1] = itemsKept;
        mined.counts[kept] = upper;
        mined.errors[kept] = error;
        ++kept;
    }
    mined.items.resize(itemsKept);
    mined.offsets.resize(kept + 1);
    mined.counts.resize(kept);
    mined.errors.resize(kept);
    lastFound_ = kept;
    lastItems_ = itemsKept;
    return mined;
}

ItemsetTable ExactEngine::frequent(const FrequentQuery& query) {
    ItemsetTable mined = mine(query);
    ItemsetTable table;
    RowCollector rows(query.rows, total_, table);
    // The usual read keeps every row mined: the table goes as it is (a copy
    // of chess.dat's 4.2 million itemsets at 0.8 costs some 0.4 s).
    if (rows.keepsEvery(mined)) return mined;
    for (std::size_t i = 0; i < mined.size(); ++i) {
        rows.offer(mined.items.data() + mined.offsets[i], mined.offsets[i + 1] - mined.offsets[i], mined.counts[i],
                   mined.errors[i]);
    }
    rows.finish();
    return table;
}

EngineStats ExactEngine::stats() const {
    EngineStats s;
    s.transactions = tid_;
    s.total = total_;
    s.bytes = window_.bytes();
    s.maxLength = params_.maxLength;
    s.clock = clock_;
    s.lastTime = lastTime_;
    fillWindowStats(window_, s);
    if (window_.slides()) {
        s.extras.insert(s.extras.end(), {{"window", params_.window},
                                         {"expired", window_.expired()},
                                         {"expired_transactions", static_cast<double>(window_.expiredCount())},
                                         {"in_window", static_cast<double>(window_.marks() + window_.size())}});
    }
    return s;
}

void ExactEngine::expireAt(double time) {
    if (clock_ != Clock::Time || !(time >= lastTime_)) return;
    total_ = std::max(0.0, total_ - window_.expireAt(time));
    if (window_.marks() + window_.size() == 0) total_ = 0.0;
}

void ExactEngine::merge(const Engine& otherEngine, const std::vector<int>& otherIds) {
    mergeAll({{&otherEngine, otherIds}});
}

void ExactEngine::mergeAll(const std::vector<MergeInput>& others) { mergeSides(others, nullptr); }

void ExactEngine::mergeAllLater(const std::vector<MergeInput>& others, PendingMerge& later) {
    mergeSides(others, &later);
}

void ExactEngine::finishMerge(PendingMerge& later) {
    if (!later.started()) return;
    window_ = later.interleave(window_, logDecay_, clock_ == Clock::Time, lastTime_);
    if (window_.slides()) total_ = window_.windowWeight();
}

void ExactEngine::mergeSides(const std::vector<MergeInput>& others, PendingMerge* later) {
    for (const MergeInput& other : others) checkMergeable(*this, *other.engine);
    // The sides that were fed (an empty one adds nothing), this engine first.
    std::vector<const ExactEngine*> sides;
    std::vector<const std::vector<int>*> renames;
    if (tid_ > 0) {
        sides.push_back(this);
        renames.push_back(nullptr);
    }
    std::vector<MergedSide> fed;
    if (tid_ > 0) fed.push_back({clock_, tid_});
    for (const MergeInput& input : others) {
        const ExactEngine& other = static_cast<const ExactEngine&>(*input.engine);
        if (other.tid_ == 0) continue;
        fed.push_back({other.clock_, other.tid_});
        sides.push_back(&other);
        renames.push_back(&input.ids);
    }
    if (sides.empty() || (tid_ > 0 && sides.size() == 1)) return;
    const std::int64_t transactions = checkMergedSides(fed, params_.decay);
    const Clock clock = sides.front()->clock_;
    // Each side's decay to the latest time.
    double mergeTime = sides.front()->lastTime_;
    for (const ExactEngine* side : sides) mergeTime = std::max(mergeTime, side->lastTime_);
    std::vector<double> factors;
    double total = 0.0;
    for (const ExactEngine* side : sides) {
        factors.push_back(clock == Clock::Time ? std::exp(logDecay_ * (mergeTime - side->lastTime_)) : 1.0);
        total += side->total_ * factors.back();
    }
    if (later) {
        // The windows wait as runs (this engine's own with the first), to be
        // interleaved once the last input has come.
        std::vector<WindowRun> runs = later->fresh(window_, lastTime_);
        for (std::size_t j = 0; j < sides.size(); ++j) {
            if (sides[j] != this) runs.emplace_back(sides[j]->window_, renames[j], sides[j]->lastTime_);
        }
        later->keep(runs, window_);
        total_ = total;  // a sliding window's is set when the runs are interleaved
    } else {
        std::vector<WindowPart> windows;
        for (std::size_t j = 0; j < sides.size(); ++j) windows.push_back({&sides[j]->window_, factors[j], renames[j]});
        // The union, built apart and swapped in whole.
        TransactionWindow merged = mergeWindows(windows, window_, logDecay_, clock == Clock::Time, mergeTime);
        window_ = std::move(merged);
        // A sliding window's total is what the merged window holds.
        total_ = window_.slides() ? window_.windowWeight() : total;
    }
    clock_ = clock;
    tid_ = transactions;
    if (clock == Clock::Time) lastTime_ = mergeTime;
}
