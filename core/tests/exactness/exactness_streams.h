// The streams of the exactness guard and what is recorded of them.
//
// Each stream is fed to a Trie; at its checkpoints three things are hashed:
// the whole tree with every count, error and tid printed exactly, the full
// listing printTree(nullptr, -1, 0), and the complete result of
// getMostFrequentItemset(total).  The generator (generate_fixtures.cpp, built
// against the first, straightforward implementation of the tree) writes them
// to fixtures.txt; test_exactness.cpp recomputes them with the code of today.
// Only the public interface of trie.h is used, so both build from this file.
#ifndef VARDECK_EXACTNESS_STREAMS_H
#define VARDECK_EXACTNESS_STREAMS_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "trie.h"

namespace exactness {

struct Checkpoint {
    std::string stream;
    long transactions;    // fed so far
    std::size_t nodes;
    std::size_t frequent;
    std::uint64_t treeHash, listingHash, frequentHash;
    std::string sample;   // the first frequent itemsets, readable
};

inline std::uint64_t fnv(std::uint64_t h, const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}
inline std::uint64_t fnv(const std::string& s) { return fnv(1469598103934665603ull, s); }

inline std::string hex(std::uint64_t h) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// One line: "stream n nodes frequent treeHash listingHash frequentHash | sample".
inline std::string format(const Checkpoint& c) {
    std::ostringstream out;
    out << c.stream << ' ' << c.transactions << ' ' << c.nodes << ' ' << c.frequent << ' '
        << hex(c.treeHash) << ' ' << hex(c.listingHash) << ' ' << hex(c.frequentHash) << " |"
        << c.sample;
    return out.str();
}

// Leaves the tree's output pointing at a stream that is gone: callers that
// print afterwards set it again.
inline Checkpoint record(Trie& trie, const std::string& stream, long n, double total) {
    Checkpoint c{stream, n, 0, 0, 0, 0, 0, {}};
    // Pre-order, every double in hexadecimal: equal only when bit for bit equal.
    std::ostringstream tree;
    struct Frame { const Node* node; std::size_t next; };
    std::vector<Frame> frames{{trie.root, 0}};
    while (!frames.empty()) {
        Frame& top = frames.back();
        if (top.next == top.node->children.size()) {
            tree << ']';
            frames.pop_back();
            continue;
        }
        const Node* child = top.node->children[top.next++];
        ++c.nodes;
        tree << child->item << '(' << std::hexfloat << child->count << ',' << child->err << ','
             << std::dec << child->lastTid << ")[";
        frames.push_back({child, 0});
    }
    c.treeHash = fnv(tree.str());

    std::ostringstream listing;
    trie.setOutput(listing);
    trie.printTree(nullptr, -1, 0);
    c.listingHash = fnv(listing.str());

    const std::vector<std::vector<int>> found = trie.getMostFrequentItemset(total);
    c.frequent = found.size() - 2;
    std::ostringstream all, sample;
    for (const auto& v : found) {
        all << '{';
        for (int x : v) all << x << ',';
        all << '}';
    }
    c.frequentHash = fnv(all.str());
    for (std::size_t i = 0; i < c.frequent && i < 4; ++i) {
        sample << " {";
        for (std::size_t j = 0; j < found[i].size(); ++j) sample << (j ? "," : "") << found[i][j];
        sample << "}:" << found[c.frequent][i] << '/' << found[c.frequent + 1][i];
    }
    c.sample = sample.str();
    return c;
}

struct FileCase {
    const char* name;
    const char* file;
    long transactions;
    double minsup, insSup, pruningSup;
};

inline void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

struct RandomCase {
    const char* name;
    unsigned seed;
    int alphabet, maxLength;
    long transactions;
    double decay, minsup, insSup, pruningSup;
    bool oddities;  // tids stepping back, totals of 0 or below, direct adds and deletes
};

inline void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

// retail.dat is cut at 1,000 transactions: the first implementation needs
// about five minutes for those already, and hours for 10,000.
inline const std::vector<FileCase>& fileCases() {
    static const std::vector<FileCase> cases{
        {"retail-1k", "retail.dat", 1000, 0.01, 0.008, 0.007},
        {"T10I4D100K-10k", "T10I4D100K.dat", 10000, 0.01, 0.008, 0.007},
    };
    return cases;
}

inline const std::vector<RandomCase>& randomCases() {
    static const std::vector<RandomCase> cases{
        {"random-sparse", 11, 3000, 12, 30000, 0.999, 0.004, 0.0032, 0.0028, false},
        {"random-skewed", 12, 60, 14, 20000, 0.998, 0.02, 0.016, 0.014, false},
        {"random-dense", 13, 14, 9, 6000, 0.99, 0.1, 0.08, 0.07, false},
        {"random-odd", 14, 40, 10, 12000, 0.995, 0.03, 0.024, 0.021, true},
    };
    return cases;
}

// Reads the first `limit` transactions of a FIMI file; empty when unreadable.
inline std::vector<Itemset> readFimi(const std::string& path, long limit) {
    std::vector<Itemset> stream;
    std::ifstream in(path);
    for (std::string line; static_cast<long>(stream.size()) < limit && std::getline(in, line);) {
        std::istringstream words(line);
        Itemset t;
        for (int item; words >> item;) t.push_back(item);
        stream.push_back(std::move(t));
    }
    return stream;
}

// Feeds a file's transactions as the R layer does (tids 1, 2, ..., decay
// 0.999, upperSupport = insSup) with checkpoints at each fifth of the stream.
inline std::vector<Checkpoint> runFile(const FileCase& fc, const std::vector<Itemset>& stream) {
    std::vector<Checkpoint> out;
    Trie trie;
    const double decay = 0.999;
    trie.updateParams(decay, fc.minsup, fc.insSup, fc.pruningSup);
    double total = 0.0;
    const long n = static_cast<long>(stream.size());
    for (long i = 0; i < n; ++i) {
        total = decay * total + 1.0;
        trie.processTransaction(stream[static_cast<std::size_t>(i)], static_cast<int>(i + 1), decay,
                                fc.insSup, total);
        if ((i + 1) % (n / 5 > 0 ? n / 5 : 1) == 0 || i + 1 == n) {
            out.push_back(record(trie, fc.name, i + 1, total));
        }
    }
    return out;
}

// A random stream with a skewed item distribution (small items are common),
// repeated items now and then, and supports changed halfway through.
inline std::vector<Checkpoint> runRandom(const RandomCase& rc) {
    std::vector<Checkpoint> out;
    std::mt19937 rng(rc.seed);
    std::ostringstream sink;
    Trie trie;
    trie.setOutput(sink);
    trie.updateParams(rc.decay, rc.minsup, rc.insSup, rc.pruningSup);
    double total = 0.0;
    int tid = 0;
    for (long n = 1; n <= rc.transactions; ++n) {
        Itemset t(rng() % (static_cast<unsigned>(rc.maxLength) + 1));
        for (int& item : t) {
            const unsigned a = rng() % static_cast<unsigned>(rc.alphabet);
            const unsigned b = rng() % static_cast<unsigned>(rc.alphabet);
            item = static_cast<int>(a < b ? a : b);
        }
        ++tid;
        total = rc.decay * total + 1.0;
        double passed = total;
        if (rc.oddities) {
            if (rng() % 40 == 0) tid -= 3;
            if (rng() % 90 == 0) passed = (rng() % 2) ? 0.0 : -total;
            if (rng() % 60 == 0 && !t.empty()) trie.addItemsetDirectly(t);
            if (rng() % 50 == 0 && t.size() > 1) {
                trie.deleteItemset(Itemset(t.begin(), t.begin() + 1 + rng() % t.size()));
            }
        }
        trie.processTransaction(t, tid, rc.decay, rc.insSup, passed);
        if (n == rc.transactions / 2) {
            trie.updateParams(-1, rc.minsup * 0.75, rc.insSup * 0.75, rc.pruningSup * 0.75);
        }
        if (n % (rc.transactions / 5) == 0 || n == rc.transactions) {
            out.push_back(record(trie, rc.name, n, total));
            trie.setOutput(sink);  // record() listed the tree into a stream of its own
        }
    }
    return out;
}

}  // namespace exactness

#endif
