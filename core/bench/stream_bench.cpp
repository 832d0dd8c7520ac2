// Streams a FIMI file (one transaction per line, items as decimal integers)
// or a synthetic stream through the tree exactly as the R layer does: tids
// 1, 2, ..., the decayed total = decay * total + 1 before each transaction,
// and the same decay and upper-estimate ratio on every call.
//
//   vardeck_bench FILE|synthetic MINSUP [INS_SUP PRUNING_SUP] [--limit N] [--label TEXT]
//                 [--engine trie|NAME] [--decay D] [--max-nodes N] [--save]
//
// One line of key=value pairs goes to stdout (engine_mb: the memory the
// engine reports it holds, 0 for the bare tree).  --engine picks what is
// fed: the bare tree (the default; INS_SUP and PRUNING_SUP default to 0.8
// and 0.7 times MINSUP, upperSupport = INS_SUP), or an engine of the R API
// by name, made as stream_miner() makes it: from its parameters by name,
// with its schema's defaults for those not given (its insertion supports,
// its node and byte budgets; --max-nodes gives a budget), and fed chunks of
// 2,048 transactions as the R API feeds them.  A feed the engine refuses
// ends the run with outcome=refused and its reason (exit status 3); an
// exception (memory exhausted, a read refused) with outcome=error and its
// message (exit status 4); otherwise outcome=done.  --save then times
// saving the engine to bytes and loading them back (save_seconds,
// load_seconds, saved_bytes).
// Built twice: vardeck_bench times the library as it ships, and
// vardeck_bench_counted adds the work counters (nodes visited and child
// lookups per transaction), which do not depend on the machine.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "trie.h"

namespace {

std::vector<Itemset> readFimi(const std::string& path, long limit) {
    std::vector<Itemset> stream;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    for (std::string line; (limit < 0 || static_cast<long>(stream.size()) < limit) &&
                           std::getline(in, line);) {
        std::istringstream words(line);
        Itemset t;
        for (int item; words >> item;) t.push_back(item);
        stream.push_back(std::move(t));
    }
    return stream;
}

// A wide, sparse stream: 1,000,000 distinct items, one to four items per
// transaction, half of them drawn from 200 common items so that something is
// frequent at all.
std::vector<Itemset> synthetic(long n) {
    std::mt19937 rng(20261222);
    std::vector<Itemset> stream;
    for (long i = 0; i < n; ++i) {
        Itemset t(1 + rng() % 4);
        for (int& item : t) {
            item = (rng() % 2) ? static_cast<int>(rng() % 200) : static_cast<int>(rng() % 1000000);
        }
        stream.push_back(std::move(t));
    }
    return stream;
}

// Heap bytes in use: malloc's (its arena and the blocks it maps on its own)
// and the chunks the tree's block pool maps itself.
std::size_t heapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd + pooledChunkBytes();
#else
    return pooledChunkBytes();
#endif
}

std::size_t countNodes(const Trie& trie) {
    std::size_t nodes = 0;
    std::vector<const Node*> stack{trie.root};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        for (const Node* c : n->children) {
            ++nodes;
            stack.push_back(c);
        }
    }
    return nodes;
}

std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    long limit = -1;
    std::string label, engine = "trie";
    double decay = 0.999;
    double maxNodes = 0.0;
    bool save = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--engine") && i + 1 < argc) {
            engine = argv[++i];
        } else if (!std::strcmp(argv[i], "--max-nodes") && i + 1 < argc) {
            maxNodes = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--save")) {
            save = true;
        } else if (!std::strcmp(argv[i], "--decay") && i + 1 < argc) {
            decay = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--limit") && i + 1 < argc) {
            limit = std::atol(argv[++i]);
        } else if (!std::strcmp(argv[i], "--label") && i + 1 < argc) {
            label = argv[++i];
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 2 && positional.size() != 4) {
        std::fprintf(stderr, "usage: %s FILE|synthetic MINSUP [INS_SUP PRUNING_SUP] [--limit N] [--label TEXT]\n", argv[0]);
        return 2;
    }
    const double minsup = std::atof(positional[1].c_str());
    const bool supportsGiven = positional.size() == 4;
    double insSup = supportsGiven ? std::atof(positional[2].c_str()) : 0.8 * minsup;
    double pruningSup = supportsGiven ? std::atof(positional[3].c_str()) : 0.7 * minsup;

    const std::vector<Itemset> stream =
        positional[0] == "synthetic" ? synthetic(limit < 0 ? 200000 : limit)
                                     : readFimi(positional[0], limit);
    std::string name = positional[0];
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);

    const std::size_t heapBefore = heapInUse();
    std::uint64_t hash = 1469598103934665603ull;
    std::size_t nodes = 0, frequent = 0, heapTree = 0, engineBytes = 0;
    double seconds = 0.0, saveSeconds = 0.0, loadSeconds = 0.0;
    std::size_t savedBytes = 0;
    std::string outcome = "done";
    int status = 0;
    if (engine != "trie") {
        const EngineType* type = findEngineType(engine);
        if (!type) {
            std::fprintf(stderr, "no engine %s\n", engine.c_str());
            return 2;
        }
        // The parameters as stream_miner() would hand them over: those the
        // engine takes, by name.
        NamedValues given{{"minsup", minsup}, {"decay", decay}};
        if (supportsGiven) given.insert(given.end(), {{"ins_sup", insSup}, {"pruning_sup", pruningSup}});
        if (maxNodes > 0) given.push_back({"max_nodes", maxNodes});
        NamedValues taken;
        for (const auto& g : given) {
            for (const ParamSpec& param : type->params) {
                if (g.first == param.name) taken.push_back(g);
            }
        }
        EngineParams p;
        try {
            p = paramsOf(*type, taken);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
        insSup = p.insSup;
        pruningSup = p.pruningSup;
        std::vector<int> items;
        std::vector<std::int64_t> offsets{0};
        for (const Itemset& t : stream) {
            items.insert(items.end(), t.begin(), t.end());
            offsets.push_back(static_cast<std::int64_t>(items.size()));
        }
        auto run = [&](auto& e, auto read) {
            const auto begin = std::chrono::steady_clock::now();
            for (std::size_t from = 0; from < stream.size(); from += 2048) {
                const std::size_t count = std::min<std::size_t>(2048, stream.size() - from);
                std::vector<std::int64_t> chunk(offsets.begin() + static_cast<long>(from),
                                                offsets.begin() + static_cast<long>(from + count + 1));
                for (auto& o : chunk) o -= offsets[from];
                const FeedResult r = e.feed({items.data() + offsets[from], chunk.data(), count});
                if (r.stop != FeedResult::Stop::None) {
                    outcome = "refused at transaction " + std::to_string(from + r.fed + 1) + ": " + r.reason;
                    status = 3;
                    break;
                }
            }
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            heapTree = heapInUse() - heapBefore;
            nodes = e.stats().nodes;
            engineBytes = e.stats().bytes;
            const ItemsetTable found = read(e);
            frequent = found.size();
            hash = fnv(hash, found.items.data(), found.items.size() * sizeof(int));
            hash = fnv(hash, found.counts.data(), found.counts.size() * sizeof(double));
            if (!save) return;
            const auto saving = std::chrono::steady_clock::now();
            const std::vector<unsigned char> bytes = saveEngine(e);
            const auto loading = std::chrono::steady_clock::now();
            const LoadedEngine back = loadEngine(bytes.data(), bytes.size());
            const auto done = std::chrono::steady_clock::now();
            saveSeconds = std::chrono::duration<double>(loading - saving).count();
            loadSeconds = std::chrono::duration<double>(done - loading).count();
            savedBytes = bytes.size();
        };
        try {
            const std::unique_ptr<Engine> e = type->make(p);
            run(*e, [&](Engine& x) { return x.frequent(minsup); });
        } catch (const std::exception& e) {
            outcome = std::string("error: ") + e.what();
            status = 4;
        }
    } else {
        Trie trie;
        trie.updateParams(decay, minsup, insSup, pruningSup);
        double total = 0.0;
        int tid = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (const Itemset& t : stream) {
            ++tid;
            total = decay * total + 1.0;
            trie.processTransaction(t, tid, decay, insSup, total);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        heapTree = heapInUse() - heapBefore;
        nodes = countNodes(trie);
        const auto found = trie.getMostFrequentItemset(total);
        frequent = found.size() - 2;
        for (const auto& v : found) {
            const std::size_t n = v.size();
            hash = fnv(hash, &n, sizeof n);
            hash = fnv(hash, v.data(), v.size() * sizeof(int));
        }
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const double n = static_cast<double>(stream.size());
    std::printf("label=%s file=%s transactions=%zu minsup=%g insSup=%g pruningSup=%g decay=%g "
                "seconds=%.4f tx_per_s=%.1f ns_per_tx=%.0f nodes=%zu frequent=%zu "
                "peak_rss_mb=%.1f heap_bytes_per_node=%.1f engine_mb=%.2f",
                label.empty() ? "-" : label.c_str(), name.c_str(), stream.size(), minsup, insSup,
                pruningSup, decay, seconds, n / seconds, 1e9 * seconds / n, nodes, frequent,
                usage.ru_maxrss / 1024.0, nodes ? static_cast<double>(heapTree) / nodes : 0.0,
                static_cast<double>(engineBytes) / 1e6);
#ifdef VARDECK_WORK_COUNTERS
    std::printf(" visits_per_tx=%.1f lookups_per_tx=%.1f estimates_per_tx=%.1f subset_counts_per_tx=%.1f"
                " created_per_tx=%.1f freed_per_tx=%.1f window_counts_per_tx=%.2f",
                workCounters.nodesVisited / n, workCounters.childLookups / n,
                workCounters.estimates / n, workCounters.subsetCounts / n,
                workCounters.nodesCreated / n, workCounters.nodesFreed / n, workCounters.windowCounts / n);
#endif
    if (save) {
        std::printf(" save_seconds=%.3f load_seconds=%.3f saved_bytes=%zu", saveSeconds, loadSeconds,
                    savedBytes);
    }
    // Last, as it may hold spaces.
    std::printf(" engine=%s result_hash=%016" PRIx64 " outcome=%s\n", engine.c_str(), hash, outcome.c_str());
    return status;
}
