// Saving and restoring an engine.
//
// The format (every number little-endian, doubles as their IEEE-754 bits):
//
//   header   8 bytes  "VARDECK\n"
//            u32      format version (kFormatVersion)
//            u8       kind: 1 complete-counting engine, 2 reference engine
//            u8 x 3   zero
//            u64      length of the body, in bytes
//   body     see below
//   trailer  u32      CRC-32 (IEEE 802.3) of the header and the body
//
// Both bodies start with the parameters:
//            f64 x 5  minsup, insSup, pruningSup, decay, upperSup
//            u64 x 2  nodeBudget, maxLength
// The complete-counting engine goes on with
//            u8       clock (0 unset, 1 transactions, 2 time)
//            i32      tid;  f64 total;  u64 work since the last sweep
//            i32      timesBase;  u64 n;  f64 x n  times (n = 0 unless clock 2)
//            u64      nodes, the root included
//            nodes level by level (the root, its children, their children,
//            ...), each node's children in its list order:
//              i32 item, i32 lastTid, f64 count, f64 err, f64 extensionBound,
//              u32 number of children
// and the reference engine with
//            f64 x 4  the tree's minsup, insSup, pruningSup, decayRate
//            i32      the tree's currentTid
//            i64      tid;  f64 total
//            u64      nodes, the root included
//            nodes in level order as above, without extensionBound.
// Both bodies end with the host's own data, which the engine keeps opaque
// (the R package keeps there a miner's dictionary and settings):
//            u64 n;  u8 x n
//
// A reader refuses, with a FormatError that says why, anything that is not
// a whole, intact body of a version it knows, and anything that would not
// make a valid tree (an item out of order on its path, a sibling twice, a
// count that is not finite or, in the complete-counting engine, negative or
// below its error, a node ahead of the engine's clock).
#include "engine_complete_tree.h"

#include <array>
#include <cstring>
#include <deque>
#include <utility>

namespace {

constexpr char kMagic[8] = {'V', 'A', 'R', 'D', 'E', 'C', 'K', '\n'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 8;

// CRC-32 eight bytes at a time ("slicing by 8"): table[k][b] is the CRC of
// byte b followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

CrcTables makeCrcTables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
    return t;
}

std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    static const CrcTables t = makeCrcTables();
    std::uint32_t c = 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint32_t lo = c ^ (std::uint32_t{data[i]} | std::uint32_t{data[i + 1]} << 8 |
                                      std::uint32_t{data[i + 2]} << 16 | std::uint32_t{data[i + 3]} << 24);
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
            t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < size; ++i) c = t[0][(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Writes into a buffer of the exact size of the file.
class Writer {
public:
    explicit Writer(unsigned char* out) : begin_(out), p_(out) {}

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

private:
    void little(std::uint64_t v, int width) {
        for (int k = 0; k < width; ++k) p_[k] = static_cast<unsigned char>(v >> (8 * k));
        p_ += width;
    }
    unsigned char* begin_;
    unsigned char* p_;
};

class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : p_(data), end_(data + size) {}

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

[[noreturn]] void corrupt(const std::string& why) {
    throw FormatError("the saved miner is corrupt: " + why);
}

void writeParams(Writer& w, const EngineParams& p) {
    w.f64(p.minsup);
    w.f64(p.insSup);
    w.f64(p.pruningSup);
    w.f64(p.decay);
    w.f64(p.upperSup);
    w.u64(p.nodeBudget);
    w.u64(p.maxLength);
}

EngineParams readParams(Reader& r) {
    EngineParams p;
    p.minsup = r.f64();
    p.insSup = r.f64();
    p.pruningSup = r.f64();
    p.decay = r.f64();
    p.upperSup = r.f64();
    p.nodeBudget = static_cast<std::size_t>(r.u64());
    p.maxLength = static_cast<std::size_t>(r.u64());
    try {
        checkParams(p);
    } catch (const std::invalid_argument& e) {
        corrupt(e.what());
    }
    if (p.nodeBudget == 0 || p.maxLength == 0) corrupt("a limit of 0");
    return p;
}

constexpr std::size_t kParamBytes = 7 * 8;

void beginFile(Writer& w, EngineKind kind, std::size_t fileBytes) {
    w.raw(kMagic, sizeof kMagic);
    w.u32(kFormatVersion);
    w.u8(static_cast<std::uint8_t>(kind));
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u64(fileBytes - kHeaderBytes - 4);
}

// A node's fields that both engines keep.
void writeNode(Writer& w, const Node* node) {
    w.i32(node->item);
    w.i32(node->lastTid);
    w.f64(node->count);
    w.f64(node->err);
}

// The host's data, then the checksum of everything before it.
void endFile(Writer& w, const HostData& host, std::size_t fileBytes) {
    w.u64(host.size);
    w.raw(host.bytes, host.size);
    w.u32(crc32(w.begin(), w.written()));
    if (w.written() != fileBytes) throw std::logic_error("a saved engine is not of its computed size");
}

// Walks a tree level by level, children in list order.  The nodes are
// scattered in memory; a node is visited long after it is queued, so its
// memory, and that of its child list a few visits ahead, is asked for early.
template <class Visit>
void levelOrder(const Node* root, Visit visit) {
    constexpr std::size_t kAhead = 16;
    std::deque<const Node*> queue{root};
    while (!queue.empty()) {
        if (queue.size() > kAhead) {
            if (const void* block = queue[kAhead]->children.arrayBlock()) prefetchNode(block);
        }
        const Node* node = queue.front();
        queue.pop_front();
        visit(node);
        for (const Node* child : node->children) {
            prefetchNode(child);
            queue.push_back(child);
        }
    }
}

// Rebuilds a tree whose root is already made, from records in level order:
// `make` reads one node's fields (all but its number of children), makes it
// and links it to its parent; `Reader::u32` then gives that number.
template <class Make>
void readTree(Reader& r, Node* root, std::uint64_t count, std::size_t recordBytes, Make make) {
    if (count - 1 > r.left() / recordBytes) throw FormatError("the saved miner is cut short");
    struct Open {
        Node* node;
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
                Node* child = make(r, parent.node);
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
std::uint64_t readNodeCount(Reader& r, std::size_t budget) {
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
void readNode(Reader& r, Node& node, std::int64_t oldest, std::int64_t newest) {
    const int lastTid = r.i32();
    if (lastTid < oldest || lastTid > newest) corrupt("a node ahead of the miner's clock");
    node.lastTid = lastTid;
    node.count = r.finite("a count");
    node.err = r.finite("an error");
}

// Items ascend along every path below the root, and no node has two
// children of one item.
void checkChild(const Node* parent, const Node* root, int item) {
    if (parent != root && item <= parent->item) corrupt("an itemset's items are out of order");
    if (parent->findChild(item)) corrupt("an itemset is held twice");
}

}  // namespace

// Friend of both engines: reads and writes their private state.
struct EngineCodec {
    static std::size_t size(const CompleteEngine& engine, const HostData& host) {
        const CompleteEngine::Impl& e = *engine.impl_;
        return kHeaderBytes + kParamBytes + 1 + 4 + 8 + 8 + 4 + 8 + 8 * e.times.size() + 8 +
               36 * (e.nodes + 1) + 8 + host.size + 4;
    }

    static void save(const CompleteEngine& engine, const HostData& host, unsigned char* out) {
        const CompleteEngine::Impl& e = *engine.impl_;
        const std::size_t fileBytes = size(engine, host);
        Writer w(out);
        beginFile(w, EngineKind::Complete, fileBytes);
        writeParams(w, e.params);
        w.u8(static_cast<std::uint8_t>(e.clock));
        w.i32(e.tid);
        w.f64(e.total);
        w.u64(e.workSinceSweep);
        w.i32(e.timesBase);
        w.u64(e.times.size());
        for (double t : e.times) w.f64(t);
        w.u64(e.nodes + 1);
        levelOrder(e.root, [&](const Node* node) {
            writeNode(w, node);
            w.f64(counted(node)->extensionBound);
            w.u32(static_cast<std::uint32_t>(node->children.size()));
        });
        endFile(w, host, fileBytes);
    }

    static std::size_t size(const ReferenceEngine& engine, const HostData& host) {
        return kHeaderBytes + kParamBytes + 4 * 8 + 4 + 8 + 8 + 8 + 28 * (engine.nodes_ + 1) + 8 +
               host.size + 4;
    }

    static void save(const ReferenceEngine& engine, const HostData& host, unsigned char* out) {
        const Trie& t = engine.trie_;
        const std::size_t fileBytes = size(engine, host);
        Writer w(out);
        beginFile(w, EngineKind::Reference, fileBytes);
        writeParams(w, engine.params_);
        w.f64(t.minsup);
        w.f64(t.insSup);
        w.f64(t.pruningSup);
        w.f64(t.decayRate);
        w.i32(t.currentTid);
        w.i64(engine.tid_);
        w.f64(engine.total_);
        w.u64(engine.nodes_ + 1);
        levelOrder(t.root, [&](const Node* node) {
            writeNode(w, node);
            w.u32(static_cast<std::uint32_t>(node->children.size()));
        });
        endFile(w, host, fileBytes);
    }

    static std::unique_ptr<CompleteEngine> loadComplete(Reader& r) {
        const EngineParams params = readParams(r);
        auto engine = std::make_unique<CompleteEngine>(params);
        CompleteEngine::Impl& e = *engine->impl_;
        const std::uint8_t clock = r.u8();
        if (clock > static_cast<std::uint8_t>(Clock::Time)) corrupt("an unknown clock");
        e.clock = static_cast<Clock>(clock);
        e.tid = r.i32();
        if (e.tid < 0) corrupt("a negative transaction id");
        e.total = r.finite("the total");
        if (e.total < 0) corrupt("a negative total");
        e.workSinceSweep = static_cast<std::size_t>(r.u64());
        e.timesBase = r.i32();
        const std::uint64_t timeCount = r.u64();
        if (e.clock == Clock::Time) {
            if (e.timesBase < 0 || e.timesBase > e.tid ||
                timeCount != static_cast<std::uint64_t>(e.tid - e.timesBase) + 1) {
                corrupt("the times do not match the transactions");
            }
        } else if (timeCount != 0 || e.timesBase != 0) {
            corrupt("times in a miner that does not decay by time");
        }
        if (timeCount > r.left() / 8) throw FormatError("the saved miner is cut short");
        e.times.resize(static_cast<std::size_t>(timeCount));
        for (std::size_t i = 0; i < e.times.size(); ++i) {
            e.times[i] = r.finite("a time");
            if (i > 0 && e.times[i] < e.times[i - 1]) corrupt("times that go back");
        }
        const std::uint64_t count = readNodeCount(r, params.nodeBudget);
        const int oldest = e.clock == Clock::Time ? e.timesBase : 0;
        auto readCounted = [&](Reader& in, CountedNode& node) {
            readNode(in, node, oldest, e.tid);
            node.extensionBound = in.finite("a bound");
            // The engine marks pruned nodes with negative counts.
            if (!(node.count >= 0 && node.err >= 0 && node.err <= node.count && node.extensionBound >= 0)) {
                corrupt("a count outside its interval");
            }
        };
        if (r.i32() != -1) corrupt("the root is not a root");
        readCounted(r, *e.root);
        readTree(r, e.root, count, 36, [&](Reader& in, Node* parent) {
            const int item = in.i32();
            checkChild(parent, e.root, item);
            auto child = std::make_unique<CountedNode>(item, 0.0, 0.0, 0, 0.0);
            readCounted(in, *child);
            parent->appendChildNode(child.get());
            ++e.nodes;
            return child.release();
        });
        return engine;
    }

    static std::unique_ptr<ReferenceEngine> loadReference(Reader& r) {
        const EngineParams params = readParams(r);
        auto engine = std::make_unique<ReferenceEngine>(params);
        Trie& t = engine->trie_;
        t.minsup = r.finite("a parameter");
        t.insSup = r.finite("a parameter");
        t.pruningSup = r.finite("a parameter");
        t.decayRate = r.finite("a parameter");
        t.currentTid = r.i32();
        engine->tid_ = r.i64();
        if (engine->tid_ < 0 || engine->tid_ > INT_MAX || t.currentTid < 0 || t.currentTid > engine->tid_) {
            corrupt("a transaction id out of range");
        }
        engine->total_ = r.finite("the total");
        if (engine->total_ < 0) corrupt("a negative total");
        const std::uint64_t count = readNodeCount(r, params.nodeBudget);
        if (r.i32() != t.root->item) corrupt("the root is not a root");
        readNode(r, *t.root, 0, engine->tid_);
        readTree(r, t.root, count, 28, [&](Reader& in, Node* parent) {
            const int item = in.i32();
            checkChild(parent, t.root, item);
            Node* child = parent->appendChild(item, 0.0, 0.0, 0);
            ++engine->nodes_;
            readNode(in, *child, 0, engine->tid_);
            return child;
        });
        return engine;
    }
};

std::size_t savedSize(const CompleteEngine& engine, HostData host) { return EngineCodec::size(engine, host); }
std::size_t savedSize(const ReferenceEngine& engine, HostData host) { return EngineCodec::size(engine, host); }
void saveEngineTo(const CompleteEngine& engine, HostData host, unsigned char* out) { EngineCodec::save(engine, host, out); }
void saveEngineTo(const ReferenceEngine& engine, HostData host, unsigned char* out) { EngineCodec::save(engine, host, out); }

std::vector<unsigned char> saveEngine(const CompleteEngine& engine, HostData host) {
    std::vector<unsigned char> bytes(savedSize(engine, host));
    saveEngineTo(engine, host, bytes.data());
    return bytes;
}
std::vector<unsigned char> saveEngine(const ReferenceEngine& engine, HostData host) {
    std::vector<unsigned char> bytes(savedSize(engine, host));
    saveEngineTo(engine, host, bytes.data());
    return bytes;
}

LoadedEngine loadEngine(const unsigned char* bytes, std::size_t size) {
    if (size < kHeaderBytes + 4 || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        throw FormatError(size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0
                              ? "this is not a saved vardeck miner"
                              : "the saved miner is cut short");
    }
    Reader header(bytes + sizeof kMagic, kHeaderBytes - sizeof kMagic);
    const std::uint32_t version = header.u32();
    if (version > kFormatVersion || version == 0) {
        throw FormatError("the miner was saved in format version " + std::to_string(version) +
                          ", and this version of vardeck reads up to version " +
                          std::to_string(kFormatVersion) + ": update vardeck to read it");
    }
    const std::uint8_t kind = header.u8();
    if (header.u8() != 0 || header.u8() != 0 || header.u8() != 0) corrupt("its header is damaged");
    const std::uint64_t bodyBytes = header.u64();
    if (bodyBytes > size - kHeaderBytes - 4) throw FormatError("the saved miner is cut short");
    if (bodyBytes < size - kHeaderBytes - 4) corrupt("bytes after its end");
    Reader trailer(bytes + kHeaderBytes + bodyBytes, 4);
    if (trailer.u32() != crc32(bytes, kHeaderBytes + static_cast<std::size_t>(bodyBytes))) {
        corrupt("its checksum does not match (the file was changed or damaged)");
    }
    Reader body(bytes + kHeaderBytes, static_cast<std::size_t>(bodyBytes));
    LoadedEngine loaded{static_cast<EngineKind>(kind), nullptr, nullptr, {}};
    if (kind == static_cast<std::uint8_t>(EngineKind::Complete)) {
        loaded.complete = EngineCodec::loadComplete(body);
    } else if (kind == static_cast<std::uint8_t>(EngineKind::Reference)) {
        loaded.reference = EngineCodec::loadReference(body);
    } else {
        corrupt("an unknown engine");
    }
    const std::uint64_t hostBytes = body.u64();
    if (hostBytes != body.left()) corrupt("its host data does not fill the rest of it");
    const unsigned char* host = bytes + kHeaderBytes + bodyBytes - hostBytes;
    loaded.host.assign(host, host + hostBytes);
    return loaded;
}
