// The block pool behind nodes and small child arrays: blocks stay distinct
// and keep what is written into them through any order of taking and giving
// back, at every size, and the chunks are given back once their blocks
// are free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "trie.h"

namespace {

struct Held {
    unsigned char* block;
    std::size_t bytes;
    unsigned char tag;
};

void fill(const Held& h) { std::memset(h.block, h.tag, h.bytes); }

bool intact(const Held& h) {
    return std::all_of(h.block, h.block + h.bytes, [&](unsigned char b) { return b == h.tag; });
}

}  // namespace

TEST(BlockPool, BlocksStayDistinctAndKeepTheirContents) {
    // The sizes a tree asks for (nodes and child arrays of 2, arrays of 4 to
    // 16 children), sizes between them, and one past the largest pooled size.
    const std::size_t sizes[] = {sizeof(Node), 56, 104, 200, 8, 40, 100, 201};
    std::mt19937 rng(7);
    std::vector<Held> held;
    for (int op = 0; op < 200000; ++op) {
        const bool take = held.empty() || rng() % 100 < (op < 100000 ? 60u : 35u);
        if (take) {
            const std::size_t bytes = sizes[rng() % (sizeof sizes / sizeof sizes[0])];
            Held h{static_cast<unsigned char*>(allocateBlock(bytes)), bytes,
                   static_cast<unsigned char>(op)};
            fill(h);
            held.push_back(h);
        } else {
            const std::size_t i = rng() % held.size();
            ASSERT_TRUE(intact(held[i])) << "block of " << held[i].bytes << " bytes, op " << op;
            freeBlock(held[i].block, held[i].bytes);
            held[i] = held.back();
            held.pop_back();
        }
        if (op % 50000 == 49999) releaseFreeBlocks();
    }
    // No two blocks in use overlap.
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
        return std::less<unsigned char*>()(a.block, b.block);
    });
    for (std::size_t i = 1; i < held.size(); ++i) {
        ASSERT_LE(held[i - 1].block + held[i - 1].bytes, held[i].block);
    }
    for (const Held& h : held) {
        ASSERT_TRUE(intact(h));
        freeBlock(h.block, h.bytes);
    }
}

TEST(BlockPool, ManyBlocksOfOneSizeAcrossSmallAndLargeChunks) {
    // 3.8 MB of node-sized blocks: the size class moves on from small chunks
    // to large ones; half go back (more than the stack of free blocks takes),
    // the pool is swept, and as many are taken again.
    std::vector<Held> held;
    for (int i = 0; i < 120000; ++i) {
        held.push_back({static_cast<unsigned char*>(allocateBlock(sizeof(Node))), sizeof(Node),
                        static_cast<unsigned char>(i)});
        fill(held.back());
    }
    std::vector<Held> kept;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (i % 2) {
            kept.push_back(held[i]);
        } else {
            ASSERT_TRUE(intact(held[i]));
            freeBlock(held[i].block, held[i].bytes);
        }
    }
    releaseFreeBlocks();
    for (int i = 0; i < 60000; ++i) {
        kept.push_back({static_cast<unsigned char*>(allocateBlock(sizeof(Node))), sizeof(Node),
                        static_cast<unsigned char>(i + 7)});
        fill(kept.back());
    }
    std::sort(kept.begin(), kept.end(), [](const Held& a, const Held& b) {
        return std::less<unsigned char*>()(a.block, b.block);
    });
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(intact(kept[i]));
        if (i > 0) {
            ASSERT_LE(kept[i - 1].block + kept[i - 1].bytes, kept[i].block);
        }
    }
    for (const Held& h : kept) freeBlock(h.block, h.bytes);
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
// A tree that shrinks while another lives on: the chunks its freed nodes
// held go back once the pool is asked to release them.
std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd + pooledChunkBytes();  // mapped blocks too
}

TEST(BlockPool, EmptyChunksAreGivenBack) {
    Trie keeper;  // keeps the pool's node size in use throughout
    keeper.addItemsetDirectly({1});
    const std::size_t before = heapInUse();
    // Under a sanitizer or valgrind malloc is not glibc's and reports nothing.
    if (mallinfo2().uordblks == 0) GTEST_SKIP() << "this malloc keeps no statistics";
    {
        Trie big;
        for (int i = 0; i < 300000; ++i) big.addItemsetDirectly({i});
        EXPECT_GT(heapInUse(), before + 300000 * sizeof(Node));
    }  // ~Trie releases free blocks when it frees many nodes
    EXPECT_LT(heapInUse(), before + (std::size_t{4} << 20));
    EXPECT_TRUE(keeper.searchItemset({1}));
    // None of the blocks given back is handed out again: a tree as large is
    // built from new chunks and holds what was put in.
    Trie again;
    for (int i = 0; i < 300000; ++i) again.addItemsetDirectly({i, i + 1});
    for (int i = 0; i < 300000; i += 9973) EXPECT_TRUE(again.searchItemset({i, i + 1}));
    EXPECT_EQ(again.root->children.size(), 300000u);
}
#endif
