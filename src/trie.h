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
#include <vector>

using Itemset = std::vector<int>;

// Work counters for the benchmark harness: compiled in only when the build
// defines VARDECK_WORK_COUNTERS (the library and the R package never do), so
// they cost nothing anywhere else.  Not thread-safe; the harness is one thread.
#ifdef VARDECK_WORK_COUNTERS
struct WorkCounters {
    std::uint64_t nodesVisited = 0;  // nodes reached by the update and insertion walks
    std::uint64_t childLookups = 0;  // searches for a child by item, wherever they happen
};
extern WorkCounters workCounters;
#define VARDECK_COUNT(field) (++workCounters.field)
#else
#define VARDECK_COUNT(field) ((void)0)
#endif

struct Node {
    int item;
    double count;
    double err;
    int lastTid;
    std::vector<Node*> children;  // owned; insertion order; never null

    Node(int item, double count, double err, int lastTid)
        : item(item), count(count), err(err), lastTid(lastTid) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // The child carrying `item`, or null.
    Node* findChild(int item) const;
    // Unlinks the child carrying `item` and frees it, but not the nodes below
    // it (freeing a subtree is Trie::deleteDescendentNodes' job).
    bool removeChild(int item);
    // Appends a new child; the child is freed again if the append fails.
    Node* appendChild(int item, double count, double err, int lastTid);
};

class Trie {
public:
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
};

// decay^k by repeated squaring over |k|, inverted for negative k.
double decayPower(double decay, std::int64_t k);
// Ceiling as a 32-bit int: NaN gives INT_MIN (R's NA), other values are
// clamped to [-INT_MAX, INT_MAX].
int ceilingToInt(double value);
// Physical memory of the machine in bytes (8 GiB where it cannot be told).
std::size_t physicalMemoryBytes();

#endif
