/*
 * Implements handle-based memory blocks on the heap or, for large sizes, on anonymous mappings. A
 * handle is the address of a small Block record, and a set of live records decides whether a
 * handle is known before it is dereferenced. One mutex guards that set, the lock counts and the
 * bad-free count. A nonzero lock count stops a resize, which could move data whose address is in
 * use.
 */
#include "memblock.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include <sys/mman.h>

namespace {

constexpr unsigned kMagic = 0x4D454D42; // "MEMB"
// Page scans run to tens of megabytes; blocks this large get their own mapping with huge
// pages, which spares thousands of page faults when they are first written.
constexpr size_t kMappedBlock = size_t(4) << 20;

struct Block {
    unsigned magic = kMagic;
    int locks = 0;
    size_t size = 0;
    void* data = nullptr;
    size_t mappedSize = 0; // nonzero: data is an anonymous mapping of this size
};

// Anonymous mappings come zeroed, so they serve both flags.
void* mapPages(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // Only a hint: its result is ignored, and the mapping works with ordinary pages too.
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void releaseData(Block* b) {
    if (b->mappedSize)
        munmap(b->data, b->mappedSize);
    else
        std::free(b->data);
}

std::mutex g_lock;
size_t g_badFrees = 0;
std::unordered_set<Block*>& liveBlocks() {
    // Never deleted, so the set still exists if blocks are released during static destruction.
    static auto* set = new std::unordered_set<Block*>;
    return *set;
}

// Compares the address without reading through it, so an unknown handle gives null. Callers must
// hold `g_lock`.
Block* find(HGLOBAL h) {
    auto* b = static_cast<Block*>(h);
    return liveBlocks().count(b) ? b : nullptr;
}

} // namespace

extern "C" {

HGLOBAL GlobalAlloc(unsigned flags, size_t bytes) {
    const bool mapped = bytes >= kMappedBlock;
    // Zero bytes may make malloc return null, which would look like failure, so one byte is
    // requested while the recorded size stays 0.
    void* data = mapped                    ? mapPages(bytes)
                 : (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                           : std::malloc(bytes ? bytes : 1);
    if (!data)
        return nullptr;
    auto* b = new (std::nothrow) Block;
    if (!b) {
        if (mapped)
            munmap(data, bytes);
        else
            std::free(data);
        return nullptr;
    }
    b->size = bytes;
    b->data = data;
    b->mappedSize = mapped ? bytes : 0;
    std::lock_guard guard(g_lock);
    liveBlocks().insert(b);
    return b;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, unsigned flags) {
    std::lock_guard guard(g_lock);
    Block* b = find(h);
    if (!b || b->locks > 0)
        return nullptr;
    if (b->mappedSize) {
        // Pages a mapping gains are zero already.
        const size_t wanted = bytes ? bytes : 1;
        // On failure the old mapping and its size remain valid. A block shrunk below the threshold
        // stays a mapping, and `mappedSize` must follow because releaseData() passes it to munmap.
        void* data = mremap(b->data, b->mappedSize, wanted, MREMAP_MAYMOVE);
        if (data == MAP_FAILED)
            return nullptr;
        if (wanted > b->mappedSize)
            madvise(data, wanted, MADV_HUGEPAGE);
        b->data = data;
        b->mappedSize = wanted;
        b->size = bytes;
        return b;
    }
    // A heap block stays on the heap however large it grows; a failed realloc leaves the old data
    // in place.
    void* data = std::realloc(b->data, bytes ? bytes : 1);
    if (!data)
        return nullptr;
    // Only gained bytes are cleared: growing from 100 to 150 zeroes 50 bytes from offset 100.
    if ((flags & GMEM_ZEROINIT) && bytes > b->size)
        std::memset(static_cast<char*>(data) + b->size, 0, bytes - b->size);
    b->data = data;
    b->size = bytes;
    return b;
}

void* GlobalLock(HGLOBAL h) {
    std::lock_guard guard(g_lock);
    Block* b = find(h);
    if (!b)
        return nullptr;
    ++b->locks;
    return b->data;
}

int GlobalUnlock(HGLOBAL h) {
    std::lock_guard guard(g_lock);
    Block* b = find(h);
    // 0 also answers an unknown or unlocked handle, and the count cannot drop below zero.
    if (!b || b->locks == 0)
        return 0;
    return --b->locks;
}

size_t GlobalSize(HGLOBAL h) {
    std::lock_guard guard(g_lock);
    Block* b = find(h);
    return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL h) {
    if (!h)
        return nullptr;
    std::lock_guard guard(g_lock);
    Block* b = find(h);
    if (!b) {
        ++g_badFrees;
        return h;
    }
    liveBlocks().erase(b);
    releaseData(b);
    delete b;
    return nullptr;
}

size_t GlobalLiveBlockCount(void) {
    std::lock_guard guard(g_lock);
    return liveBlocks().size();
}

size_t GlobalBadFreeCount(void) {
    std::lock_guard guard(g_lock);
    return g_badFrees;
}

} // extern "C"
