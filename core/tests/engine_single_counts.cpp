// A fourth engine, for the tests only: the exact decayed count of every
// single item, and nothing of larger itemsets.  It is registered like the
// others (one EngineType, one kind byte that no saved file uses), so the
// conformance suite (test_engine_conformance.cpp) runs over it without a
// line of the suite naming it: whatever the suite asks of every engine, it
// asks of this one too.
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>

#include "engine_codec.h"
#include "engine_params.h"
#include "engine_rows.h"

namespace {

constexpr EngineKind kSingleCountsKind = static_cast<EngineKind>(200);

// The counts, the total and the last time all describe one moment, that of the latest non-empty
// transaction. Feeding ages the counts and total by the same factor before adding to them, and
// merging first brings both engines to a common time, so a count divided by the total is the
// item's decayed support at that moment.
class SingleCountsEngine final : public Engine {
public:
    explicit SingleCountsEngine(const EngineParams& params) : params_(params) {
        checkParams(typeOf(*this), params_);
        // Zero stands for the default length, and it is replaced here so that feeding, stats and
        // saving all see the length in force.
        if (params_.maxLength == 0) params_.maxLength = kDefaultMaxLength;
        params_.nodeBudget = static_cast<std::size_t>(-1);  // no tree: no budget
    }
    EngineKind kind() const override { return kSingleCountsKind; }
    const char* name() const override { return "single-counts"; }

    FeedResult feed(const TransactionBatch& batch, StopCheck stop, void* context) override {
        FeedResult result;
        // Each refusal returns before the loop, so a refused batch adds nothing to the counts.
        if (!checkBatch(batch, params_.maxLength, result)) return result;
        if (!checkClock(batch, tid_ > 0, clock_, lastTime_, result)) return result;
        // The whole batch is held against the limit, empty transactions included, although those
        // never advance tid_. At tid_ 2147483640 a batch of ten is refused even if half of it is
        // empty.
        if (tid_ + static_cast<std::int64_t>(batch.count) > INT_MAX) {
            result.stop = FeedResult::Stop::Refused;
            result.reason = "transaction ids end at 2147483647";
            return result;
        }
        for (std::size_t i = 0; i < batch.count; ++i) {
            // Asked between transactions, so on an interruption the first result.fed of them are
            // completely counted and the rest untouched.
            if (stop && stop(context, result.fed)) {
                result.stop = FeedResult::Stop::Interrupted;
                return result;
            }
            std::vector<int> items(batch.items + batch.offsets[i], batch.items + batch.offsets[i + 1]);
            std::sort(items.begin(), items.end());
            items.erase(std::unique(items.begin(), items.end()), items.end());
            ++result.fed;
            // An empty transaction counts as fed but ages nothing and leaves the last time alone,
            // so the next elapsed time still runs from the last non-empty one.
            if (items.empty()) continue;
            const double time = batch.times ? batch.times[i] : 0.0;
            if (tid_ == 0) clock_ = batch.times ? Clock::Time : Clock::Transactions;
            // The first transaction has nothing to age. With decay 0.5 and times 3 then 5, the
            // second gets 0.5^2 = 0.25: an item seen in both goes from 1 to 1.25, and so does the
            // total.
            const double f = tid_ == 0 ? 1.0
                             : batch.times ? std::pow(params_.decay, time - lastTime_)
                                           : params_.decay;
            for (auto& entry : counts_) entry.second *= f;
            total_ = f * total_ + 1.0;
            for (int item : items) counts_[item] += 1.0;
            ++tid_;
            lastTime_ = time;
        }
        return result;
    }

    ItemsetTable frequent(const FrequentQuery& query) override {
        ItemsetTable table;
        RowCollector rows(query.rows, total_, table);
        // Before anything is fed the map is empty, so the zero total is never divided by. The
        // error offered is 0 because the counts are exact.
        for (const auto& [item, count] : counts_) {
            if (count / total_ >= query.minSupport) rows.offer(&item, 1, count, 0.0);
        }
        rows.finish();
        return table;
    }

    EngineStats stats() const override {
        EngineStats s;
        s.transactions = tid_;
        s.total = total_;
        s.nodes = counts_.size();
        s.bytes = counts_.size() * 48;
        s.nodeBudget = params_.nodeBudget;
        s.maxLength = params_.maxLength;
        s.clock = clock_;
        s.lastTime = lastTime_;
        return s;
    }
    EngineParams params() const override { return params_; }

    void merge(const Engine& otherEngine, const std::vector<int>& otherIds) override {
        // Has to come before the cast, which checks nothing itself.
        checkMergeable(*this, otherEngine);
        const auto& other = static_cast<const SingleCountsEngine&>(otherEngine);
        if (other.tid_ == 0) return;
        if (tid_ > 0 && clock_ != other.clock_) {
            throw std::invalid_argument("one miner decays by time and the other per transaction");
        }
        // An engine that has seen nothing takes over the other's clock. Counts decayed per
        // transaction share no time to be aligned to, so they are merged only at decay 1, where
        // both factors below are 1.
        const Clock clock = tid_ == 0 ? other.clock_ : clock_;
        if (clock != Clock::Time && params_.decay != 1.0) {
            throw std::invalid_argument("miners whose decay counts transactions merge only without decay");
        }
        // Both sides are aged to the later time. With decay 0.5 and last times 4 here and 6 there,
        // fa is 0.25 and fb is 1, so counts of 8 and 3 merge to 5.
        const double time = tid_ == 0 ? other.lastTime_ : std::max(lastTime_, other.lastTime_);
        const double fa = tid_ == 0 ? 1.0 : std::pow(params_.decay, time - lastTime_);
        const double fb = std::pow(params_.decay, time - other.lastTime_);
        for (auto& entry : counts_) entry.second *= fa;
        for (const auto& [item, count] : other.counts_) {
            // otherIds, when given, is indexed by the other engine's item and yields the item
            // here; ids mapped to the same item add up.
            const int id = otherIds.empty() ? item : otherIds.at(static_cast<std::size_t>(item));
            counts_[id] += count * fb;
        }
        total_ = total_ * fa + other.total_ * fb;
        tid_ += other.tid_;
        clock_ = clock;
        lastTime_ = time;
    }

    // Must agree with writeBody: after the 56 for the parameters come the clock byte, four 8-byte
    // fields, and 4 + 8 bytes per item, so three items make 125.
    std::size_t bodySize() const override { return 56 + 1 + 8 + 8 + 8 + 8 + counts_.size() * 12; }
    void writeBody(EngineWriter& out) const override {
        writeParams(out, params_);
        out.u8(static_cast<std::uint8_t>(clock_));
        out.i64(tid_);
        out.f64(total_);
        out.f64(lastTime_);
        out.u64(counts_.size());
        for (const auto& [item, count] : counts_) {
            out.i32(item);
            out.f64(count);
        }
    }
    // Reads the fields in exactly the order writeBody puts them out; a change to one needs the
    // same change in the other.
    static std::unique_ptr<Engine> load(EngineReader& in) {
        auto engine = engineFromSaved<SingleCountsEngine>(readParams(in));
        SingleCountsEngine& e = *engine;
        const std::uint8_t clock = in.u8();
        // Checked before the cast, and relies on Time being the largest Clock value.
        if (clock > static_cast<std::uint8_t>(Clock::Time)) corrupt("an unknown clock");
        e.clock_ = static_cast<Clock>(clock);
        e.tid_ = in.i64();
        if (e.tid_ < 0 || e.tid_ > INT_MAX) corrupt("a transaction count out of range");
        e.total_ = in.finite("the total");
        e.lastTime_ = in.finite("the last time");
        const std::uint64_t n = in.u64();
        if (n > static_cast<std::uint64_t>(INT_MAX)) corrupt("too many items");
        for (std::uint64_t k = 0; k < n; ++k) {
            const int item = in.i32();
            e.counts_[item] = in.finite("a count");
        }
        return engine;
    }

private:
    EngineParams params_;
    std::map<int, double> counts_;
    // Counts non-empty transactions, and zero doubles as the test for an engine that has seen
    // nothing.
    std::int64_t tid_ = 0;
    double total_ = 0.0;
    Clock clock_ = Clock::Unset;
    // Stays 0 when transactions come without times, so the elapsed time in a merge is then 0 too.
    double lastTime_ = 0.0;
};

EngineCapabilities capabilities() {
    EngineCapabilities c;
    c.takesTimes = true;
    c.merges = true;
    c.errorIsBound = true;
    c.longestItemset = 1;
    return c;
}

const EngineType type{"single-counts",
                      kSingleCountsKind,
                      "single item counts",
                      capabilities(),
                      {param::minsup(), param::decay(), param::maxLength()},
                      makeEngineOf<SingleCountsEngine>,
                      SingleCountsEngine::load};
// Defined after type because objects in one source file are initialized in order of definition,
// and the registration needs type complete.
const EngineRegistration registered{type};

}  // namespace
