// The exact engine on a FIMI file: feeding speed, the time of a query every
// N transactions over the stream, and the memory of the retained window.
//
//   vardeck_exact_bench FILE MINSUP [--every N] [--decay D] [--tolerance T]
//                       [--limit N] [--max-size K] [--repeat R] [--label TEXT]
//                       [--engine exact|complete] [--timeout S]
//
// Three runs over the same stream, each with a fresh engine:
//   feed:   the whole file in chunks of 2,048 (as the R API feeds), no query:
//           items per second, the engine's bytes and the growth of RSS, per
//           retained item occurrence;
//   stream: the file with a query (frequent itemsets at MINSUP) every N
//           transactions: the median and largest query time, and the time of
//           the whole file with its queries;
//   (with --repeat R) each query repeated R times, its median kept.
// With --engine complete the same stream and queries go to the complete
// engine (insSup 0.5 minsup, pruningSup 0.875 insSup, its R defaults) for a
// side-by-side figure; it stops after S seconds (default 600) of the stream
// with its queries, or at its node budget, and says so (stopped_at=).
// One line of key=value pairs goes to stdout.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_complete.h"
#include "engine_exact.h"

namespace {

using Timer = std::chrono::steady_clock;

double since(Timer::time_point start) {
    return std::chrono::duration<double>(Timer::now() - start).count();
}

struct Stream {
    std::vector<int> items;
    std::vector<std::int64_t> offsets{0};
    std::size_t size() const { return offsets.size() - 1; }
};

Stream readFimi(const std::string& path, long limit) {
    Stream s;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    for (std::string line; (limit < 0 || static_cast<long>(s.size()) < limit) && std::getline(in, line);) {
        std::istringstream words(line);
        for (int item; words >> item;) s.items.push_back(item);
        s.offsets.push_back(static_cast<std::int64_t>(s.items.size()));
    }
    return s;
}

// Resident memory of the process now, in bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Feeds transactions [from, to) in chunks of 2,048.
template <class Engine>
bool feedRange(Engine& engine, const Stream& s, std::size_t from, std::size_t to) {
    std::vector<std::int64_t> chunk;
    while (from < to) {
        const std::size_t count = std::min<std::size_t>(2048, to - from);
        chunk.assign(s.offsets.begin() + static_cast<long>(from),
                     s.offsets.begin() + static_cast<long>(from + count + 1));
        for (auto& o : chunk) o -= s.offsets[from];
        const FeedResult r = engine.feed({s.items.data() + s.offsets[from], chunk.data(), count});
        if (r.stop != FeedResult::Stop::None) {
            std::fprintf(stderr, "stopped: %s\n", r.reason.c_str());
            return false;
        }
        from += count;
    }
    return true;
}

// The complete engine on the stream with its queries, as long as it lasts.
int runComplete(const Stream& stream, const std::string& name, double minsup, double decay,
                long every, double timeout) {
    EngineParams p;
    p.minsup = minsup;
    p.insSup = 0.5 * minsup;
    p.pruningSup = 0.875 * p.insSup;
    p.upperSup = p.insSup;
    p.decay = decay;
    CompleteEngine engine(p);
    std::vector<double> queryMs;
    std::size_t at = 0, found = 0;
    std::string stopped = "none";
    const auto start = Timer::now();
    while (at < stream.size()) {
        const std::size_t to = std::min(stream.size(), at + static_cast<std::size_t>(every));
        // A transaction at a time past the first: the budget may stop it anywhere.
        for (std::size_t t = at; t < to; ++t) {
            if (!feedRange(engine, stream, t, t + 1)) {
                stopped = "refused@" + std::to_string(t + 1);
                break;
            }
            if (since(start) > timeout) {
                stopped = "timeout@" + std::to_string(t + 1);
                break;
            }
        }
        if (stopped != "none") break;
        at = to;
        if (to % static_cast<std::size_t>(every) != 0) break;
        const auto q = Timer::now();
        found = engine.frequent(minsup).size();
        queryMs.push_back(1e3 * since(q));
    }
    std::printf("label=complete file=%s minsup=%g decay=%g every=%ld transactions=%zu queries=%zu "
                "median_query_ms=%.3f whole_with_queries_s=%.4f itemsets_last=%zu nodes=%zu "
                "stopped_at=%s\n", name.c_str(), minsup, decay, every, stream.size(), queryMs.size(),
                median(queryMs), since(start), found, engine.stats().nodes, stopped.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    long limit = -1, every = 1000, repeat = 1;
    std::size_t maxSize = 0;
    double decay = 0.999, tolerance = 1e-6;
    std::string label, engineName = "exact";
    double timeout = 600.0;
    for (int i = 1; i < argc; ++i) {
        auto next = [&]() { return i + 1 < argc ? argv[++i] : (std::exit(2), nullptr); };
        if (!std::strcmp(argv[i], "--every")) {
            every = std::atol(next());
        } else if (!std::strcmp(argv[i], "--decay")) {
            decay = std::atof(next());
        } else if (!std::strcmp(argv[i], "--tolerance")) {
            tolerance = std::atof(next());
        } else if (!std::strcmp(argv[i], "--limit")) {
            limit = std::atol(next());
        } else if (!std::strcmp(argv[i], "--max-size")) {
            maxSize = static_cast<std::size_t>(std::atol(next()));
        } else if (!std::strcmp(argv[i], "--repeat")) {
            repeat = std::max(1L, std::atol(next()));
        } else if (!std::strcmp(argv[i], "--label")) {
            label = next();
        } else if (!std::strcmp(argv[i], "--engine")) {
            engineName = next();
        } else if (!std::strcmp(argv[i], "--timeout")) {
            timeout = std::atof(next());
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 2 || every <= 0) {
        std::fprintf(stderr, "usage: %s FILE MINSUP [--every N] [--decay D] [--tolerance T] "
                             "[--limit N] [--max-size K] [--repeat R] [--label TEXT]\n", argv[0]);
        return 2;
    }
    const double minsup = std::atof(positional[1].c_str());
    const Stream stream = readFimi(positional[0], limit);
    std::string name = positional[0];
    if (name.find_last_of('/') != std::string::npos) name = name.substr(name.find_last_of('/') + 1);

    if (engineName == "complete") return runComplete(stream, name, minsup, decay, every, timeout);
    EngineParams p;
    p.minsup = minsup;
    p.insSup = 0.8 * minsup;
    p.pruningSup = 0.7 * minsup;
    p.upperSup = p.insSup;
    p.decay = decay;
    p.tolerance = tolerance;
    p.maxItemsets = std::size_t{1} << 40;  // the harness measures, it does not refuse

    // Feeding alone, and the memory of what is retained.
    const std::size_t rssBefore = residentBytes();
    double feedSeconds;
    EngineStats fed;
    std::size_t rssGrowth;
    {
        ExactEngine engine(p);
        const auto start = Timer::now();
        if (!feedRange(engine, stream, 0, stream.size())) return 1;
        feedSeconds = since(start);
        fed = engine.stats();
        const TransactionWindow::Parts parts = engine.window().parts();
        std::fprintf(stderr, "bytes by part: items %zu, per transaction %zu, chunks %zu (live %zu), "
                             "slots %zu (live %zu), hash %zu\n",
                     parts.items, parts.perTransaction, parts.chunks, parts.chunksLive, parts.slots,
                     parts.slotsLive, parts.hash);
        rssGrowth = residentBytes() - rssBefore;
    }

    // The stream with its queries.
    std::vector<double> queryMs;
    std::size_t lastFound = 0, mostFound = 0;
    double whole;
    {
        ExactEngine engine(p);
        const auto start = Timer::now();
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t to = std::min(stream.size(), at + static_cast<std::size_t>(every));
            if (!feedRange(engine, stream, at, to)) return 1;
            at = to;
            if (to % static_cast<std::size_t>(every) != 0) break;  // a query at every full N only
            std::vector<double> runs;
            for (long r = 0; r < repeat; ++r) {
                const auto q = Timer::now();
                const ItemsetTable found = engine.frequent(minsup, false, maxSize);
                runs.push_back(1e3 * since(q));
                lastFound = found.size();
            }
            queryMs.push_back(median(runs));
            if (std::getenv("EXACT_BENCH_VERBOSE")) {
                std::fprintf(stderr, "query at %zu: %.3f ms, %zu itemsets, %zu retained\n", to,
                             queryMs.back(), lastFound, static_cast<std::size_t>(engine.stats().extra("retained")));
            }
            mostFound = std::max(mostFound, lastFound);
        }
        whole = since(start);
        if (repeat > 1) whole = -1.0;  // repeated queries do not make a stream's time
    }

    const double occurrences = static_cast<double>(fed.extra("retained_items"));
    std::printf("label=%s file=%s minsup=%g decay=%g tolerance=%g every=%ld transactions=%zu "
                "items=%zu feed_seconds=%.4f items_per_second=%.4g retained=%zu retained_items=%zu "
                "engine_bytes=%zu bytes_per_item=%.2f rss_growth=%zu rss_per_item=%.2f "
                "queries=%zu median_query_ms=%.3f max_query_ms=%.3f whole_with_queries_s=%.4f "
                "itemsets_last=%zu itemsets_most=%zu error=%.3g total=%.6g\n",
                label.empty() ? "-" : label.c_str(), name.c_str(), minsup, decay, tolerance, every,
                stream.size(), stream.items.size(), feedSeconds,
                static_cast<double>(stream.items.size()) / feedSeconds,
                static_cast<std::size_t>(fed.extra("retained")), static_cast<std::size_t>(fed.extra("retained_items")),
                fed.bytes, static_cast<double>(fed.bytes) / occurrences, rssGrowth,
                static_cast<double>(rssGrowth) / occurrences, queryMs.size(), median(queryMs),
                queryMs.empty() ? 0.0 : *std::max_element(queryMs.begin(), queryMs.end()), whole,
                lastFound, mostFound, fed.extra("dropped"), fed.total);
    return 0;
}
