// The engines behind their one interface: the registry, the capabilities a
// caller asks for, the size limit of a read, and loading to one pointer.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine.h"
#include "engine_fixtures.h"

namespace {

// The generator is local and seeded, so the same seed and n give the same stream on each call. The
// tests rely on this when they feed one stream to several engines and compare the answers. The
// position t goes into each transaction together with the random state.
Stream drifting(unsigned seed, int n) {
    std::mt19937 rng(seed);
    Stream stream;
    for (int t = 0; t < n; ++t) stream.push_back(driftingTransaction(rng, t));
    return stream;
}

// Itemset i occupies items from offsets[i] up to, but not including, offsets[i + 1], so offsets
// holds one entry more than there are itemsets. Offsets 0, 1, 3 describe two itemsets, of sizes 1
// and 2.
std::size_t sizeOf(const ItemsetTable& table, std::size_t i) { return table.offsets[i + 1] - table.offsets[i]; }

}  // namespace

TEST(EngineFace, TheRegistryKnowsEachEngineByNameAndKind) {
    struct Case {
        const char* name;
        EngineKind kind;
        bool takesTimes, merges, readingChangesCounts, errorIsBound, keepsTransactions, minesWhenRead;
    };
    // The flags are positional and must follow the order of the fields in Case; swapping two of
    // them would still compile.
    const Case cases[] = {
        {"complete", EngineKind::Complete, true, true, false, true, true, false},
        {"reference", EngineKind::Reference, false, false, true, false, false, false},
        {"exact", EngineKind::Exact, true, true, false, true, true, true},
    };
    for (const Case& c : cases) {
        const EngineType* byName = findEngineType(c.name);
        ASSERT_NE(byName, nullptr) << c.name;
        // Compares addresses, not contents: both lookups must lead to the same registry entry.
        EXPECT_EQ(byName, findEngineType(c.kind)) << c.name;
        const std::unique_ptr<Engine> engine = makeEngine(c.name, paramsAt(0.1, 0.99));
        EXPECT_EQ(engine->kind(), c.kind);
        EXPECT_STREQ(engine->name(), c.name);
        const EngineCapabilities caps = engine->capabilities();
        EXPECT_EQ(caps.takesTimes, c.takesTimes) << c.name;
        EXPECT_EQ(caps.merges, c.merges) << c.name;
        EXPECT_EQ(caps.readingChangesCounts, c.readingChangesCounts) << c.name;
        EXPECT_EQ(caps.errorIsBound, c.errorIsBound) << c.name;
        EXPECT_EQ(caps.keepsTransactions, c.keepsTransactions) << c.name;
        EXPECT_EQ(caps.minesWhenRead, c.minesWhenRead) << c.name;
    }
    // The name extends the registered "exact", so a lookup that matched only a prefix would fail
    // here. An unknown name gives a null pointer from the lookup, but an exception from makeEngine
    // below.
    EXPECT_EQ(findEngineType("exactly"), nullptr);
    EXPECT_EQ(findEngineType(static_cast<EngineKind>(0)), nullptr);
    EXPECT_THROW(makeEngine("exactly", paramsAt(0.1, 0.99)), std::invalid_argument);
}

// A read limited to k items gives exactly the itemsets of at most k items of
// the unlimited read, with the same counts and errors.
TEST(EngineFace, MaxSizeKeepsTheSmallerItemsetsAsTheyAre) {
    const Stream stream = drifting(21, 800);
    for (const char* name : {"complete", "reference", "exact"}) {
        for (const bool guaranteed : {false, true}) {
            const std::unique_ptr<Engine> whole = makeEngine(name, paramsAt(0.05, 0.995));
            feedAll(*whole, stream);
            const ItemsetTable all = whole->frequent(0.05, guaranteed);
            // The largest size sets the range of limits tried below, and the assertion after the
            // loop keeps the test from passing on single items alone.
            std::size_t largest = 0;
            for (std::size_t i = 0; i < all.size(); ++i) largest = std::max(largest, sizeOf(all, i));
            // The reference tree misses most larger itemsets (see its rules).
            ASSERT_GE(largest, std::string(name) == "reference" ? 2u : 3u) << name;
            // Goes one past the largest size: with a largest itemset of 3 the limits are 1 to 4,
            // and limits 3 and 4 must both return the whole table.
            for (std::size_t maxSize = 1; maxSize <= largest + 1; ++maxSize) {
                // A fresh engine: the reference engine's reads change its counts.
                const std::unique_ptr<Engine> limited = makeEngine(name, paramsAt(0.05, 0.995));
                feedAll(*limited, stream);
                const ItemsetTable some = limited->frequent(0.05, guaranteed, maxSize);
                // Only end offsets are appended below, so the comparison relies on a new table
                // already holding the leading 0.
                ItemsetTable expected;
                for (std::size_t i = 0; i < all.size(); ++i) {
                    // Skipping keeps the order of the unlimited read, so the limited read must
                    // list its itemsets in that order too. With sizes 1, 2, 1 and a limit of 1,
                    // the first and third remain and the offsets become 0, 1, 2.
                    if (sizeOf(all, i) > maxSize) continue;
                    expected.items.insert(expected.items.end(), all.items.begin() + static_cast<long>(all.offsets[i]),
                                          all.items.begin() + static_cast<long>(all.offsets[i + 1]));
                    expected.offsets.push_back(expected.items.size());
                    expected.counts.push_back(all.counts[i]);
                    expected.errors.push_back(all.errors[i]);
                }
                // The tables are compared exactly, without a tolerance, so a limit may not alter
                // even the rounding of a count or error.
                EXPECT_EQ(some.items, expected.items) << name << " maxSize " << maxSize;
                EXPECT_EQ(some.offsets, expected.offsets) << name << " maxSize " << maxSize;
                EXPECT_EQ(some.counts, expected.counts) << name << " maxSize " << maxSize;
                EXPECT_EQ(some.errors, expected.errors) << name << " maxSize " << maxSize;
            }
        }
    }
}

TEST(EngineFace, ALoadedEngineIsOnePointerOfItsKind) {
    const Stream stream = drifting(22, 300);
    for (const char* name : {"complete", "reference", "exact"}) {
        const std::unique_ptr<Engine> engine = makeEngine(name, paramsAt(0.1, 0.99));
        feedAll(*engine, stream);
        const std::vector<unsigned char> saved = saveEngine(*engine);
        EXPECT_EQ(saved.size(), engine->savedSize());
        LoadedEngine loaded = loadEngine(saved.data(), saved.size());
        ASSERT_TRUE(loaded.engine) << name;
        EXPECT_EQ(loaded.engine->kind(), engine->kind());
        EXPECT_EQ(loaded.kind, engine->kind());
        // Saving the loaded engine again must give the same bytes, so loading may not lose or
        // reorder anything that a save writes.
        EXPECT_EQ(saveEngine(*loaded.engine), saved) << name;
    }
}

TEST(EngineFace, OnlyEnginesThatMergeMerge) {
    const Stream stream = drifting(23, 100);
    // All three engines get equal parameters and the same stream, so the refusals below come from
    // the kinds, not from differing settings.
    const std::unique_ptr<Engine> reference = makeEngine("reference", paramsAt(0.1, 1.0));
    const std::unique_ptr<Engine> complete = makeEngine("complete", paramsAt(0.1, 1.0));
    const std::unique_ptr<Engine> exact = makeEngine("exact", paramsAt(0.1, 1.0));
    feedAll(*reference, stream);
    feedAll(*complete, stream);
    feedAll(*exact, stream);
    const std::vector<unsigned char> before = saveEngine(*complete);
    const std::vector<unsigned char> exactBefore = saveEngine(*exact);
    EXPECT_THROW(reference->merge(*complete), std::invalid_argument);
    EXPECT_THROW(complete->merge(*reference), std::invalid_argument);
    // Complete and exact each support merging, but only with their own kind, so both directions
    // are tried.
    EXPECT_THROW(complete->merge(*exact), std::invalid_argument);
    EXPECT_THROW(exact->merge(*complete), std::invalid_argument);
    // A refused merge must leave the receiving engine, and the one passed in, byte for byte as
    // they were.
    EXPECT_EQ(saveEngine(*complete), before);
    EXPECT_EQ(saveEngine(*exact), exactBefore);
}
