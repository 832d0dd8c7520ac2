// The exactness guard: long random streams and the first 10,000 transactions
// of retail.dat and T10I4D100K.dat must leave the tree, its listing and its
// frequent itemsets exactly as the first, straightforward implementation did
// (core/tests/exactness/fixtures.txt, made by generate_fixtures.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "exactness/exactness_streams.h"

namespace {

// Groups the fixture lines by the text before their first space, keeping file order, because
// compare() matches line i with checkpoint i. A file that cannot be opened gives an empty map, so
// the lookups fail rather than this function.
std::map<std::string, std::vector<std::string>> loadFixtures() {
    std::map<std::string, std::vector<std::string>> byStream;
    std::ifstream in(VARDECK_EXACTNESS_FIXTURES);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        byStream[line.substr(0, line.find(' '))].push_back(line);
    }
    return byStream;
}

// Reads the file once, on the first call. Callers compare an iterator from one call with end()
// from another, which is valid only because each call returns the same map.
const std::map<std::string, std::vector<std::string>>& fixtures() {
    static const auto loaded = loadFixtures();
    return loaded;
}

// A variable that is set, even to an empty string, wins over the compiled-in directory.
std::string dataDir() {
    const char* env = std::getenv("VARDECK_DATA");
    return env ? env : VARDECK_DATA_DIR;
}

void compare(const std::string& name, const std::vector<exactness::Checkpoint>& got) {
    const auto it = fixtures().find(name);
    ASSERT_NE(it, fixtures().end()) << "no fixtures for " << name << " in "
                                    << VARDECK_EXACTNESS_FIXTURES;
    // Guards the indexing below: with fewer fixture lines than checkpoints, it->second[i] would
    // run past the end. A failed ASSERT leaves only compare(), not the test that called it.
    ASSERT_EQ(got.size(), it->second.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(format(got[i]), it->second[i]) << name << ", checkpoint " << i + 1;
    }
}

class RandomStream : public ::testing::TestWithParam<exactness::RandomCase> {};
class FileStream : public ::testing::TestWithParam<exactness::FileCase> {};

}  // namespace

TEST_P(RandomStream, MatchesTheFirstImplementation) {
    compare(GetParam().name, exactness::runRandom(GetParam()));
}

TEST_P(FileStream, MatchesTheFirstImplementation) {
    const exactness::FileCase& fc = GetParam();
    const std::string path = dataDir() + "/" + fc.file;
    // Absent data skips the test instead of failing it, so a passing run does not prove that the
    // file streams were compared.
    if (!std::ifstream(path)) {
        GTEST_SKIP() << path << " is absent (the benchmark data lives in ../shared/data beside "
                     << "the repository; set VARDECK_DATA to point elsewhere)";
    }
    const auto stream = exactness::readFimi(path, fc.transactions);
    // A file with too few transactions stops here, before its checkpoints are compared with those
    // of the full stream.
    ASSERT_EQ(static_cast<long>(stream.size()), fc.transactions) << path;
    compare(fc.name, exactness::runFile(fc, stream));
}

TEST(ExactnessFixtures, EveryStreamHasCheckpointsThatFoundItemsets) {
    std::size_t streams = 0;
    for (const auto& rc : exactness::randomCases()) {
        const auto it = fixtures().find(rc.name);
        ASSERT_NE(it, fixtures().end()) << rc.name;
        EXPECT_GE(it->second.size(), 5u) << rc.name;
        ++streams;
    }
    for (const auto& fc : exactness::fileCases()) {
        EXPECT_NE(fixtures().find(fc.name), fixtures().end()) << fc.name;
        ++streams;
    }
    // The loops have looked up each expected name, so with distinct names a larger map can only
    // mean leftover fixtures.
    EXPECT_EQ(fixtures().size(), streams) << "fixtures for streams that no longer exist";
}

namespace {
// GoogleTest takes only letters, digits and underscores in these names, so "a-b" becomes "a_b".
// Two cases that differ only in that character would clash.
std::string randomName(const ::testing::TestParamInfo<exactness::RandomCase>& info) {
    std::string s = info.param.name;
    for (char& c : s) if (c == '-') c = '_';
    return s;
}
std::string fileName(const ::testing::TestParamInfo<exactness::FileCase>& info) {
    std::string s = info.param.name;
    for (char& c : s) if (c == '-') c = '_';
    return s;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Exactness, RandomStream,
                         ::testing::ValuesIn(exactness::randomCases()), randomName);
INSTANTIATE_TEST_SUITE_P(Exactness, FileStream, ::testing::ValuesIn(exactness::fileCases()),
                         fileName);
