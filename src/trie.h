// The itemset tree of vardeck: the whole data model and every operation on it.
//
// A node stands for the itemset spelled by the items on the path from the root
// down to it, and carries that itemset's decayed count.  Counts decay lazily:
// `count` and `err` are the values as of transaction `lastTid`, and whichever
// walk reaches a node next brings them forward.
//
// Invariants (every operation keeps them):
//   1. Sibling items are distinct: a child is added only after findChild failed.
//   2. Children keep insertion order: new children are appended, removal closes
//      the gap without reordering.
//   3. Items are non-decreasing along every path: itemsets are sorted before
//      they are inserted (an item may repeat along a path, e.g. 2, 2).
//   4. The root has item -1 and count 0.0, is never changed and never removed.
//      Its err and lastTid are never read.
//
// This unit is plain C++17: it knows nothing of R.  Walks whose depth the data
// controls (a path can be a million nodes long) use explicit stacks, never the
// C stack.
#ifndef VARDECK_TRIE_H
#define VARDECK_TRIE_H

// Counts must come out the same on every machine, to the last bit: never fuse
// a multiply and an add into one instruction (as compilers do by default on
// CPUs with FMA).  Every file of the tree includes this header first.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <vector>

using Itemset = std::vector<int>;

// Work counters for the benchmark harness: compiled in only when the build
// defines VARDECK_WORK_COUNTERS (the library and the R package never do), so
// they cost nothing anywhere else.  Not thread-safe; the harness is one thread.
#ifdef VARDECK_WORK_COUNTERS
struct WorkCounters {
    std::uint64_t nodesVisited = 0;  // nodes reached by the update and insertion walks
    std::uint64_t childLookups = 0;  // searches for a child by item, wherever they happen
    std::uint64_t estimates = 0;     // candidates whose upper estimate was computed
    std::uint64_t subsetCounts = 0;  // subset counts read for those estimates
    std::uint64_t nodesCreated = 0;  // nodes made, by any operation
    std::uint64_t nodesFreed = 0;    // nodes freed, by any operation
    std::uint64_t windowCounts = 0;  // itemsets counted over a window of transactions
};
extern WorkCounters workCounters;
#define VARDECK_COUNT(field) (++workCounters.field)
#else
#define VARDECK_COUNT(field) ((void)0)
#endif

struct Node;

// A hint to bring a node into the cache before it is read: the walks spend
// most of their time waiting for memory.
inline void prefetchNode(const void* node) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(node);
#else
    (void)node;
#endif
}

// The children of a node: a contiguous array of owned pointers in insertion
// order, read like a std::vector.  The list is a single word, so that a node
// fits in 32 bytes: null for no child, the child itself for one, and from two
// on the address of an array block, marked by its lowest bit.  The block
// holds its size and capacity, the pointers, then their items (so that a scan
// reads one small array instead of every child), and past kScanLimit an
// open-addressing index of items and positions (linear probing, at most half
// full), so that a lookup in a wide node (the root of a sparse stream holds
// thousands of children) reads one slot of the index and, when the item is
// there, one pointer.  A single child's item is read from the child.  The
// list frees its storage, never the nodes: Node::removeChild,
// Trie::deleteDescendentNodes and ~Trie do that (freeSubtree in trie_free.h
// for every tree).  N is the type of the nodes it holds: Node for the
// documented tree, another type for another tree, so that a list never
// hands out a node as a type it is not.
template <class N>
class BasicChildList {
public:
    static constexpr std::uint32_t kScanLimit = 16;

    BasicChildList() : word_(nullptr) {}
    ~BasicChildList();
    BasicChildList(const BasicChildList&) = delete;
    BasicChildList& operator=(const BasicChildList&) = delete;

    N* const* begin() const { return isArray() ? array()->children() : &word_; }
    N* const* end() const { return begin() + size(); }
    std::size_t size() const { return isArray() ? array()->size : (word_ ? 1 : 0); }
    bool empty() const { return word_ == nullptr; }
    N* operator[](std::size_t i) const { return begin()[i]; }
    N* back() const { return begin()[size() - 1]; }
    // The item of the i-th child, read from the list rather than the child
    // when the list holds more than one.
    inline int itemAt(std::size_t i) const;
    // The array block, when there is one, for a prefetch.
    const void* arrayBlock() const { return isArray() ? array() : nullptr; }
    // Asks for the part of a wide list's index where a lookup of `item`
    // begins, ahead of the lookup.
    void prefetchLookup(int item) const {
        if (!isArray()) return;
        const Array* a = array();
        if (a->capacity > kScanLimit) prefetchNode(a->table() + slotOf(item, a->tableMask()));
    }
    // Unlinks the last child without freeing it.
    void pop_back();
    // Unlinks every child without freeing them.
    void clear();
    // The position of `child` in the list (size() when it is not there).
    std::size_t positionOf(const N* child) const;
    // Unlinks, in one pass, every child for which doomed(child) holds,
    // handing them to `detached` without freeing them; the others keep
    // their order.
    template <class Doomed>
    void detachIf(Doomed doomed, std::vector<N*>& detached);

    // The child carrying `item`, or null.
    inline N* find(int item) const;

private:
    // Only the node type links and unlinks children (appendChild, removeChild).
    friend N;
    // Appends; on failure to allocate it throws and the list is unchanged.
    void push_back(N* child);
    // Puts `child` back at `position`, moving the later children up.
    void insertAt(std::size_t position, N* child);
    // Unlinks the child carrying `item`, closing the gap; null when absent.
    N* unlink(int item);

    // An index slot: empty (position 0) or a child's item and its position
    // plus one.
    struct IndexSlot {
        int item;
        std::uint32_t position;
    };
    // The block of a list of two or more: this header, then `capacity`
    // pointers, `capacity` items, and past kScanLimit 2 * capacity slots.
    struct Array {
        std::uint32_t size;
        std::uint32_t capacity;
        N** children() const {
            return reinterpret_cast<N**>(const_cast<Array*>(this) + 1);
        }
        int* items() const { return reinterpret_cast<int*>(children() + capacity); }
        IndexSlot* table() const { return reinterpret_cast<IndexSlot*>(items() + capacity); }
        std::uint32_t tableMask() const { return 2 * capacity - 1; }
    };
    static std::size_t arrayBytes(std::uint32_t capacity) {
        return sizeof(Array) + std::size_t{capacity} * (sizeof(N*) + sizeof(int)) +
               (capacity > kScanLimit ? 2 * std::size_t{capacity} * sizeof(IndexSlot) : 0);
    }
    bool isArray() const { return reinterpret_cast<std::uintptr_t>(word_) & 1; }
    Array* array() const {
        return reinterpret_cast<Array*>(reinterpret_cast<std::uintptr_t>(word_) - 1);
    }
    void setArray(Array* a) {
        word_ = reinterpret_cast<N*>(reinterpret_cast<std::uintptr_t>(a) + 1);
    }
    // Fibonacci hashing of an item onto an index of mask + 1 slots.
    static std::uint32_t slotOf(int item, std::uint32_t mask) {
        const std::uint64_t h = std::uint64_t{static_cast<std::uint32_t>(item)} * 0x9E3779B97F4A7C15ull;
        return static_cast<std::uint32_t>(h >> 32) & mask;
    }
    // The index slot of the child carrying `item`, or null.
    IndexSlot* indexSlotOf(int item) const;
    N* findIndexed(int item) const;
    void indexInsert(std::uint32_t position);
    void indexErase(std::uint32_t position);
    void release();

    // Null, the only child, or an Array's address plus one.
    N* word_;
};

using ChildList = BasicChildList<Node>;

struct Node {
    int item;
    int lastTid;
    double count;
    double err;
    ChildList children;  // owned; insertion order; never null

    // Throws NodeLimitExceeded when the process already holds nodeLimit() nodes.
    Node(int item, double count, double err, int lastTid);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Nodes come from the block pool (trie_pool.cpp).
    static void* operator new(std::size_t bytes);
    static void operator delete(void* node, std::size_t bytes) noexcept;

    // The child carrying `item`, or null.
    Node* findChild(int wanted) const {
        VARDECK_COUNT(childLookups);
        return children.find(wanted);
    }
    // Unlinks the child carrying `item` and frees it, but not the nodes below
    // it (freeing a subtree is Trie::deleteDescendentNodes' job).
    bool removeChild(int item);
    // Unlinks the child carrying `item` and hands it, with its subtree, to
    // the caller; null when there is none.
    Node* detachChild(int item);
    // Appends a new child; the child is freed again if the append fails.
    Node* appendChild(int item, double count, double err, int lastTid);
    // Appends a child made by the caller (of a type derived from Node); on
    // failure to allocate it throws and the caller still owns the child.
    void appendChildNode(Node* child) { children.push_back(child); }
    // Unlinks every child for which doomed(child) holds (see ChildList).
    template <class Doomed>
    void detachChildrenIf(Doomed doomed, std::vector<Node*>& detached) {
        children.detachIf(doomed, detached);
    }
    // Links a child back at the place it was unlinked from.
    void insertChildAt(std::size_t position, Node* child) { children.insertAt(position, child); }
};

// Visits the nodes below `top` in pre-order, children in stored order, with
// an explicit stack (a path may be a million nodes long): enter(node, depth)
// sees each node (depth 1 for the children of `top`) and returns whether to
// go on below it.  NodeT is the tree's node type (Node, or a type derived
// from it whose trees hold only nodes of that type).
template <class NodeT, class Enter>
void preOrder(NodeT* top, Enter enter) {
    struct Frame {
        NodeT* node;
        std::size_t next;
    };
    std::vector<Frame> frames{{top, 0}};
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next == f.node->children.size()) {
            frames.pop_back();
            continue;
        }
        NodeT* child = static_cast<NodeT*>(f.node->children[f.next++]);
        if (enter(child, frames.size())) frames.push_back({child, 0});
    }
}

class Trie {
public:
    // While a log is set, everything a transaction changes is noted in it, so
    // that a transaction refused half-way (at the node limit) can be undone;
    // the subtrees it prunes are then kept until the transaction is done.
    struct UndoLog {
        struct Counted {
            Node* node;
            double count;
            double err;
            int lastTid;
        };
        struct Pruned {
            Node* parent;
            Node* child;
            std::size_t position;
        };
        struct Added {
            Node* parent;
            int item;
        };
        std::vector<Counted> counted;
        std::vector<Pruned> pruned;
        std::vector<Added> added;
        int currentTid = 0;
    };

    Node* root;
    double minsup = 0.001;       // reported when count / total >= minsup
    double insSup = 0.0008;      // inserted when estimate / total >= insSup
    double pruningSup = 0.0007;  // pruned when count / total < pruningSup
    double decayRate = 0.999;    // per-transaction factor used by extraction
    int currentTid = 0;          // id of the latest non-empty transaction

    Trie();
    ~Trie();  // frees every node
    Trie(const Trie&) = delete;
    Trie& operator=(const Trie&) = delete;

    // Parameters.  Each value is stored only when it is greater than 0.
    bool updateParams(double decayRate, double minsup, double insSup, double pruningSup);
    void printSupports();
    // Where the listings go; the process's standard output by default.
    void setOutput(std::ostream& stream) { out = &stream; }

    // Noting changes for undoTransaction(); null stops noting.
    void setUndoLog(UndoLog* log) { undo = log; }
    // While a hook is set, processTransaction asks it whether to stop every
    // kWorkBetweenLooks units of work (a node counted or reached, a candidate
    // weighed; the count runs on from one transaction to the next) and, when
    // it says so, throws TransactionStopped from inside the transaction.
    // With an undo log set, undoTransaction() then leaves the transaction
    // out whole.  Null stops asking.
    using StopHook = bool (*)(void* context);
    static constexpr std::size_t kWorkBetweenLooks = std::size_t{1} << 14;
    void setStopHook(StopHook hook, void* context) {
        stopHook = hook;
        stopContext = context;
    }
    // Counts work done outside the tree's walks (a transaction begun); may
    // throw TransactionStopped like the walks.
    void countWork(std::size_t units) {
        if (stopHook && (workSinceLook += units) >= kWorkBetweenLooks) lookForStop();
    }
    // Puts the tree back as it was before the transaction the log noted.
    void undoTransaction();
    // Frees what the noted transaction pruned and empties the log.
    void commitTransaction();

    // Direct insertion and lookup.
    void addItemsetDirectly(Itemset itemset);
    bool searchItemset(Itemset itemset);

    // Subtree removal and single-itemset deletion.
    void deleteDescendentNodes(Node* node);
    bool deleteChildNodeAndDescendents(Node* node, int item);
    bool deleteItemset(Itemset itemset);
    int deleteWordRecursion(Itemset itemset, int depth, Node* node);

    // One transaction of the stream: the update phase, then the insertion
    // phase, each started from every position of the sorted transaction.
    bool processTransaction(Itemset transaction, int tid, double decay, double upperSupport,
                            double total);

    // Stream update: decay, count and prune what a transaction reaches.
    bool updateWord(const Itemset& transaction, int tid, double decay, double total,
                    int depth, int pos);
    bool updateWordRecursion(const Itemset& transaction, int tid, double decay, double total,
                             int depth, int pos, Node* node);

    // Count estimates for a candidate: the run transaction[start..end].
    double getCountForSubset(const Itemset& transaction, int start, int end, int skip1,
                             int skip2);
    double cMax(const Itemset& transaction, int start, int end);
    double cMin(const Itemset& transaction, int start, int end, double total);
    double cUpper(const Itemset& transaction, double upperSupport, double total, double decay);

    // Insertion phase: add the itemsets of a transaction that the tree lacks.
    bool insertionPhase(const Itemset& transaction, int tid, double decay, double upperSupport,
                        double total, int pos);
    bool insertionPhase(const Itemset& transaction, int tid, double decay, double upperSupport,
                        double total, int pos, Node* node);
    bool delayedInsertion(const Itemset& transaction, int tid, double decay,
                          double upperSupport, double total, int start, int index, Node* node);
    // The insertion phase of a whole transaction: the entry above from every
    // position in turn, sharing what one start learns about the estimates
    // with the later ones.
    void insertionPhaseFromEveryPosition(const Itemset& transaction, int tid, double decay,
                                         double upperSupport, double total);

    // Extraction: N itemsets, then their N counts, then their N errors.
    std::vector<std::vector<int>> getMostFrequentItemset(double total);
    void getMostFrequentItemset(Node* node, std::vector<std::vector<int>>& itemsets,
                                std::vector<int>& counts, std::vector<int>& errs,
                                std::vector<int>& currentItemset, int depth, double total);

    // Listing of the tree, one line per node, pre-order, down to maxDepth
    // (negative: everything).  A null node stands for the root.
    void printTree(Node* node, int maxDepth, int depth);

private:
    std::ostream* out;
    UndoLog* undo = nullptr;
    StopHook stopHook = nullptr;
    void* stopContext = nullptr;
    std::size_t workSinceLook = 0;
    void lookForStop();
    // Appends a child made by the insertion phase, noting it when a log is set.
    Node* addChild(Node* parent, int item, double count, double err, int tid) {
        Node* child = parent->appendChild(item, count, err, tid);
        if (undo) {
            try {
                undo->added.push_back({parent, item});
            } catch (...) {
                parent->removeChild(item);
                throw;
            }
        }
        return child;
    }
    // While processTransaction runs its update phase, the subtrees it prunes
    // are held here and freed together when the phase is over: freeing many
    // cold subtrees at once lets their cache misses overlap.
    bool holdPrunedSubtrees = false;
    std::vector<Node*> prunedSubtrees;
    void freeLater(Node* subtree);
    void freePrunedSubtrees();
    // Set only while insertionPhaseFromEveryPosition runs.
    struct EstimateMemo;
    EstimateMemo* estimateMemo = nullptr;
    // The insertion phase from one position, in its named steps.
    struct InsertionWalk;
};

// Blocks for nodes and child arrays: pooled by size up to 192 bytes, larger
// ones from operator new.  Throws std::bad_alloc like operator new; freeBlock
// takes the size the block was asked for.  Single-threaded, like the tree.
void* allocateBlock(std::size_t bytes);
void freeBlock(void* block, std::size_t bytes) noexcept;
// Hands pooled chunks whose blocks are all free back, when there are many
// free blocks.
void releaseFreeBlocks();
// The bytes of the chunks the pool holds.  Where chunks are mapped on their
// own (Linux), malloc's statistics do not count them.
std::size_t pooledChunkBytes();

// decay^k by repeated squaring over |k|, inverted for negative k.
double decayPower(double decay, std::int64_t k);
// Ceiling as a 32-bit int: NaN gives INT_MIN (R's NA), other values are
// clamped to [-INT_MAX, INT_MAX].
int ceilingToInt(double value);
// Physical memory of the machine in bytes (8 GiB where it cannot be told).
std::size_t physicalMemoryBytes();

// The nodes of all trees in the process are counted against one limit.  By
// the nature of the algorithm a single long transaction at a low support can
// add millions of nodes, and where the system overcommits memory an
// allocation never fails: the process is killed instead.  So a node that
// would pass the limit is refused with NodeLimitExceeded, like an allocation
// failure: what is already linked into the tree stays, and the tree stays
// whole.  The default limit is 70% of the memory the process may use (the
// smallest of physical memory, the cgroup's memory.max and the address-space
// limit left at first use) at kBytesPerNode a node.  Single-threaded, like
// the rest of the tree.
struct NodeLimitExceeded : std::length_error {
    using std::length_error::length_error;
};
// Thrown out of Trie::processTransaction when its stop hook asked to stop.
struct TransactionStopped : std::runtime_error {
    TransactionStopped() : std::runtime_error("the transaction was stopped") {}
};
// A node of the documented tree, its share of child arrays and indexes, and
// what the block pool keeps around them: 51 to 61 bytes of resident memory a
// node in bench/node_bytes.R (bench/RESULTS.md).
constexpr std::size_t kBytesPerNode = 56;
std::size_t liveNodeCount();
// Every node of every tree, of whatever type, is made and freed through
// these: the first throws NodeLimitExceeded (and counts nothing) at the limit.
void countNewNode();
void countFreedNode() noexcept;
std::size_t nodeLimit();
// Sets the limit; 0 goes back to the default.
void setNodeLimit(std::size_t limit);
// The limit last set (0: the default is in force).
std::size_t nodeLimitSetting();
// The memory the limit is derived from, in bytes.
std::size_t usableMemoryBytes();

#include "trie_child_list.h"

#endif
