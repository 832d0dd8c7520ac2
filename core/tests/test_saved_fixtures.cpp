// Saved engines are byte for byte what the format has always written: small
// streams of both engines (the complete one under both clocks) are saved and
// compared with the bytes kept in fixtures/, which were written before the
// engines were put behind one interface.  A change to the format is then a
// deliberate one: set VARDECK_WRITE_SAVED_FIXTURES=1 to write the files anew
// (and say why in the commit).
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
    const HostData host{loaded.host.data(), loaded.host.size()};
    const std::vector<unsigned char> again = saveEngine(*loaded.engine, host);
    EXPECT_TRUE(again == kept) << name << " does not save again as it was read";
}

const std::vector<unsigned char> kHost{'h', 'o', 's', 't', 0, 1, 2};

}  // namespace

TEST(SavedFixtures, EnginesSaveTheBytesKept) {
    struct Case {
        const char* file;
        const char* engine;
        bool timed;
        unsigned seed;
        double minsup;
    };
    const Case cases[] = {
        {"complete-transactions.bin", "complete", false, 11, 0.1},
        {"complete-time.bin", "complete", true, 12, 0.1},
        {"complete-transactions-low.bin", "complete", false, 13, 0.05},
        {"reference-transactions.bin", "reference", false, 11, 0.1},
        {"reference-transactions-low.bin", "reference", false, 13, 0.05},
    };
    for (const Case& c : cases) {
        const Stream stream = fixtureStream(c.seed);
        const HostData host{kHost.data(), kHost.size()};
        const std::unique_ptr<Engine> engine = makeEngine(c.engine, paramsAt(c.minsup, 0.995));
        const FeedResult fed = c.timed ? feedTimed(*engine, stream, fixtureTimes(stream.size()))
                                       : feedAll(*engine, stream);
        ASSERT_EQ(fed.fed, stream.size()) << c.file;
        ASSERT_GT(engine->stats().nodes, 20u) << c.file;
        compareWithFixture(c.file, saveEngine(*engine, host));
    }
}
