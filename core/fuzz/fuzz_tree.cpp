// libFuzzer target for the itemset tree.  The input bytes are decoded into a
// sequence of operations on one Trie over a small item alphabet, and after
// every operation the tree's structure is checked:
//   - no child pointer is null,
//   - sibling items are distinct,
//   - items are non-decreasing along every path,
//   - the root is the same node, with item -1 and count 0.0 (bit for bit).
// Memory and undefined-behaviour faults are the sanitizers' to catch.
//
// Itemsets and transactions are at most kMaxLength items long: the update and
// insertion phases cost more than linearly in the length of a transaction, and
// a long one would only make each execution slow without reaching new code.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <streambuf>
#include <vector>

#include "trie.h"

namespace {

constexpr std::size_t kMaxLength = 12;

// Reads the input front to back; past its end every read gives zeros.
class Decoder {
public:
    Decoder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return w;
    }

    // Mostly items 0..5, where itemsets overlap and repeat; often 0..39, which
    // gives nodes enough children to leave the short linear scan; now and
    // then -1 (the root's item) and the extremes of int (INT_MIN is R's NA).
    int item() {
        const std::uint8_t b = byte();
        if (b < 150) return b % 6;
        if (b < 230) return b % 40;
        switch (b % 4) {
            case 0: return -1;
            case 1: return std::numeric_limits<int>::min();
            case 2: return std::numeric_limits<int>::max();
            default: return -2;
        }
    }

    Itemset itemset() {
        const std::size_t length = byte() % (kMaxLength + 1);
        Itemset items;
        for (std::size_t i = 0; i < length; ++i) items.push_back(item());
        return items;
    }

    double real() {
        static const double table[] = {
            0.0, -0.0, 1.0, -1.0, 0.5, 0.999, 0.9, 2.0, 1e-3, 8e-4, 7e-4, 1e300, -1e300,
            5e-324, 100.0, 1e-9,
            std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::max(),
        };
        constexpr std::size_t n = sizeof(table) / sizeof(table[0]);
        const std::uint8_t b = byte();
        if (b < 0xF0) return table[b % n];
        // Any bit pattern at all.
        std::uint64_t bits = (std::uint64_t{word()} << 32) | word();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    int tid() {
        const std::uint8_t b = byte();
        switch (b % 8) {
            case 0: return 0;
            case 1: return -1;
            case 2: return std::numeric_limits<int>::max();
            case 3: return std::numeric_limits<int>::min();
            case 4: return static_cast<int>(word());
            default: return nextTid_ += (b % 8) - 4;  // a plausible running id
        }
    }

    int depth() {
        const std::uint8_t b = byte();
        if (b % 5 == 0) return std::numeric_limits<int>::min();
        if (b % 5 == 1) return std::numeric_limits<int>::max();
        return static_cast<int>(b % 16) - 3;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    int nextTid_ = 0;
};

// A stream that writes nowhere, for the listings.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

[[noreturn]] void fail(const char* what, int item) {
    std::fprintf(stderr, "tree invariant broken: %s (item %d)\n", what, item);
    std::abort();
}

// Walks the whole tree with an explicit stack (a path can be as long as the
// input allows) and aborts on the first broken invariant.
void checkTree(const Trie& trie, const Node* originalRoot) {
    const Node* root = trie.root;
    if (root != originalRoot) fail("the root node was replaced", 0);
    if (root->item != -1) fail("the root's item changed", root->item);
    const double zero = 0.0;
    if (std::memcmp(&root->count, &zero, sizeof zero) != 0) fail("the root's count changed", -1);

    std::vector<const Node*> stack{root};
    std::vector<int> siblings;
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        siblings.clear();
        for (const Node* child : node->children) {
            if (!child) fail("null child", node->item);
            if (node != root && child->item < node->item) {
                fail("items decrease along a path", child->item);
            }
            for (int seen : siblings) {
                if (seen == child->item) fail("two siblings carry the same item", seen);
            }
            siblings.push_back(child->item);
            stack.push_back(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NullBuffer nullBuffer;
    static std::ostream discarded(&nullBuffer);

    Decoder in(data, size);
    Trie trie;
    trie.setOutput(discarded);
    const Node* root = trie.root;

    for (int op = 0; !in.done() && op < 200; ++op) {
        switch (in.byte() % 9) {
            case 0:
                trie.addItemsetDirectly(in.itemset());
                break;
            case 1:
                trie.searchItemset(in.itemset());
                break;
            case 2:
                trie.deleteItemset(in.itemset());
                break;
            case 3:
            case 4: {  // transactions are the common case
                Itemset transaction = in.itemset();
                const int tid = in.tid();
                const double decay = in.real();
                const double upperSupport = in.real();
                const double total = in.real();
                trie.processTransaction(std::move(transaction), tid, decay, upperSupport, total);
                break;
            }
            case 5: {
                const double decay = in.real(), minsup = in.real(), insSup = in.real(),
                             pruningSup = in.real();
                trie.updateParams(decay, minsup, insSup, pruningSup);
                break;
            }
            case 6:
                trie.getMostFrequentItemset(in.real());
                break;
            case 7:
                trie.printTree(nullptr, in.depth(), 0);
                break;
            case 8:
                trie.printSupports();
                break;
        }
        checkTree(trie, root);
    }
    return 0;
}
