// Saving and restoring engines: a restored engine goes on exactly as the
// saved one, and damaged or foreign bytes are refused, never half read.
#include <gtest/gtest.h>

#include <random>

#include "engine.h"
#include "engine_reference.h"
#include "engine_complete.h"
#include "engine_fixtures.h"

namespace {

// Each test feeds an engine a seeded stream, takes the bytes from saveEngine and gives them,
// intact or altered, to loadEngine. Two engines are compared by saving both and comparing the
// bytes, so the whole saved state counts and not just what a query shows. Altered bytes either
// keep their old checksum or go through reseal, which lets the checks behind the checksum be
// reached. The byte offsets are worked out by hand from the saved layout, so a change of format
// has to be carried into them.
Stream driftingStream(unsigned seed, int n) {
    std::mt19937 rng(seed);
    Stream stream;
    for (int t = 0; t < n; ++t) stream.push_back(driftingTransaction(rng, t));
    return stream;
}

// Gives back an empty string when the bytes load, which is why the tests for refusal compare with
// "". Exceptions unrelated to FormatError pass through to the calling test.
std::string loadError(const std::vector<unsigned char>& bytes) {
    try {
        loadEngine(bytes.data(), bytes.size());
    } catch (const FormatError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(SavedEngines, ARestoredEngineGoesOnBitForBit) {
    const Stream stream = driftingStream(3, 900);
    const Stream first(stream.begin(), stream.begin() + 450), rest(stream.begin() + 450, stream.end());
    std::vector<double> times;
    // The integer division gives three transactions in a row one time: 0, 0, 0, 0.5 and so on. The
    // cut at 450 falls between two such groups, at 74.5 and 75.
    for (std::size_t t = 0; t < stream.size(); ++t) times.push_back(0.5 * static_cast<double>(t / 3));
    const std::vector<double> firstTimes(times.begin(), times.begin() + 450), restTimes(times.begin() + 450, times.end());

    for (const bool timed : {false, true}) {
        CompleteEngine original(paramsAt(0.1, 0.995));
        timed ? feedTimed(original, first, firstTimes) : feedAll(original, first);
        const std::vector<unsigned char> saved = saveEngine(original);
        LoadedEngine loaded = loadEngine(saved.data(), saved.size());
        ASSERT_EQ(loaded.kind, EngineKind::Complete);
        // A borrowed pointer: loaded owns the engine and has to outlive it.
        CompleteEngine* complete = dynamic_cast<CompleteEngine*>(loaded.engine.get());
        ASSERT_NE(complete, nullptr);
        EXPECT_EQ(saveEngine(*complete), saved);
        timed ? feedTimed(original, rest, restTimes) : feedAll(original, rest);
        timed ? feedTimed(*complete, rest, restTimes) : feedAll(*complete, rest);
        EXPECT_EQ(saveEngine(*complete), saveEngine(original)) << "timed " << timed;
        const ItemsetTable a = original.frequent(0.1), b = complete->frequent(0.1);
        // Two empty tables would compare equal, so the answer must first be shown to hold
        // something.
        EXPECT_GT(a.size(), 10u);
        EXPECT_EQ(a.items, b.items);
        EXPECT_EQ(a.counts, b.counts);
        EXPECT_EQ(a.errors, b.errors);
    }

    ReferenceEngine original(paramsAt(0.1, 0.995));
    feedAll(original, first);
    HostSection host;
    host.labels = {"a", "b"};
    host.settings = {HostSetting::ofNumber("skipped", 2)};
    const std::vector<unsigned char> saved = saveEngine(original, host);
    LoadedEngine loaded = loadEngine(saved.data(), saved.size());
    ASSERT_EQ(loaded.kind, EngineKind::Reference);
    ReferenceEngine* reference = dynamic_cast<ReferenceEngine*>(loaded.engine.get());
    ASSERT_NE(reference, nullptr);
    EXPECT_TRUE(loaded.host == host);
    feedAll(original, rest);
    feedAll(*reference, rest);
    // Neither call passes the host section, so this compares the engines alone; the host's part
    // was compared above, before feeding went on.
    EXPECT_EQ(saveEngine(*reference), saveEngine(original));
    EXPECT_EQ(reference->frequent(0.1).counts, original.frequent(0.1).counts);
}

TEST(SavedEngines, DamagedOrForeignBytesAreRefused) {
    CompleteEngine engine(paramsAt(0.2, 0.99));
    feedAll(engine, driftingStream(5, 300));
    const std::vector<unsigned char> saved = saveEngine(engine);
    // The single-byte cases below write at offsets up to 181 in a copy of these bytes, so the
    // length has to be established first.
    ASSERT_GT(saved.size(), 200u);

    // Every cut and every flipped byte.
    for (std::size_t cut = 0; cut < saved.size(); ++cut) {
        // The first part is empty and the last lacks one byte. The full length is left out because
        // it would load.
        const std::vector<unsigned char> part(saved.begin(), saved.begin() + static_cast<long>(cut));
        EXPECT_NE(loadError(part), "") << "cut at " << cut;
    }
    for (std::size_t at = 0; at < saved.size(); ++at) {
        std::vector<unsigned char> flipped = saved;
        // Exclusive or with a nonzero value changes the byte whatever it held, so no round tests
        // intact bytes by chance.
        flipped[at] ^= 0x10;
        EXPECT_NE(loadError(flipped), "") << "flipped byte " << at;
    }

    struct Case {
        const char* what;
        std::size_t at;
        unsigned char value;
        bool resealed;
        const char* says;
    };
    // Offsets: the header is 24 bytes, then 56 of parameters, 16 of the
    // window's, 1 clock, 4 tid, 8 total, 8 work, 4 timesBase, 8 times, 8 node
    // count, then the root.
    const std::size_t clockAt = 24 + 56 + 16;
    // This comes to 173: the clock byte is at 96, the 41 bytes of fields from there end at 137,
    // and the root takes 36 more. It holds as long as the first child is written straight after
    // the root.
    const std::size_t firstChild = clockAt + 1 + 4 + 8 + 8 + 4 + 8 + 8 + 36;
    // Doubles are stored low byte first, so offset 7 of a field is its top byte, and 0x40 there
    // makes the value at least 2. The cases at offsets 0 and 8 are not resealed, yet must be
    // refused with their own message and not the checksum's.
    const Case cases[] = {
        {"another file", 0, 'X', false, "not a saved vardeck miner"},
        {"a future version", 8, 9, false, "format version 9"},
        {"an unknown engine", 12, 7, true, "unknown engine"},
        {"a decay above 1", 24 + 3 * 8 + 7, 0x40, true, "decay"},
        {"an unknown clock", clockAt, 5, true, "unknown clock"},
        {"a tolerance above 1", 24 + 56 + 7, 0x40, true, "tolerance"},
        {"a changed count", firstChild + 8, 0x55, false, "checksum"},
        {"a node ahead of the clock", firstChild + 7, 0x7f, true, "ahead of the miner's clock"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bad = saved;
        bad[c.at] = c.value;
        if (c.resealed) reseal(bad);
        // If the bytes loaded, the error would be empty and hold none of the phrases, so a wrongly
        // accepted image fails here too.
        EXPECT_NE(loadError(bad).find(c.says), std::string::npos) << c.what << ": " << loadError(bad);
    }

    // Two children of one item, with an intact checksum: made by saving a
    // tree whose first two children are 0 and 1 and renaming the second.
    CompleteEngine pair(paramsAt(0.2, 0.99));
    feedAll(pair, Stream{{0}, {1}});
    std::vector<unsigned char> twice = saveEngine(pair);
    const std::size_t secondChild = firstChild + 36;
    // Proves that offset 209 is the second child's item before it is overwritten. The offset is
    // right because the first child, fed as a lone item, has no children in between.
    ASSERT_EQ(twice[secondChild], 1);
    twice[secondChild] = 0;
    reseal(twice);
    EXPECT_NE(loadError(twice).find("held twice"), std::string::npos) << loadError(twice);
}

TEST(SavedEngines, ATreeLargerThanItsBudgetIsRefused) {
    EngineParams params = paramsAt(0.2, 0.99);
    params.nodeBudget = 100;
    CompleteEngine engine(params);
    feedAll(engine, driftingStream(5, 50));
    std::vector<unsigned char> saved = saveEngine(engine);
    // The budget is the parameters' sixth field.
    saved[24 + 5 * 8] = 1;
    // With the low byte 1 and the seven above it 0, the stored budget reads as 1, less than the
    // tree in the same bytes needs.
    for (int k = 1; k < 8; ++k) saved[24 + 5 * 8 + static_cast<std::size_t>(k)] = 0;
    reseal(saved);
    EXPECT_THROW(loadEngine(saved.data(), saved.size()), NodeBudgetExceeded);
}
