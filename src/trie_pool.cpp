// Fixed-size blocks for nodes and small child arrays.
//
// A stream makes and frees hundreds of nodes per transaction, most of them
// count-1 itemsets that a later transaction prunes.  Through malloc every one
// of them is a chunk of its own, freed into bins that malloc walks again when
// it consolidates them: on long streams that costs more cache misses than the
// tree walks themselves.  Here blocks of one size are carved from chunks,
// one after the other, so that nodes made together lie together, and a
// freed block goes on a stack of free blocks of its size.  The chunks of a
// size are given back when all its blocks are free, and so are those whose
// blocks are all free when releaseFreeBlocks() looks (the tree calls it
// after freeing a large subtree or itself).
//
// Chunks are 64 KiB from operator new (aligned to a cache line, so that no
// node spans two lines) while a size class is small, 2 MiB once it holds
// 2 MiB.  On Linux those are mapped on their own, aligned to 2 MiB, and
// asked for as transparent huge pages: the walks jump between nodes all over
// the tree's memory, and with 4 KiB pages nearly every jump into a large
// tree also misses the TLB.
//
// Single-threaded, like the tree.  Builds under AddressSanitizer use plain
// operator new instead, so that the sanitizer sees every block on its own.
#include "trie.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VARDECK_PLAIN_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARDECK_PLAIN_ALLOCATION 1
#endif
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VARDECK_NOINLINE __attribute__((noinline))
#else
#define VARDECK_NOINLINE
#endif

namespace {

#ifndef VARDECK_PLAIN_ALLOCATION

// A size class takes 64 KiB chunks until it holds kLargeAfter bytes, and
// large ones after that, so that a small tree stays small.
constexpr std::size_t kSmallChunkBytes = std::size_t{1} << 16;
constexpr std::size_t kLargeChunkBytes = std::size_t{1} << 21;
constexpr std::size_t kLargeAfter = std::size_t{1} << 21;
// Where a chunk's blocks begin: its second cache line.
constexpr std::size_t kChunkAlignment = 64;

// A chunk of `bytes`; throws std::bad_alloc.  On Linux a large chunk is
// mapped on its own, aligned to its size, and asked for as a huge page.
void* newChunk(std::size_t bytes) {
    void* chunk = nullptr;
#if defined(__linux__)
    if (bytes == kLargeChunkBytes) {
        // Twice the size is mapped so that an aligned chunk fits; the rest is
        // unmapped again.
        void* mapped = mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (at + bytes - 1) & ~(std::uintptr_t{bytes} - 1);
        if (aligned > at) munmap(mapped, aligned - at);
        if (at + 2 * bytes > aligned + bytes) {
            munmap(reinterpret_cast<void*>(aligned + bytes), at + bytes - aligned);
        }
        chunk = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
        madvise(chunk, bytes, MADV_HUGEPAGE);  // a hint: without it, 4 KiB pages
#endif
    }
#endif
    if (!chunk) chunk = ::operator new(bytes, std::align_val_t{kChunkAlignment});
    return chunk;
}

void deleteChunk(void* chunk, std::size_t bytes) noexcept {
#if defined(__linux__)
    if (bytes == kLargeChunkBytes) {
        munmap(chunk, bytes);
        return;
    }
#endif
    ::operator delete(chunk, std::align_val_t{kChunkAlignment});
}

// A free block that found no room on its class's stack of free blocks links
// to the next such block in its first bytes.
struct FreeBlock {
    FreeBlock* next;
};

// Each chunk begins with a link to the chunk made before it and its size;
// its blocks follow, from the chunk's second cache line on.
struct alignas(kChunkAlignment) ChunkHeader {
    ChunkHeader* older;
    std::size_t bytes;
    const char* end() const { return reinterpret_cast<const char*>(this) + bytes; }
    std::size_t blockBytes() const { return bytes - sizeof(ChunkHeader); }
};

// Free blocks are kept on a stack of their addresses rather than linked
// through the blocks: a block freed long ago has left the cache, and taking
// it from a linked list would wait for its memory before the next one could
// be found.  From the stack, a block is handed out without being read; its
// first write goes to memory in the background.  Only when the stack may or
// can grow no further are blocks linked through themselves (`overflow`).  The stack is
// plain malloc'd memory, so that it needs no destructor at exit.
struct SizeClass {
    std::size_t blockBytes;
    void** freeStack = nullptr;
    std::size_t stacked = 0;
    std::size_t stackRoom = 0;
    FreeBlock* overflow = nullptr;
    char* unused = nullptr;  // the rest of the newest chunk, never handed out
    char* unusedEnd = nullptr;
    std::size_t inUse = 0;
    std::size_t freeBlocks = 0;     // stacked or on overflow
    ChunkHeader* newest = nullptr;  // every chunk of this size, newest first
    std::size_t chunkBytes = 0;     // in all of them
};

// Nodes and arrays of 2 children (32 bytes), the complete engine's nodes (40
// bytes), arrays of 4, 8 and 16.
static_assert(sizeof(Node) == 32, "a node fills its size class");
SizeClass sizeClasses[] = {{32}, {40}, {56}, {104}, {200}};

SizeClass* classFor(std::size_t bytes) {
    if (bytes <= 32) return &sizeClasses[0];
    if (bytes <= 40) return &sizeClasses[1];
    if (bytes <= 56) return &sizeClasses[2];
    if (bytes <= 104) return &sizeClasses[3];
    if (bytes <= 200) return &sizeClasses[4];
    return nullptr;
}

void prefetchForWrite(const void* block) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(block, 1);
#else
    (void)block;
#endif
}

// How far ahead of its use a block from the stack is asked for.
constexpr std::size_t kTakeAhead = 4;

// A block from a chunk's unused rest, a new chunk first if need be.
VARDECK_NOINLINE void* carveBlock(SizeClass& c) {
    if (static_cast<std::size_t>(c.unusedEnd - c.unused) < c.blockBytes) {
        const std::size_t bytes = c.chunkBytes < kLargeAfter ? kSmallChunkBytes : kLargeChunkBytes;
        ChunkHeader* chunk = static_cast<ChunkHeader*>(newChunk(bytes));
        chunk->older = c.newest;
        chunk->bytes = bytes;
        c.newest = chunk;
        c.chunkBytes += bytes;
        c.unused = reinterpret_cast<char*>(chunk + 1);
        c.unusedEnd = c.unused + chunk->blockBytes();
    }
    void* block = c.unused;
    c.unused += c.blockBytes;
    ++c.inUse;
    return block;
}

inline void* takeBlock(SizeClass& c) {
    // The overflow list only fills while the stack is full, so its blocks
    // are the latest freed.
    if (FreeBlock* block = c.overflow) {
        c.overflow = block->next;
        --c.freeBlocks;
        ++c.inUse;
        return block;
    }
    if (c.stacked) {
        void* block = c.freeStack[--c.stacked];
        if (c.stacked >= kTakeAhead) prefetchForWrite(c.freeStack[c.stacked - kTakeAhead]);
        --c.freeBlocks;
        ++c.inUse;
        return block;
    }
    return carveBlock(c);
}

void releaseAll(SizeClass& c) {
    while (ChunkHeader* chunk = c.newest) {
        c.newest = chunk->older;
        deleteChunk(chunk, chunk->bytes);
    }
    std::free(c.freeStack);
    c.freeStack = nullptr;
    c.stacked = c.stackRoom = 0;
    c.overflow = nullptr;
    c.freeBlocks = 0;
    c.chunkBytes = 0;
    c.unused = c.unusedEnd = nullptr;
}

// The stack grows to at most an eighth as many blocks as are in use:
// freeing a whole tree should not first build a stack of all its nodes.
bool freeStackMayGrow(const SizeClass& c) {
    return c.stackRoom < std::max<std::size_t>(1024, c.inUse / 8);
}

// Room on the stack for one more block, if it can grow.
VARDECK_NOINLINE void growFreeStack(SizeClass& c) {
    const std::size_t room = c.stackRoom ? 2 * c.stackRoom : 1024;
    if (void* grown = std::realloc(c.freeStack, room * sizeof(void*))) {
        c.freeStack = static_cast<void**>(grown);
        c.stackRoom = room;
    }
}

inline void giveBlock(SizeClass& c, void* block) {
    if (c.stacked == c.stackRoom && freeStackMayGrow(c)) growFreeStack(c);
    if (c.stacked < c.stackRoom) {
        c.freeStack[c.stacked++] = block;
    } else {
        FreeBlock* freed = static_cast<FreeBlock*>(block);
        freed->next = c.overflow;
        c.overflow = freed;
    }
    ++c.freeBlocks;
    if (--c.inUse == 0) releaseAll(c);
}

// Frees the chunks of `c` other than the newest none of whose blocks is in
// use, and takes their blocks off the stack and the overflow list.
void releaseEmptyChunks(SizeClass& c) {
    std::vector<ChunkHeader*> chunks;  // the older ones, by address
    std::vector<std::size_t> freeIn;
    try {
        for (ChunkHeader* chunk = c.newest->older; chunk; chunk = chunk->older) {
            chunks.push_back(chunk);
        }
        freeIn.assign(chunks.size(), 0);
    } catch (const std::bad_alloc&) {
        return;  // nothing is lost: the blocks stay free
    }
    std::sort(chunks.begin(), chunks.end(), std::less<ChunkHeader*>());
    // The index in `chunks` of the chunk holding `block`, or chunks.size()
    // for the newest.
    auto chunkOf = [&](const void* block) {
        const char* at = static_cast<const char*>(block);
        const auto after = std::upper_bound(
            chunks.begin(), chunks.end(), at, [](const char* a, const ChunkHeader* chunk) {
                return std::less<const char*>()(a, reinterpret_cast<const char*>(chunk));
            });
        if (after == chunks.begin()) return chunks.size();
        return at < (*(after - 1))->end() ? static_cast<std::size_t>(after - 1 - chunks.begin())
                                          : chunks.size();
    };
    for (std::size_t i = 0; i < c.stacked; ++i) {
        const std::size_t in = chunkOf(c.freeStack[i]);
        if (in < chunks.size()) ++freeIn[in];
    }
    for (FreeBlock* b = c.overflow; b; b = b->next) {
        const std::size_t in = chunkOf(b);
        if (in < chunks.size()) ++freeIn[in];
    }
    // Whether every block of chunks[i] is free.
    auto empty = [&](std::size_t i) { return freeIn[i] == chunks[i]->blockBytes() / c.blockBytes; };
    bool any = false;
    for (std::size_t i = 0; i < chunks.size(); ++i) any = any || empty(i);
    if (!any) return;
    auto inEmptyChunk = [&](const void* block) {
        const std::size_t in = chunkOf(block);
        return in < chunks.size() && empty(in);
    };
    // The stack keeps its order: the latest freed blocks stay on top.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < c.stacked; ++i) {
        if (!inEmptyChunk(c.freeStack[i])) c.freeStack[kept++] = c.freeStack[i];
    }
    c.freeBlocks -= c.stacked - kept;
    c.stacked = kept;
    FreeBlock** link = &c.overflow;
    while (FreeBlock* b = *link) {
        if (inEmptyChunk(b)) {
            *link = b->next;
            --c.freeBlocks;
        } else {
            link = &b->next;
        }
    }
    ChunkHeader** link2 = &c.newest->older;
    while (ChunkHeader* chunk = *link2) {
        const std::size_t i = static_cast<std::size_t>(
            std::lower_bound(chunks.begin(), chunks.end(), chunk, std::less<ChunkHeader*>()) -
            chunks.begin());
        if (empty(i)) {
            *link2 = chunk->older;
            c.chunkBytes -= chunk->bytes;
            deleteChunk(chunk, chunk->bytes);
        } else {
            link2 = &chunk->older;
        }
    }
    // A stack much larger than what is left free is given back in part.
    if (c.stackRoom > 1024 && c.stacked < c.stackRoom / 4) {
        const std::size_t room = std::max<std::size_t>(1024, 2 * c.stacked);
        if (void* shrunk = std::realloc(c.freeStack, room * sizeof(void*))) {
            c.freeStack = static_cast<void**>(shrunk);
            c.stackRoom = room;
        }
    }
}

#endif  // VARDECK_PLAIN_ALLOCATION

}  // namespace

void* allocateBlock(std::size_t bytes) {
#ifndef VARDECK_PLAIN_ALLOCATION
    if (SizeClass* c = classFor(bytes)) return takeBlock(*c);
#endif
    return ::operator new(bytes);
}

void freeBlock(void* block, std::size_t bytes) noexcept {
    if (!block) return;
#ifndef VARDECK_PLAIN_ALLOCATION
    if (SizeClass* c = classFor(bytes)) {
        giveBlock(*c, block);
        return;
    }
#else
    (void)bytes;  // sized delete is not declared everywhere (clang without -fsized-deallocation)
#endif
    ::operator delete(block);
}

void releaseFreeBlocks() {
#ifndef VARDECK_PLAIN_ALLOCATION
    for (SizeClass& c : sizeClasses) {
        // Only worth a walk when there is much to give back.
        if (c.newest && c.freeBlocks * c.blockBytes >= 4 * kSmallChunkBytes &&
            c.freeBlocks >= c.inUse) {
            releaseEmptyChunks(c);
        }
    }
#endif
}

std::size_t pooledChunkBytes() {
#ifndef VARDECK_PLAIN_ALLOCATION
    std::size_t bytes = 0;
    for (const SizeClass& c : sizeClasses) bytes += c.chunkBytes;
    return bytes;
#else
    return 0;
#endif
}

// Nodes are all of one size: their class is known without a look.
void* Node::operator new(std::size_t bytes) {
#ifndef VARDECK_PLAIN_ALLOCATION
    if (bytes == sizeof(Node)) return takeBlock(sizeClasses[0]);
#endif
    return allocateBlock(bytes);
}

void Node::operator delete(void* node, std::size_t bytes) noexcept {
#ifndef VARDECK_PLAIN_ALLOCATION
    if (node && bytes == sizeof(Node)) {
        giveBlock(sizeClasses[0], node);
        return;
    }
#endif
    freeBlock(node, bytes);
}
