// What the engines' codecs share: the writer and reader of the saved
// format's numbers, the parameters block, and the level-order walk, reading
// and checks of a tree's nodes.  The frame around a body (magic, version,
// kind, length, host data, checksum) is engine_persist.cpp's alone.
#ifndef VARDECK_ENGINE_CODEC_H
#define VARDECK_ENGINE_CODEC_H

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "engine.h"
#include "trie.h"

// Ctrl-C during a long save or read: while a CodecStop lives (the host sets
// one around a call), the walks that write and read trees and windows, and
// the checksum, count their work and ask its check every kWorkBetweenLooks
// units (a node, a transaction, 32 bytes summed); when it says so they stop
// with CodecInterrupted.  A save then leaves its buffer unfinished (the
// host writes nothing of it); a read frees what it made.  One thread, like
// the engines.
struct CodecInterrupted : std::runtime_error {
    CodecInterrupted() : std::runtime_error("the save or read was interrupted") {}
};

class CodecStop {
public:
    static constexpr std::size_t kWorkBetweenLooks = std::size_t{1} << 16;
    CodecStop(StopCheck stop, void* context) : outer_(stop_), outerContext_(context_) {
        stop_ = stop;
        context_ = context;
    }
    ~CodecStop() {
        stop_ = outer_;
        context_ = outerContext_;
    }
    CodecStop(const CodecStop&) = delete;
    CodecStop& operator=(const CodecStop&) = delete;
    static void count(std::size_t work) {
        if (!stop_ || (since_ += work) < kWorkBetweenLooks) return;
        since_ = 0;
        if (stop_(context_, 0)) throw CodecInterrupted();
    }

private:
    StopCheck outer_;
    void* outerContext_;
    inline static StopCheck stop_ = nullptr;
    inline static void* context_ = nullptr;
    inline static std::size_t since_ = 0;
};

// Writes into a buffer of the exact size of the file.
class EngineWriter {
public:
    explicit EngineWriter(unsigned char* out) : begin_(out), p_(out) {}

    void u8(std::uint8_t v) { *p_++ = v; }
    void u32(std::uint32_t v) { little(v, 4); }
    void u64(std::uint64_t v) { little(v, 8); }
    void i32(std::int32_t v) { little(static_cast<std::uint32_t>(v), 4); }
    void i64(std::int64_t v) { little(static_cast<std::uint64_t>(v), 8); }
    void f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        little(bits, 8);
    }
    void raw(const void* data, std::size_t size) {
        if (size) std::memcpy(p_, data, size);
        p_ += size;
    }
    std::size_t written() const { return static_cast<std::size_t>(p_ - begin_); }
    unsigned char* begin() const { return begin_; }
    // Where the next byte goes, for a part written by another writer, and
    // the step over it.
    unsigned char* at() const { return p_; }
    void skip(std::size_t size) { p_ += size; }

private:
    void little(std::uint64_t v, int width) {
        for (int k = 0; k < width; ++k) p_[k] = static_cast<unsigned char>(v >> (8 * k));
        p_ += width;
    }
    unsigned char* begin_;
    unsigned char* p_;
};

// Format version 3 added the complete engine's window; version 2 the host
// section (engine_persist.cpp).
inline constexpr std::uint32_t kCurrentFormatVersion = 3;
inline constexpr std::uint32_t kWindowVersion = 3;

class EngineReader {
public:
    EngineReader(const unsigned char* data, std::size_t size) : p_(data), end_(data + size) {}

    // The items of the tree read so far (readTree notes them).
    ItemRange items;
    // The format version of the file the body comes from (engine_persist.cpp).
    std::uint32_t version = kCurrentFormatVersion;

    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(little(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
    std::uint64_t u64() { return little(8); }
    std::int32_t i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(little(4))); }
    std::int64_t i64() { return static_cast<std::int64_t>(little(8)); }
    double f64() {
        const std::uint64_t bits = little(8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // `count` i32s into `out` (which holds them).
    void i32s(std::int32_t* out, std::size_t count) {
        if (left() / 4 < count) throw FormatError("the saved miner is cut short");
        for (std::size_t k = 0; k < count; ++k, p_ += 4) {
            out[k] = static_cast<std::int32_t>(std::uint32_t{p_[0]} | std::uint32_t{p_[1]} << 8 |
                                               std::uint32_t{p_[2]} << 16 | std::uint32_t{p_[3]} << 24);
        }
    }
    // A finite double.
    double finite(const char* what) {
        const double v = f64();
        if (!std::isfinite(v)) throw FormatError(std::string("the saved miner is corrupt: ") + what + " is not finite");
        return v;
    }

private:
    std::uint64_t little(int width) {
        if (left() < static_cast<std::size_t>(width)) throw FormatError("the saved miner is cut short");
        std::uint64_t v = 0;
        for (int k = 0; k < width; ++k) v |= std::uint64_t{p_[k]} << (8 * k);
        p_ += width;
        return v;
    }
    const unsigned char* p_;
    const unsigned char* end_;
};

// A number in a message, as R would print it (six significant digits).
inline std::string shortNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

[[noreturn]] inline void corrupt(const std::string& why) {
    throw FormatError("the saved miner is corrupt: " + why);
}

// An engine made from parameters read back: parameters its constructor
// refuses are a corrupt file.
template <class EngineT>
std::unique_ptr<EngineT> engineFromSaved(const EngineParams& params) {
    try {
        return std::make_unique<EngineT>(params);
    } catch (const std::invalid_argument& e) {
        corrupt(e.what());
    }
}

inline void writeParams(EngineWriter& w, const EngineParams& p) {
    w.f64(p.minsup);
    w.f64(p.insSup);
    w.f64(p.pruningSup);
    w.f64(p.decay);
    w.f64(p.upperSup);
    w.u64(p.nodeBudget);
    w.u64(p.maxLength);
}

inline EngineParams readParams(EngineReader& r) {
    EngineParams p;
    p.minsup = r.f64();
    p.insSup = r.f64();
    p.pruningSup = r.f64();
    p.decay = r.f64();
    p.upperSup = r.f64();
    p.nodeBudget = static_cast<std::size_t>(r.u64());
    p.maxLength = static_cast<std::size_t>(r.u64());
    // Their ranges are the engine's to check (engineFromSaved).
    if (p.nodeBudget == 0 || p.maxLength == 0) corrupt("a limit of 0");
    return p;
}

inline constexpr std::size_t kParamBytes = 7 * 8;

// A node's fields that both trees keep.
template <class NodeT>
void writeNode(EngineWriter& w, const NodeT* node) {
    w.i32(node->item);
    w.i32(node->lastTid);
    w.f64(node->count);
    w.f64(node->err);
}

// Walks a tree level by level, children in list order.  The nodes are
// scattered in memory; a node is visited long after it is queued, so its
// memory, and that of its child list a few visits ahead, is asked for early.
template <class NodeT, class Visit>
void levelOrder(const NodeT* root, Visit visit) {
    constexpr std::size_t kAhead = 16;
    std::deque<const NodeT*> queue{root};
    while (!queue.empty()) {
        if (queue.size() > kAhead) {
            if (const void* block = queue[kAhead]->children.arrayBlock()) prefetchNode(block);
        }
        const NodeT* node = queue.front();
        queue.pop_front();
        CodecStop::count(1);
        visit(node);
        for (const NodeT* child : node->children) {
            prefetchNode(child);
            queue.push_back(child);
        }
    }
}

// Rebuilds a tree whose root is already made, from records in level order:
// `make` reads one node's fields (all but its number of children), makes it
// and links it to its parent; `Reader::u32` then gives that number.
template <class NodeT, class Make>
void readTree(EngineReader& r, NodeT* root, std::uint64_t count, std::size_t recordBytes, Make make) {
    if (count - 1 > r.left() / recordBytes) throw FormatError("the saved miner is cut short");
    struct Open {
        NodeT* node;
        std::uint32_t children;
    };
    std::deque<Open> queue{{root, r.u32()}};
    std::uint64_t made = 1;
    try {
        while (!queue.empty()) {
            const Open parent = queue.front();
            queue.pop_front();
            for (std::uint32_t k = 0; k < parent.children; ++k) {
                if (made == count) corrupt("the tree holds more nodes than it says");
                CodecStop::count(1);
                NodeT* child = make(r, parent.node);
                r.items.note(child->item);
                ++made;
                queue.push_back({child, r.u32()});
            }
        }
    } catch (const NodeLimitExceeded&) {
        throw NodeBudgetExceeded("the saved miner holds " + std::to_string(count - 1) +
                                 " itemsets, more than this process may hold");
    }
    if (made != count) corrupt("the tree holds fewer nodes than it says");
}

// The number of nodes, the root included, checked against the budget.
inline std::uint64_t readNodeCount(EngineReader& r, std::size_t budget) {
    const std::uint64_t count = r.u64();
    if (count == 0) corrupt("the tree has no root");
    if (count - 1 > budget) {
        throw NodeBudgetExceeded("the saved miner holds " + std::to_string(count - 1) +
                                 " itemsets, more than its budget of " + std::to_string(budget));
    }
    return count;
}

// A node's fields that both engines keep, but its item; its lastTid must lie
// in [oldest, newest].
template <class NodeT>
void readNode(EngineReader& r, NodeT& node, std::int64_t oldest, std::int64_t newest) {
    const int lastTid = r.i32();
    if (lastTid < oldest || lastTid > newest) corrupt("a node ahead of the miner's clock");
    node.lastTid = lastTid;
    node.count = r.finite("a count");
    node.err = r.finite("an error");
}

// Items ascend along every path below the root (or, where a tree holds
// repeated items, do not go down), and no node has two children of one item.
template <class NodeT>
void checkChild(const NodeT* parent, const NodeT* root, int item, bool repeats = false) {
    // Items are R integers, and INT_MIN is R's NA.
    if (item == INT_MIN) corrupt("an item of " + std::to_string(INT_MIN) + ", which R cannot hold");
    if (parent != root && (repeats ? item < parent->item : item <= parent->item)) {
        corrupt("an itemset's items are out of order");
    }
    if (parent->findChild(item)) corrupt("an itemset is held twice");
}

// The decayed total of `transactions` non-empty transactions: none before
// the first; after them at least 1 (the last one weighs 1) and at most their
// number (up to rounding).
inline void checkTotal(double total, std::int64_t transactions) {
    const bool fits = transactions == 0
                          ? total == 0.0
                          : total >= 1.0 - 1e-9 && total <= static_cast<double>(transactions) * (1.0 + 1e-9);
    if (!fits) {
        corrupt("a total of " + std::to_string(total) + " after " + std::to_string(transactions) +
                " transactions");
    }
}

// Rounding slack for a count against the total it is part of.
inline bool aboveTotal(double count, double total) { return count > total * (1.0 + 1e-6) + 1e-9; }

#endif
