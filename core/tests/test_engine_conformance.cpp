// What every engine owes its callers, run over every registered type
// (engineTypes()), so that a new engine passes or fails here without a line
// of this file naming it.  Each test asks the type what it takes and can do
// (its parameter schema, its capabilities) and checks the promises that
// follow: a saved engine comes back whole and goes on bit for bit (and saves
// the bytes kept in fixtures/conformance/); a refused call changes nothing;
// a read's size and row limits; an interrupt leaves the transactions before
// it; merges in both orders, and refused when a parameter that must agree
// differs; one batch or one transaction per call give one state; and the
// counts of an engine whose error is a bound, against a brute-force counter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "engine.h"
#include "engine_fixtures.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool takes(const EngineType& type, const std::string& name) {
    for (const ParamSpec& p : type.params) {
        if (name == p.name) return true;
    }
    return false;
}

// The parameters of the suite's engines: those given that the type takes,
// and budgets of their own, so that saved bytes do not depend on the
// machine's memory.
EngineParams paramsFor(const EngineType& type, NamedValues given = {}) {
    given.insert(given.end(), {{"max_nodes", 1e6}, {"max_bytes", 67108864.0}});
    NamedValues taken;
    for (const auto& g : given) {
        bool seen = false;
        for (const auto& t : taken) seen = seen || t.first == g.first;
        if (takes(type, g.first) && !seen) taken.push_back(g);
    }
    return paramsOf(type, taken);
}

EngineParams baseParams(const EngineType& type, double decay = 0.99) {
    return paramsFor(type, {{"minsup", 0.2}, {"decay", decay}});
}

Stream drifting(unsigned seed, int n) {
    std::mt19937 rng(seed);
    Stream stream;
    for (int t = 0; t < n; ++t) stream.push_back(driftingTransaction(rng, t));
    return stream;
}

// Times a quarter apart, two transactions at a time.
std::vector<double> timesOf(std::size_t n, double from = 0.0) {
    std::vector<double> times;
    for (std::size_t t = 0; t < n; ++t) times.push_back(from + 0.25 * static_cast<double>(t / 2));
    return times;
}

Bytes saved(const Engine& engine) { return saveEngine(engine); }

std::unique_ptr<Engine> copyOf(const Engine& engine) {
    const Bytes bytes = saved(engine);
    return std::move(loadEngine(bytes.data(), bytes.size()).engine);
}

// A read that changes nothing the next read sees: reading brings some
// engines' counts forward in place, so they are read from a copy.
ItemsetTable readCopy(const Engine& engine, const FrequentQuery& query) { return copyOf(engine)->frequent(query); }

std::size_t sizeOf(const ItemsetTable& table, std::size_t i) { return table.offsets[i + 1] - table.offsets[i]; }

std::string fixturePath(const EngineType& type) {
    return std::string(VARDECK_SAVED_FIXTURES) + "/conformance/" + type.name + ".bin";
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(EngineConformance, TheRegistryHoldsEveryTypeOnceWithASchemaItsEnginesAccept) {
    ASSERT_GE(engineTypes().size(), 3u);
    for (const EngineType* type : engineTypes()) {
        SCOPED_TRACE(type->name);
        EXPECT_EQ(findEngineType(type->name), type);
        EXPECT_EQ(findEngineType(type->kind), type);
        const std::unique_ptr<Engine> engine = type->make(paramsOf(*type, {}));
        EXPECT_EQ(&typeOf(*engine), type);
        EXPECT_STREQ(engine->name(), type->name);
        // Its parameters read back by name as they were given.
        const NamedValues values = paramValues(*type, engine->params());
        ASSERT_EQ(values.size(), type->params.size());
        const std::unique_ptr<Engine> again = type->make(paramsOf(*type, values));
        EXPECT_TRUE(paramValues(*type, again->params()) == values);
        // A parameter it does not take is refused, naming the engines that take it.
        for (const EngineType* other : engineTypes()) {
            for (const ParamSpec& p : other->params) {
                if (takes(*type, p.name)) continue;
                try {
                    paramsOf(*type, {{p.name, p.byDefault}});
                    ADD_FAILURE() << p.name << " was taken";
                } catch (const std::invalid_argument& e) {
                    EXPECT_NE(std::string(e.what()).find(std::string("\"") + other->name + "\""), std::string::npos)
                        << e.what();
                }
            }
        }
    }
}

TEST(EngineConformance, ASavedEngineComesBackWholeAndGoesOnBitForBit) {
    const Stream stream = drifting(31, 500), more = drifting(32, 200);
    for (const EngineType* type : engineTypes()) {
        SCOPED_TRACE(type->name);
        std::unique_ptr<Engine> engine = type->make(baseParams(*type));
        ASSERT_EQ(feedAll(*engine, stream).fed, stream.size());
        const Bytes bytes = saved(*engine);
        if (std::getenv("VARDECK_WRITE_SAVED_FIXTURES")) {
            std::ofstream(fixturePath(*type), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        EXPECT_TRUE(readFile(fixturePath(*type)) == bytes)
            << "differs from " << fixturePath(*type) << " (VARDECK_WRITE_SAVED_FIXTURES=1 writes it anew)";
        std::unique_ptr<Engine> back = copyOf(*engine);
        EXPECT_TRUE(saved(*back) == bytes);
        EXPECT_TRUE(asMap(readCopy(*back, {})) == asMap(readCopy(*engine, {})));
        feedAll(*engine, more);
        feedAll(*back, more);
        EXPECT_TRUE(saved(*back) == saved(*engine));
    }
}

TEST(EngineConformance, OneBatchOrOneTransactionPerCallGiveOneState) {
    Stream stream = drifting(33, 300);
    // Repeated items and empty transactions on the way.
    stream[5] = {3, 3, 1, 3};
    stream[6] = {};
    stream[7] = {2, 1, 2, 1};
    for (const EngineType* type : engineTypes()) {
        SCOPED_TRACE(type->name);
        std::unique_ptr<Engine> whole = type->make(baseParams(*type));
        std::unique_ptr<Engine> single = type->make(baseParams(*type));
        feedAll(*whole, stream);
        for (const auto& t : stream) feedAll(*single, Stream{t});
        EXPECT_TRUE(saved(*whole) == saved(*single));
        std::int64_t nonEmpty = 0;
        for (const auto& t : stream) nonEmpty += t.empty() ? 0 : 1;
        EXPECT_EQ(whole->stats().transactions, nonEmpty);
    }
}

TEST(EngineConformance, ARefusedCallChangesNothing) {
    const Stream stream = drifting(34, 200);
    for (const EngineType* type : engineTypes()) {
        SCOPED_TRACE(type->name);
        std::unique_ptr<Engine> engine = type->make(paramsFor(*type, {{"minsup", 0.2}, {"decay", 0.99}, {"max_length", 8}}));
        feedAll(*engine, stream);
        const Bytes before = saved(*engine);
        // A transaction longer than max_length, after two that fit.
        const FeedResult longOne = feedAll(*engine, {{1, 2}, {3}, {0, 1, 2, 3, 4, 5, 6, 7, 8}});
        EXPECT_EQ(longOne.stop, FeedResult::Stop::Refused);
        EXPECT_EQ(longOne.fed, 0u);
        EXPECT_NE(longOne.reason.find("max_length"), std::string::npos) << longOne.reason;
        // Times for an engine fed without them.
        const FeedResult timed = feedTimed(*engine, {{1}}, {5.0});
        EXPECT_EQ(timed.stop, FeedResult::Stop::Refused);
        // A merge with an engine it cannot take.
        if (type->capabilities.merges) {
            std::unique_ptr<Engine> other = type->make(paramsFor(*type, {{"minsup", 0.2}, {"decay", 0.99}, {"max_length", 8}}));
            feedAll(*other, stream);
            EXPECT_THROW(engine->merge(*other), std::invalid_argument);  // decayed per transaction
            EXPECT_THROW(engine->merge(*engine), std::invalid_argument);
        } else {
            EXPECT_THROW(engine->merge(*copyOf(*engine)), std::invalid_argument);
        }
        EXPECT_TRUE(saved(*engine) == before);
        if (!type->capabilities.takesTimes) continue;
        // Times that go back.
        std::unique_ptr<Engine> clocked = type->make(baseParams(*type));
        feedTimed(*clocked, stream, timesOf(stream.size(), 10.0));
        const Bytes timedBefore = saved(*clocked);
        EXPECT_EQ(feedTimed(*clocked, {{1}, {2}}, {100.0, 50.0}).stop, FeedResult::Stop::Refused);
        EXPECT_EQ(feedAll(*clocked, {{1}}).stop, FeedResult::Stop::Refused);
        EXPECT_TRUE(saved(*clocked) == timedBefore);
    }
}

// A read limited to k items gives the rows of at most k items of the
// unlimited read, as they are; one of r rows gives the r best by support
// (and their ties), as they are.
TEST(EngineConformance, MaxSizeAndMaxRowsChooseRowsOfTheWholeRead) {
    const Stream stream = drifting(35, 600);
    for (const EngineType* type : engineTypes()) {
        SCOPED_TRACE(type->name);
        std::unique_ptr<Engine> engine = type->make(baseParams(*type));
        feedAll(*engine, stream);
        FrequentQuery all;
        all.minSupport = 0.1;
        const ItemsetTable whole = readCopy(*engine, all);
        const auto wholeMap = asMap(whole);
        ASSERT_GT(whole.size(), 5u);
        for (std::size_t k : {1u, 2u}) {
            FrequentQuery limited = all;
            limited.maxSize = k;
            const auto got = asMap(readCopy(*engine, limited));
            std::map<std::vector<int>, std::pair<double, double>> want;
            for (const auto& [items, bounds] : wholeMap) {
                if (items.size() <= k) want[items] = bounds;
            }
            EXPECT_TRUE(got == want) << "max_size " << k;
        }
        FrequentQuery few = all;
        few.rows.maxRows = 3;
        const ItemsetTable best = readCopy(*engine, few);
        ASSERT_GE(best.size(), 3u);
        double worst = 2.0;
        std::size_t worstSize = 0;
        for (std::size_t i = 0; i < best.size(); ++i) {
            const std::vector<int> items(best.items.begin() + static_cast<long>(best.offsets[i]),
                                         best.items.begin() + static_cast<long>(best.offsets[i + 1]));
            ASSERT_TRUE(wholeMap.count(items));
            EXPECT_EQ(wholeMap.at(items).first, best.counts[i]);
            const double support = best.counts[i] / engine->stats().total;
            if (support < worst || (support == worst && sizeOf(best, i) > worstSize)) {
                worst = support;
                worstSize = sizeOf(best, i);
            }
        }
        std::size_t better = 0;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            const double support = whole.counts[i] / engine->stats().total;
            if (support > worst || (support == worst && sizeOf(whole, i) < worstSize)) ++better;
        }
        EXPECT_LT(better, 3u);
    }
}

TEST(EngineConformance, AnInterruptLeavesExactlyTheTransactionsBeforeIt) {
    // Long enough that every engine asks whether to stop on the way.
    const Stream stream = drifting(36, 20000);
    for (const EngineType* type : engineTypes()) {
        SCOPED_TRACE(type->name);
        std::unique_ptr<Engine> engine = type->make(baseParams(*type));
        const StopCheck stopLate = [](void*, std::size_t fed) { return fed >= 5000; };
        const FeedResult result = feedAll(*engine, stream, stopLate, nullptr);
        ASSERT_EQ(result.stop, FeedResult::Stop::Interrupted);
        ASSERT_GE(result.fed, 5000u);
        ASSERT_LT(result.fed, stream.size());
        std::unique_ptr<Engine> prefix = type->make(baseParams(*type));
        feedAll(*prefix, Stream(stream.begin(), stream.begin() + static_cast<long>(result.fed)));
        EXPECT_TRUE(saved(*engine) == saved(*prefix));
        // And it goes on from there as the prefix does.
        const Stream rest(stream.begin() + static_cast<long>(result.fed), stream.end());
        feedAll(*engine, rest);
        feedAll(*prefix, rest);
        EXPECT_TRUE(saved(*engine) == saved(*prefix));
    }
}

namespace {

// Every reported interval holds the brute-force count; every itemset whose
// true support reaches minsup is reported where the engine promises it
// (itemsets of at most its longest size; for an engine whose itemsets
// enter late, those of k items once (minsup - ins_sup) * total >= k - 1).
void expectHonest(const EngineType& type, Engine& engine, const ExactCounter& exact, const std::string& where) {
    const EngineParams p = engine.params();
    const auto found = asMap(readCopy(engine, [&] {
        FrequentQuery q;
        q.minSupport = p.minsup;
        return q;
    }()));
    const double tol = 1e-9 * exact.total;
    EXPECT_NEAR(engine.stats().total, exact.total, tol) << where;
    for (const auto& [items, bounds] : found) {
        const double truth = exact.of(items);
        EXPECT_LE(truth, bounds.first + tol) << "upper, " << where;
        EXPECT_GE(truth, bounds.first - bounds.second - tol) << "lower, " << where;
    }
    const std::size_t longest = type.capabilities.longestItemset;
    for (const auto& [items, count] : exact.counts) {
        if (count / exact.total < p.minsup || (longest != 0 && items.size() > longest)) continue;
        if (type.capabilities.entersLate &&
            (p.minsup - p.insSup) * exact.total < static_cast<double>(items.size()) - 1.0) {
            continue;
        }
        EXPECT_TRUE(found.count(items)) << "missed an itemset of " << items.size() << " items, " << where;
    }
}

}  // namespace

TEST(EngineConformance, CountsAreHonestAgainstABruteForceCounter) {
    const Stream stream = drifting(37, 700);
    for (const EngineType* type : engineTypes()) {
        if (!type->capabilities.errorIsBound) continue;
        SCOPED_TRACE(type->name);
        for (double decay : {1.0, 0.99}) {
            std::unique_ptr<Engine> engine = type->make(baseParams(*type, decay));
            ExactCounter exact(decay, 12);
            for (std::size_t t = 0; t < stream.size(); ++t) {
                feedAll(*engine, Stream{stream[t]});
                exact.add(stream[t]);
                if (t % 175 == 174) expectHonest(*type, *engine, exact, "decay " + std::to_string(decay) + ", at " + std::to_string(t));
            }
        }
    }
}

// Two parts of one stream, merged either way round, answer as one engine fed
// the whole stream: its total, and (where the error is a bound) counts that
// hold the whole stream's.  The second part is the older one in one order
// and the newer in the other.
TEST(EngineConformance, MergesInBothOrdersAnswerForTheWholeStream) {
    const Stream stream = drifting(38, 600);
    for (const EngineType* type : engineTypes()) {
        if (!type->capabilities.merges) continue;
        SCOPED_TRACE(type->name);
        const bool timed = type->capabilities.takesTimes;
        const double decay = timed ? 0.99 : 1.0;
        const std::vector<double> times = timesOf(stream.size());
        auto fedPart = [&](std::size_t from, std::size_t to) {
            std::unique_ptr<Engine> e = type->make(baseParams(*type, decay));
            const Stream part(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to));
            if (timed) {
                feedTimed(*e, part, std::vector<double>(times.begin() + static_cast<long>(from), times.begin() + static_cast<long>(to)));
            } else {
                feedAll(*e, part);
            }
            return e;
        };
        ExactCounter exact(decay, 12);
        for (std::size_t t = 0; t < stream.size(); ++t) exact.add(stream[t], timed ? times[t] : NAN);
        const std::unique_ptr<Engine> whole = fedPart(0, stream.size());
        for (bool olderFirst : {true, false}) {
            std::unique_ptr<Engine> into = olderFirst ? fedPart(0, 350) : fedPart(350, stream.size());
            const std::unique_ptr<Engine> other = olderFirst ? fedPart(350, stream.size()) : fedPart(0, 350);
            into->merge(*other);
            const std::string where = olderFirst ? "the older merged into the newer" : "the newer merged into the older";
            EXPECT_EQ(into->stats().transactions, whole->stats().transactions) << where;
            EXPECT_NEAR(into->stats().total, whole->stats().total, 1e-12 * whole->stats().total) << where;
            if (type->capabilities.errorIsBound) expectHonest(*type, *into, exact, where);
        }
    }
}

TEST(EngineConformance, AMergeIsRefusedWhenAParameterThatMustAgreeDiffers) {
    const Stream stream = drifting(39, 200);
    for (const EngineType* type : engineTypes()) {
        if (!type->capabilities.merges) continue;
        const EngineParams base = paramsFor(*type, {{"minsup", 0.2}, {"decay", 1.0}});
        const NamedValues values = paramValues(*type, base);
        for (std::size_t k = 0; k < type->params.size(); ++k) {
            const ParamSpec& p = type->params[k];
            if (!p.mustAgree) continue;
            SCOPED_TRACE(std::string(type->name) + ", " + p.name);
            // The same parameters but this one, moved within its range.
            NamedValues changed = values;
            double& x = changed[k].second;
            if (p.kind == ParamKind::Window) {
                x = std::isinf(x) ? 1e6 : x + 1;
            } else if (p.kind == ParamKind::Limit) {
                x = std::isinf(x) ? 1e6 : x - 1 >= p.least ? x - 1 : x + 1;
            } else {
                x = p.kind == ParamKind::Fraction ? (x > 0 ? x * 2 : 1e-3) : x * 0.99;
            }
            std::unique_ptr<Engine> a = type->make(paramsFor(*type, values));
            std::unique_ptr<Engine> b = type->make(paramsFor(*type, changed));
            feedAll(*a, stream);
            feedAll(*b, stream);
            const Bytes before = saved(*a);
            try {
                a->merge(*b);
                ADD_FAILURE() << "merged";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(p.name), std::string::npos) << e.what();
            }
            EXPECT_TRUE(saved(*a) == before);
            // Alike in every parameter but a free one, they merge.
            std::unique_ptr<Engine> c = type->make(paramsFor(*type, values));
            feedAll(*c, stream);
            EXPECT_NO_THROW(a->merge(*c));
        }
    }
}
