// Merging many engines at once (Engine::mergeAll) against merging them one
// after another, for every registered type that merges: the engines with a
// merge of their own and those that fall back on pairwise merges.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

#include "engine.h"
#include "engine_fixtures.h"
#include "window_merge.h"

namespace {

EngineParams mergeParams(const EngineType& type, double decay) {
    NamedValues given;
    for (const ParamSpec& p : type.params) {
        const std::string name = p.name;
        if (name == "minsup") given.push_back({name, 0.15});
        if (name == "decay") given.push_back({name, decay});
        if (name == "max_nodes") given.push_back({name, 1e6});
        if (name == "max_bytes") given.push_back({name, 67108864.0});
    }
    return paramsOf(type, given);
}

std::unique_ptr<Engine> copyOf(const Engine& engine) {
    const std::vector<unsigned char> bytes = saveEngine(engine);
    return std::move(loadEngine(bytes.data(), bytes.size()).engine);
}

ItemsetTable readCopy(const Engine& engine, double minsup) { return copyOf(engine)->frequent(minsup); }

// One stream dealt at random to `parts` engines (the last one fed nothing);
// part j >= 1 knows item i as names[j][i], and ids[j] maps its items back.
struct Dealt {
    std::vector<std::unique_ptr<Engine>> parts;
    std::vector<std::vector<int>> ids;
    ExactCounter exact;
    std::int64_t fed = 0;  // transactions that hold an item
};

Dealt deal(const EngineType& type, bool timed, std::size_t parts, unsigned seed) {
    const double decay = timed ? 0.98 : 1.0;
    Dealt d{{}, {}, ExactCounter(decay, 8)};
    std::mt19937 rng(seed);
    std::vector<std::vector<int>> names(parts);
    for (std::size_t j = 0; j < parts; ++j) {
        d.parts.push_back(type.make(mergeParams(type, decay)));
        names[j].resize(12);
        std::iota(names[j].begin(), names[j].end(), 0);
        if (j > 0) std::shuffle(names[j].begin(), names[j].end(), rng);
        d.ids.emplace_back(names[j].size());
        for (std::size_t i = 0; i < names[j].size(); ++i) {
            d.ids[j][static_cast<std::size_t>(names[j][i])] = static_cast<int>(i);
        }
    }
    d.ids[0].clear();
    double time = 0.0;
    for (int t = 0; t < 900; ++t) {
        time += static_cast<double>(rng() % 3);
        const std::vector<int> tx = driftingTransaction(rng, t);
        const std::size_t j = rng() % (parts - 1);
        std::vector<int> named;
        for (int item : tx) named.push_back(names[j][static_cast<std::size_t>(item)]);
        d.exact.add(tx, timed ? time : NAN);
        d.fed += !tx.empty();
        if (timed) {
            feedTimed(*d.parts[j], Stream{named}, {time});
        } else {
            feedAll(*d.parts[j], Stream{named});
        }
    }
    return d;
}

std::vector<Engine::MergeInput> inputsOf(const Dealt& d) {
    std::vector<Engine::MergeInput> inputs;
    for (std::size_t j = 1; j < d.parts.size(); ++j) inputs.push_back({d.parts[j].get(), d.ids[j]});
    return inputs;
}

}  // namespace

// The inputs are left as they were; the merged engine holds every
// transaction, the total of the whole stream, and counts that hold it
// (where the error is a bound).  An engine that keeps the transactions
// answers what merges one after another do, to rounding; the complete
// engine reports the same itemsets with intervals no wider in all.
TEST(MergedAtOnce, AnswerAsMergesOneAfterAnother) {
    for (const EngineType* type : engineTypes()) {
        if (!type->capabilities.merges) continue;
        for (const bool timed : {true, false}) {
            if (timed && !type->capabilities.takesTimes) continue;
            SCOPED_TRACE(std::string(type->name) + (timed ? ", by time" : ", per transaction"));
            const Dealt d = deal(*type, timed, 7, 5);
            const std::vector<unsigned char> inputBefore = saveEngine(*d.parts[3]);
            std::unique_ptr<Engine> atOnce = copyOf(*d.parts[0]), folded = copyOf(*d.parts[0]);
            atOnce->mergeAll(inputsOf(d));
            for (std::size_t j = 1; j < d.parts.size(); ++j) folded->merge(*d.parts[j], d.ids[j]);
            EXPECT_EQ(saveEngine(*d.parts[3]), inputBefore);

            const EngineStats s = atOnce->stats(), f = folded->stats();
            EXPECT_EQ(s.transactions, d.fed);
            EXPECT_EQ(s.transactions, f.transactions);
            EXPECT_NEAR(s.total, d.exact.total, 1e-9 * d.exact.total);
            EXPECT_NEAR(s.total, f.total, 1e-12 * f.total);
            EXPECT_EQ(s.lastTime, f.lastTime);
            const auto one = asMap(readCopy(*atOnce, 0.15)), other = asMap(readCopy(*folded, 0.15));
            if (type->capabilities.errorIsBound) EXPECT_HONEST(one, d.exact, 0.15, "at once");
            ASSERT_EQ(one.size(), other.size());
            double widthOne = 0.0, widthOther = 0.0;
            for (auto a = one.begin(), b = other.begin(); a != one.end(); ++a, ++b) {
                ASSERT_EQ(a->first, b->first);
                widthOne += a->second.second;
                widthOther += b->second.second;
                if (type->capabilities.keepsTransactions && type->capabilities.minesWhenRead) {
                    EXPECT_NEAR(a->second.first, b->second.first, 1e-12 * f.total);
                    EXPECT_NEAR(a->second.second, b->second.second, 1e-12 * f.total);
                }
            }
            EXPECT_LE(widthOne, widthOther + 1e-9 * f.total);
        }
    }
}

// A list with one input that does not merge is refused whole: the engine
// merged into is left as it was.
TEST(MergedAtOnce, RefuseAListWithOneInputThatDoesNotMerge) {
    for (const EngineType* type : engineTypes()) {
        if (!type->capabilities.merges) continue;
        SCOPED_TRACE(type->name);
        const bool timed = type->capabilities.takesTimes;
        const Dealt d = deal(*type, timed, 4, 9);
        const std::vector<unsigned char> before = saveEngine(*d.parts[0]);
        // Another minsup (a parameter every merging engine must agree in).
        EngineParams otherParams = mergeParams(*type, timed ? 0.98 : 1.0);
        otherParams.minsup = 0.3;
        const std::unique_ptr<Engine> unlike = type->make(otherParams);
        const std::vector<std::vector<Engine::MergeInput>> refused{
            {{d.parts[1].get(), d.ids[1]}, {unlike.get(), {}}},
            {{d.parts[1].get(), d.ids[1]}, {d.parts[0].get(), {}}}};
        for (const auto& inputs : refused) {
            EXPECT_THROW(d.parts[0]->mergeAll(inputs), std::invalid_argument);
            EXPECT_EQ(saveEngine(*d.parts[0]), before);
        }
    }
    // The engines with a merge of their own check every clock before
    // anything changes, and build the union apart from the engine.
    for (const char* name : {"complete", "exact"}) {
        SCOPED_TRACE(name);
        const EngineType& type = *findEngineType(name);
        const Dealt d = deal(type, true, 4, 9);
        const std::vector<unsigned char> before = saveEngine(*d.parts[0]);
        const std::unique_ptr<Engine> counted = type.make(mergeParams(type, 0.98));
        feedAll(*counted, Stream{{1, 2}});
        EXPECT_THROW(d.parts[0]->mergeAll({{d.parts[1].get(), d.ids[1]}, {counted.get(), {}}}),
                     std::invalid_argument);
        EXPECT_EQ(saveEngine(*d.parts[0]), before);
    }
    EngineParams tight = mergeParams(*findEngineType("complete"), 0.98);
    tight.nodeBudget = 3;
    std::vector<std::unique_ptr<Engine>> small;
    for (int j = 0; j < 3; ++j) {
        small.push_back(makeEngine("complete", tight));
        feedTimed(*small.back(), Stream{{2 * j, 2 * j + 1}}, {1.0});
    }
    const std::vector<unsigned char> before = saveEngine(*small[0]);
    EXPECT_THROW(small[0]->mergeAll({{small[1].get(), {}}, {small[2].get(), {}}}), NodeBudgetExceeded);
    EXPECT_EQ(saveEngine(*small[0]), before);
}

// Inputs merged one at a time, their windows interleaved only at the end
// (mergeAllLater, then finishMerge), alone or in groups: the engines that
// mine when read answer as the merge of all at once does, to rounding; the
// complete engine holds the whole stream with honest counts.  A refused
// input changes neither the engine nor what waits.
TEST(MergedLater, AnswerAsMergedAtOnce) {
    for (const EngineType* type : engineTypes()) {
        if (!type->capabilities.merges) continue;
        for (const bool timed : {true, false}) {
            if (timed && !type->capabilities.takesTimes) continue;
            for (const std::size_t group : {std::size_t{1}, std::size_t{3}}) {
                SCOPED_TRACE(std::string(type->name) + (timed ? ", by time" : ", per transaction") +
                             ", groups of " + std::to_string(group));
                const Dealt d = deal(*type, timed, 7, 11);
                std::unique_ptr<Engine> atOnce = copyOf(*d.parts[0]), later = copyOf(*d.parts[0]);
                atOnce->mergeAll(inputsOf(d));
                PendingMerge pending;
                const std::vector<Engine::MergeInput> inputs = inputsOf(d);
                for (std::size_t j = 0; j < inputs.size(); j += group) {
                    const std::vector<Engine::MergeInput> some(
                        inputs.begin() + static_cast<std::ptrdiff_t>(j),
                        inputs.begin() + static_cast<std::ptrdiff_t>(std::min(inputs.size(), j + group)));
                    later->mergeAllLater(some, pending);
                    if (j == 0) {
                        // Refused: another minsup; the input itself again.
                        const std::vector<unsigned char> before = saveEngine(*later);
                        const std::size_t runs = pending.waiting();
                        EngineParams otherParams = mergeParams(*type, timed ? 0.98 : 1.0);
                        otherParams.minsup = 0.3;
                        const std::unique_ptr<Engine> unlike = type->make(otherParams);
                        EXPECT_THROW(later->mergeAllLater({{unlike.get(), {}}}, pending), std::invalid_argument);
                        EXPECT_THROW(later->mergeAllLater({{later.get(), {}}}, pending), std::invalid_argument);
                        EXPECT_EQ(saveEngine(*later), before);
                        EXPECT_EQ(pending.waiting(), runs);
                    }
                }
                later->finishMerge(pending);
                EXPECT_EQ(pending.waiting(), 0u);

                const EngineStats s = later->stats(), a = atOnce->stats();
                EXPECT_EQ(s.transactions, d.fed);
                EXPECT_NEAR(s.total, a.total, 1e-12 * a.total);
                EXPECT_EQ(s.lastTime, a.lastTime);
                const auto one = asMap(readCopy(*later, 0.15)), other = asMap(readCopy(*atOnce, 0.15));
                if (type->capabilities.errorIsBound) EXPECT_HONEST(one, d.exact, 0.15, "later");
                if (type->capabilities.keepsTransactions && type->capabilities.minesWhenRead) {
                    ASSERT_EQ(one.size(), other.size());
                    for (auto x = one.begin(), y = other.begin(); x != one.end(); ++x, ++y) {
                        ASSERT_EQ(x->first, y->first);
                        EXPECT_NEAR(x->second.first, y->second.first, 1e-12 * a.total);
                        EXPECT_NEAR(x->second.second, y->second.second, 1e-12 * a.total);
                    }
                }
            }
        }
    }
}
