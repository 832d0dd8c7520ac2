// Properties every engine keeps whatever it is fed: what it reaches saves
// and reads back and goes on bit for bit; a feed stopped by the host, also
// inside a transaction, leaves exactly the transactions before it.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "engine.h"
#include "engine_reference.h"
#include "engine_complete.h"
#include "engine_fixtures.h"

namespace {

CompleteEngine& typed(LoadedEngine& loaded, const CompleteEngine*) {
    return dynamic_cast<CompleteEngine&>(*loaded.engine);
}
ReferenceEngine& typed(LoadedEngine& loaded, const ReferenceEngine*) {
    return dynamic_cast<ReferenceEngine&>(*loaded.engine);
}

template <class E>
LoadedEngine reload(const E& engine) {
    const std::vector<unsigned char> bytes = saveEngine(engine);
    LoadedEngine loaded = loadEngine(bytes.data(), bytes.size());
    EXPECT_EQ(saveEngine(typed(loaded, static_cast<const E*>(nullptr))), bytes);
    return loaded;
}

struct Batch {
    Stream stream;
    std::vector<double> times;  // empty: fed without times
};

template <class E>
FeedResult feedBatchTo(E& engine, const Batch& batch, StopCheck stop = nullptr, void* context = nullptr) {
    std::vector<int> items;
    std::vector<std::int64_t> offsets{0};
    for (const auto& t : batch.stream) {
        items.insert(items.end(), t.begin(), t.end());
        offsets.push_back(static_cast<std::int64_t>(items.size()));
    }
    return engine.feed({items.data(), offsets.data(), batch.stream.size(),
                        batch.times.empty() ? nullptr : batch.times.data()},
                       stop, context);
}

// A random stream in batches: repeated items, empty transactions, some too
// long for the engine's max_length, and (with `timed`) times that may stand
// still; `badTimes` gives a reference engine times it must refuse.
std::vector<Batch> randomBatches(std::mt19937& rng, bool timed, bool badTimes) {
    std::vector<Batch> batches;
    double clock = 0.0;
    for (int b = 0; b < 40; ++b) {
        Batch batch;
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            std::vector<int> t;
            const unsigned length = rng() % 100 < 5 ? 9 : rng() % 6;
            for (unsigned k = 0; k < length; ++k) t.push_back(static_cast<int>(rng() % 7));
            batch.stream.push_back(t);
            if (timed || (badTimes && b % 9 == 4)) {
                clock += (rng() % 3) * 0.5;
                batch.times.push_back(clock);
            }
        }
        batches.push_back(batch);
    }
    return batches;
}

EngineParams randomParams(std::mt19937& rng) {
    const double minsups[] = {0.05, 0.1, 0.3};
    const double decays[] = {1.0, 0.99, 0.9};
    EngineParams p = paramsAt(minsups[rng() % 3], decays[rng() % 3]);
    p.maxLength = 8;
    p.nodeBudget = rng() % 2 ? 30 : 100000;  // a small budget refuses transactions
    return p;
}

template <class E>
void checkRoundTrips(unsigned seed, bool timed, bool badTimes) {
    std::mt19937 rng(seed);
    const EngineParams params = randomParams(rng);
    const std::vector<Batch> batches = randomBatches(rng, timed, badTimes);
    E twin(params);
    E first(params);
    LoadedEngine traveller = reload(first);
    for (std::size_t b = 0; b < batches.size(); ++b) {
        E& moving = typed(traveller, static_cast<const E*>(nullptr));
        const FeedResult a = feedBatchTo(twin, batches[b]);
        const FeedResult c = feedBatchTo(moving, batches[b]);
        ASSERT_EQ(a.fed, c.fed) << "seed " << seed << " batch " << b;
        ASSERT_EQ(a.stop, c.stop);
        // Every few batches the traveller is saved and read back.
        if (b % 3 == 0) {
            traveller = reload(moving);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    E& moving = typed(traveller, static_cast<const E*>(nullptr));
    EXPECT_EQ(saveEngine(moving), saveEngine(twin)) << "seed " << seed;
    EXPECT_EQ(asMap(moving.frequent(params.minsup)), asMap(twin.frequent(params.minsup)));
    EXPECT_EQ(saveEngine(moving), saveEngine(twin)) << "seed " << seed;
}

}  // namespace

TEST(EngineProperties, WhatAnEngineReachesSavesAndReadsBackAndGoesOn) {
    for (unsigned seed = 0; seed < 40; ++seed) {
        checkRoundTrips<CompleteEngine>(seed, seed % 2 == 1, false);
        checkRoundTrips<ReferenceEngine>(seed, false, seed % 4 == 2);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The streams above do reach refusals of every kind, repeats and empty
// transactions, so the property is not vacuous.
TEST(EngineProperties, TheRandomStreamsReachRefusalsAndRepeats) {
    int refusedLength = 0, refusedBudget = 0, refusedTimes = 0, repeats = 0, empty = 0;
    for (unsigned seed = 0; seed < 40; ++seed) {
        std::mt19937 rng(seed);
        const EngineParams params = randomParams(rng);
        for (const Batch& batch : randomBatches(rng, false, seed % 4 == 2)) {
            for (const auto& t : batch.stream) {
                empty += t.empty();
                std::vector<int> sorted = t;
                std::sort(sorted.begin(), sorted.end());
                repeats += std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
            }
        }
        std::mt19937 again(seed);
        randomParams(again);
        ReferenceEngine engine(params);
        for (const Batch& batch : randomBatches(again, false, seed % 4 == 2)) {
            const FeedResult r = feedBatchTo(engine, batch);
            if (r.stop != FeedResult::Stop::Refused) continue;
            if (r.reason.find("max_length") != std::string::npos) ++refusedLength;
            else if (r.reason.find("budget") != std::string::npos) ++refusedBudget;
            else ++refusedTimes;
        }
    }
    EXPECT_GT(refusedLength, 0);
    EXPECT_GT(refusedBudget, 0);
    EXPECT_GT(refusedTimes, 0);
    EXPECT_GT(repeats, 100);
    EXPECT_GT(empty, 100);
}

namespace {

// A host that asks to stop at its n-th look (never, with n = 0), counting
// its looks.
struct Countdown {
    std::size_t fireAt = 0;
    std::size_t looks = 0;
};
bool countdownStop(void* context, std::size_t) {
    auto* c = static_cast<Countdown*>(context);
    ++c->looks;
    return c->fireAt != 0 && c->looks >= c->fireAt;
}

// Transactions over `wide` items, each holding about half of them: at
// minsup 0.1 the engines hold many pairs and triples, which a transaction of
// all `wide` items reaches.
Stream halves(int wide) {
    std::mt19937 rng(17);
    Stream s;
    for (int t = 0; t < 40; ++t) {
        std::vector<int> tx;
        for (int i = 0; i < wide; ++i) {
            if (rng() % 2) tx.push_back(i);
        }
        s.push_back(tx);
    }
    return s;
}

Stream longTransactions(int wide) {
    Stream s;
    std::vector<int> all;
    for (int i = 0; i < wide; ++i) all.push_back(i);
    s.push_back({1, 2, 3});
    s.push_back(all);
    s.push_back(all);
    s.push_back({2, 3, 4});
    return s;
}

// `wide`: enough items for a few looks inside a transaction of all of them.
template <class E>
void checkStopsLeaveWholeTransactions(int wide) {
    EngineParams params = paramsAt(0.1, 0.99);
    params.maxLength = static_cast<std::size_t>(wide);
    E start(params);
    feedAll(start, halves(wide));
    const Batch batch{longTransactions(wide), {}};

    // Looks inside the long transactions, not only between transactions.
    Countdown never;
    LoadedEngine counting = reload(start);
    feedBatchTo(typed(counting, static_cast<const E*>(nullptr)), batch, countdownStop, &never);
    ASSERT_GE(never.looks, 4u) << "the engine looks only between transactions";

    // Stopped at every look in turn (at most 30 of them, spread over the
    // feed): the engine holds exactly the whole transactions before the one
    // under way.
    const std::size_t step = never.looks / 30 + 1;
    for (std::size_t at = 1; at <= never.looks; at += step) {
        LoadedEngine stopped = reload(start);
        E& s = typed(stopped, static_cast<const E*>(nullptr));
        Countdown c;
        c.fireAt = at;
        const FeedResult r = feedBatchTo(s, batch, countdownStop, &c);
        ASSERT_EQ(r.stop, FeedResult::Stop::Interrupted) << "look " << at;
        LoadedEngine expected = reload(start);
        E& x = typed(expected, static_cast<const E*>(nullptr));
        const Batch fed{Stream(batch.stream.begin(), batch.stream.begin() + static_cast<long>(r.fed)), {}};
        feedBatchTo(x, fed);
        ASSERT_EQ(saveEngine(s), saveEngine(x)) << "stopped at look " << at << " after " << r.fed;
        // And it goes on from there as if never stopped.
        const Batch rest{Stream(batch.stream.begin() + static_cast<long>(r.fed), batch.stream.end()), {}};
        feedBatchTo(s, rest);
        feedBatchTo(x, rest);
        ASSERT_EQ(saveEngine(s), saveEngine(x));
    }
}

}  // namespace

TEST(EngineProperties, AFeedStoppedInsideATransactionLeavesTheTransactionsBeforeIt) {
    checkStopsLeaveWholeTransactions<CompleteEngine>(24);
    checkStopsLeaveWholeTransactions<ReferenceEngine>(18);
}
