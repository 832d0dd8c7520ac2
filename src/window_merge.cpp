// Interleaving windows of recent transactions, from the windows themselves
// or from runs copied out of them (see window_merge.h).
#include "window_merge.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Items renamed into the merged miner's (sorted, each once: two items of a
// part may become one), or kept when there is no renaming.
const std::vector<int>* renamingOf(const std::vector<int>* rename) {
    return rename && !rename->empty() ? rename : nullptr;
}

void renameItems(const std::vector<int>& rename, std::vector<int>& items, std::vector<int>& scratch) {
    scratch.clear();
    for (int item : items) {
        if (item < 0 || static_cast<std::size_t>(item) >= rename.size()) {
            throw std::invalid_argument("an item of the other miner has no new id");
        }
        scratch.push_back(rename[static_cast<std::size_t>(item)]);
    }
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
    items.swap(scratch);
}

// What a part of a merge had let go, as of its newest transaction.
struct LetGo {
    double expired, dropped, forced;
    std::uint64_t expiredCount, forcedDrops;
};
template <class Part>
LetGo letGoOf(const Part& p) {
    return {p.expired(), p.dropped(), p.forced(), p.expiredCount(), p.forcedDrops()};
}

// A part of a merge read in place: a window held elsewhere.
class WindowCursor {
public:
    explicit WindowCursor(const WindowPart& part)
        : w_(*part.window), rename_(renamingOf(part.rename)), factor(part.factor), letGo(letGoOf(w_)) {}
    bool done() const { return k_ == w_.marks() + w_.size(); }
    double time() const { return k_ < w_.marks() ? w_.markTime(k_) : w_.time(k_ - w_.marks()); }
    bool atMark() const { return k_ < w_.marks(); }
    bool forcedMark() const { return w_.markWeight(k_) < 0; }
    void take(std::vector<int>& out) {
        if (k_ >= w_.marks()) {
            w_.itemsOf(k_ - w_.marks(), out);
            if (rename_) renameItems(*rename_, out, scratch_);
        }
        ++k_;
    }

private:
    const TransactionWindow& w_;
    const std::vector<int>* rename_;
    std::size_t k_ = 0;
    std::vector<int> scratch_;

public:
    const double factor;
    const LetGo letGo;
};

// A part of a merge read from a run, emptied as it is read.
class RunCursor {
public:
    RunCursor(WindowRun& run, double factor) : run_(run), factor(factor), letGo(letGoOf(run)) {}
    bool done() const { return run_.done(); }
    double time() const { return run_.time(); }
    bool atMark() const { return run_.atMark(); }
    bool forcedMark() const { return run_.forcedMark(); }
    void take(std::vector<int>& out) { run_.take(out); }

private:
    WindowRun& run_;

public:
    const double factor;
    const LetGo letGo;
};

// The interleaving itself, over cursors of either kind (see mergeWindows).
template <class Cursor>
TransactionWindow interleaveParts(std::vector<Cursor>& parts, const TransactionWindow& like, double logDecay, bool timed,
                             double mergeTime) {
    TransactionWindow merged(like.tolerance(), like.byteBudget());
    merged.keepTimes(timed);
    merged.slideOver(like.windowCount(), like.windowSpan());
    TransactionWindow::Builder builder(merged);
    // The next transaction of every part, the oldest on top (the earlier
    // part on ties); without times, one part after another.
    struct Next {
        double time;
        std::size_t part;
    };
    const auto later = [](const Next& x, const Next& y) {
        return x.time != y.time ? x.time > y.time : x.part > y.part;
    };
    std::vector<Next> heap;
    std::size_t sequential = 0;  // without times: the part under way
    if (timed) {
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (!parts[p].done()) heap.push_back({parts[p].time(), p});
        }
        std::make_heap(heap.begin(), heap.end(), later);
    }
    std::vector<int> items;
    bool first = true;
    double previous = 0.0;
    while (true) {
        std::size_t p;
        if (timed) {
            if (heap.empty()) break;
            std::pop_heap(heap.begin(), heap.end(), later);
            p = heap.back().part;
            heap.pop_back();
        } else {
            while (sequential < parts.size() && parts[sequential].done()) ++sequential;
            if (sequential == parts.size()) break;
            p = sequential;
        }
        Cursor& side = parts[p];
        const double t = timed ? side.time() : 0.0;
        const double logStep = first || !timed || logDecay == 0.0 || t == previous
                                   ? (timed ? 0.0 : logDecay)
                                   : logDecay * (t - previous);
        first = false;
        previous = t;
        const bool mark = side.atMark();
        const bool forced = mark && side.forcedMark();
        side.take(items);
        if (timed && !side.done()) {
            heap.push_back({side.time(), p});
            std::push_heap(heap.begin(), heap.end(), later);
        }
        if (mark) {
            merged.appendDropped(logStep, t, forced);
        } else {
            builder.append(items.data(), items.size(), logStep, t);
        }
    }
    // Weights are relative to the newest transaction: when the merge is
    // later than every retained one (a part with transactions but none
    // retained), they would be too heavy, so all of them count as dropped.
    if (timed && !merged.empty() && previous < mergeTime) {
        while (!merged.empty()) merged.dropOldest(false);
    }
    const double tail = timed && !merged.empty() ? std::exp(logDecay * (mergeTime - previous)) : 1.0;
    double expired = merged.expired() * tail, dropped = merged.dropped() * tail, forced = merged.forced() * tail;
    std::uint64_t expiredCount = merged.expiredCount(), forcedDrops = merged.forcedDrops();
    for (const Cursor& part : parts) {
        expired += part.letGo.expired * part.factor;
        expiredCount += part.letGo.expiredCount;
        forcedDrops += part.letGo.forcedDrops;
        // A sliding window's dropped transactions in it came in as marks;
        // otherwise what each part dropped, as of the merge, joins what the
        // interleaving dropped.
        if (!merged.slides()) {
            dropped += part.letGo.dropped * part.factor;
            forced += part.letGo.forced * part.factor;
        }
    }
    merged.setExpired(expired, expiredCount);
    merged.setDropped(dropped, forced, forcedDrops);
    return merged;
}

void putNumber(BlockFifo<std::uint8_t, 14>& out, std::uint32_t v) {
    while (v >= 128) {
        out.push_back(static_cast<std::uint8_t>(v | 128));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t takeNumber(BlockFifo<std::uint8_t, 14>& in) {
    std::uint32_t v = 0;
    unsigned shift = 0;
    for (;;) {
        const std::uint8_t b = in[in.head()];
        in.pop_front();
        v |= static_cast<std::uint32_t>(b & 127) << shift;
        if (b < 128) return v;
        shift += 7;
    }
}

}  // namespace

WindowRun::WindowRun(const TransactionWindow& window, const std::vector<int>* rename, double lastTime)
    : timed_(window.keepsTimes()),
      marksLeft_(window.marks()),
      lastTime_(lastTime),
      expired_(window.expired()),
      dropped_(window.dropped()),
      forcedWeight_(window.forced()),
      expiredCount_(window.expiredCount()),
      forcedDrops_(window.forcedDrops()) {
    for (std::size_t g = 0; g < window.marks(); ++g) {
        if (timed_) times_.push_back(window.markTime(g));
        forced_.push_back(window.markWeight(g) < 0 ? 1 : 0);
    }
    const std::vector<int>* renaming = renamingOf(rename);
    std::vector<int> items, scratch;
    for (std::size_t j = 0; j < window.size(); ++j) {
        window.itemsOf(j, items);
        if (renaming) renameItems(*renaming, items, scratch);
        if (timed_) times_.push_back(window.time(j));
        lengths_.push_back(static_cast<std::uint32_t>(items.size()));
        for (int item : items) putNumber(items_, static_cast<std::uint32_t>(item));
    }
}

void WindowRun::take(std::vector<int>& out) {
    out.clear();
    if (timed_) times_.pop_front();
    if (marksLeft_ > 0) {
        forced_.pop_front();
        --marksLeft_;
        return;
    }
    const std::uint32_t n = lengths_[lengths_.head()];
    lengths_.pop_front();
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(static_cast<int>(takeNumber(items_)));
}

TransactionWindow mergeWindows(const std::vector<WindowPart>& parts, const TransactionWindow& like,
                               double logDecay, bool timed, double mergeTime) {
    // An item without a new id throws as it is met: the union is built apart
    // from every part, so nothing has changed.
    std::vector<WindowCursor> cursors;
    cursors.reserve(parts.size());
    for (const WindowPart& part : parts) cursors.emplace_back(part);
    return interleaveParts(cursors, like, logDecay, timed, mergeTime);
}

std::vector<WindowRun> PendingMerge::fresh(const TransactionWindow& own, double ownLastTime) const {
    std::vector<WindowRun> runs;
    if (!started_) runs.emplace_back(own, nullptr, ownLastTime);
    return runs;
}

void PendingMerge::keep(std::vector<WindowRun>& runs, TransactionWindow& own) {
    runs_.reserve(runs_.size() + runs.size());
    TransactionWindow emptied(own.tolerance(), own.byteBudget());
    emptied.keepTimes(own.keepsTimes());
    emptied.slideOver(own.windowCount(), own.windowSpan());
    for (WindowRun& run : runs) runs_.push_back(std::move(run));
    runs.clear();
    if (!started_) own = std::move(emptied);
    started_ = true;
}

TransactionWindow PendingMerge::interleave(const TransactionWindow& like, double logDecay, bool timed,
                                           double mergeTime) {
    std::vector<RunCursor> cursors;
    cursors.reserve(runs_.size());
    for (WindowRun& run : runs_) {
        cursors.emplace_back(run, timed ? std::exp(logDecay * (mergeTime - run.lastTime())) : 1.0);
    }
    TransactionWindow merged = interleaveParts(cursors, like, logDecay, timed, mergeTime);
    cursors.clear();
    runs_.clear();
    started_ = false;
    return merged;
}
