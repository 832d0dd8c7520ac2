// Saved engines are byte for byte what the format has always written: small
// streams of both engines (the complete one under both clocks) are saved and
// compared with the bytes kept in fixtures/.  A change to the format is then
// a deliberate one: set VARDECK_WRITE_SAVED_FIXTURES=1 to write the files
// anew (and say why in the commit).  fixtures/v1/ keeps the same engines in
// format version 1, whose host data was opaque bytes: such a file is refused
// while it holds host data, and read (its engine whole) once it holds none.
// fixtures/v2/ keeps them in format version 2, which held no window of the
// complete engine's recent transactions: read with an empty one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "engine.h"
#include "engine_fixtures.h"

namespace {

// Long enough, at decay 0.995, that the decayed total (about 190) times
// insSup is well above one transaction.
Stream fixtureStream(unsigned seed) {
    std::mt19937 rng(seed);
    Stream stream;
    for (int t = 0; t < 700; ++t) stream.push_back(driftingTransaction(rng, t));
    return stream;
}

std::vector<double> fixtureTimes(std::size_t n) {
    std::vector<double> times;
    for (std::size_t t = 0; t < n; ++t) times.push_back(0.25 * static_cast<double>(t / 2));
    return times;
}

std::string fixturePath(const std::string& name) {
    return std::string(VARDECK_SAVED_FIXTURES) + "/" + name;
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void compareWithFixture(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = fixturePath(name);
    if (std::getenv("VARDECK_WRITE_SAVED_FIXTURES")) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::vector<unsigned char> kept = readFile(path);
    ASSERT_FALSE(kept.empty()) << "no fixture " << path;
    EXPECT_EQ(bytes.size(), kept.size()) << name;
    EXPECT_TRUE(bytes == kept) << name << " differs from the bytes kept in " << path;
    // And the kept bytes load into an engine that saves them again.
    LoadedEngine loaded = loadEngine(kept.data(), kept.size());
    const std::vector<unsigned char> again = saveEngine(*loaded.engine, loaded.host);
    EXPECT_TRUE(again == kept) << name << " does not save again as it was read";
}

// A budget of their own, so that the bytes (which hold the budget) do not
// depend on the memory of the machine that runs the test.
EngineParams fixtureParams(double minsup) {
    EngineParams p = paramsAt(minsup, 0.995);
    p.nodeBudget = 1000000;
    p.byteBudget = std::size_t{1} << 26;
    return p;
}

HostSection fixtureHost() {
    HostSection host;
    host.labels = {"bread", "caf\xC3\xA9"};
    host.settings = {HostSetting::ofNumber("skipped", 3), HostSetting::ofText("kind", "character"),
                     HostSetting::ofMissingText("time_class"), HostSetting::ofFlag("warned_memory", false)};
    return host;
}

struct Case {
    const char* file;
    const char* engine;
    bool timed;
    unsigned seed;
    double minsup;
};
const Case kCases[] = {
    {"complete-transactions.bin", "complete", false, 11, 0.1},
    {"complete-time.bin", "complete", true, 12, 0.1},
    {"complete-transactions-low.bin", "complete", false, 13, 0.05},
    {"reference-transactions.bin", "reference", false, 11, 0.1},
    {"reference-transactions-low.bin", "reference", false, 13, 0.05},
};

std::unique_ptr<Engine> fedEngine(const Case& c) {
    const Stream stream = fixtureStream(c.seed);
    std::unique_ptr<Engine> engine = makeEngine(c.engine, fixtureParams(c.minsup));
    const FeedResult fed = c.timed ? feedTimed(*engine, stream, fixtureTimes(stream.size()))
                                   : feedAll(*engine, stream);
    EXPECT_EQ(fed.fed, stream.size()) << c.file;
    return engine;
}

// An engine read from a file of format version 2 is the engine that wrote
// it: the reference engine whole (it saves as the same engine saves now),
// the complete engine with the tree and clock it held and, as that format
// kept no window of recent transactions, an empty one whose dropped weight
// is the whole total.
void expectReadAsVersionTwoWrote(const Engine& loaded, const Engine& fed, const std::string& file) {
    const EngineStats a = loaded.stats(), b = fed.stats();
    EXPECT_EQ(a.transactions, b.transactions) << file;
    EXPECT_EQ(a.total, b.total) << file;
    EXPECT_EQ(a.clock, b.clock) << file;
    if (!fed.capabilities().keepsTransactions) {
        EXPECT_TRUE(saveEngine(loaded) == saveEngine(fed)) << file;
        return;
    }
    EXPECT_GT(a.nodes, 20u) << file;
    EXPECT_EQ(a.extra("retained"), 0u) << file;
    EXPECT_EQ(a.extra("dropped"), a.total) << file;
}

// Times after the last one of a timed engine, for feeding it more.
std::vector<double> laterTimes(const Engine& engine, std::size_t n) {
    std::vector<double> times = fixtureTimes(n);
    for (double& t : times) t += engine.stats().lastTime + 1.0;
    return times;
}

}  // namespace

TEST(SavedFixtures, EnginesSaveTheBytesKept) {
    for (const Case& c : kCases) {
        const std::unique_ptr<Engine> engine = fedEngine(c);
        ASSERT_GT(engine->stats().nodes, 20u) << c.file;
        compareWithFixture(c.file, saveEngine(*engine, fixtureHost()));
    }
}

TEST(SavedFixtures, FilesOfVersionOneAreReadOnlyWithoutHostData) {
    for (const Case& c : kCases) {
        std::vector<unsigned char> kept = readFile(fixturePath(std::string("v1/") + c.file));
        ASSERT_GT(kept.size(), 100u) << c.file;
        // As kept, with the host's opaque bytes: refused, saying how to convert.
        try {
            loadEngine(kept.data(), kept.size());
            ADD_FAILURE() << c.file << " was read with its opaque host data";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find("format version 1"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("saveRDS"), std::string::npos) << e.what();
        }
        // Without them (as R's serialization writes a miner's engine), the
        // engine is read whole: it saves as the same engine saves now.
        const std::size_t hostAt = kept.size() - 4 - 7 - 8;  // u64 n, the 7 bytes, the checksum
        std::vector<unsigned char> bare(kept.begin(), kept.begin() + static_cast<long>(hostAt) + 8);
        for (int k = 0; k < 8; ++k) bare[hostAt + static_cast<std::size_t>(k)] = 0;
        const std::uint64_t body = bare.size() - 24;
        for (int k = 0; k < 8; ++k) bare[16 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(body >> (8 * k));
        const std::uint32_t crc = slowCrc32(bare, bare.size());
        for (int k = 0; k < 4; ++k) bare.push_back(static_cast<unsigned char>(crc >> (8 * k)));
        LoadedEngine loaded = loadEngine(bare.data(), bare.size());
        EXPECT_TRUE(loaded.host.empty());
        // The same engine as the version 2 file holds.
        const std::vector<unsigned char> v2 = readFile(fixturePath(std::string("v2/") + c.file));
        EXPECT_TRUE(saveEngine(*loaded.engine) == saveEngine(*loadEngine(v2.data(), v2.size()).engine)) << c.file;
    }
}

TEST(SavedFixtures, FilesOfVersionTwoAreReadWithAnEmptyWindow) {
    for (const Case& c : kCases) {
        const std::vector<unsigned char> kept = readFile(fixturePath(std::string("v2/") + c.file));
        ASSERT_GT(kept.size(), 100u) << c.file;
        LoadedEngine loaded = loadEngine(kept.data(), kept.size());
        EXPECT_TRUE(loaded.host == fixtureHost()) << c.file;
        const std::unique_ptr<Engine> fed = fedEngine(c);
        expectReadAsVersionTwoWrote(*loaded.engine, *fed, c.file);
        // It goes on, its window filling from here.
        const Stream more = fixtureStream(c.seed + 100);
        const FeedResult result =
            c.timed ? feedTimed(*loaded.engine, more, laterTimes(*loaded.engine, more.size()))
                    : feedAll(*loaded.engine, more);
        EXPECT_EQ(result.fed, more.size()) << c.file;
        if (loaded.engine->capabilities().keepsTransactions) {
            EXPECT_GT(loaded.engine->stats().extra("retained"), 0u) << c.file;
        }
    }
}
