// The process heap on Linux (glibc), prepared for the large blocks the kit
// takes at start-up.
//
// Start-up takes a few megabytes in blocks of a megabyte or so: the back
// buffer, the image textures and their decoded pixels, the music's bytes.
// Left to itself, malloc maps each such block afresh and the first touch of
// each 4 KiB page is a page fault; on virtual machines a fault costs
// microseconds, and start-up took thousands of them. Here such blocks come
// from the heap instead (freed ones are reused there), and the heap's reserve
// is marked for 2 MiB pages where the system offers them on request, so one
// fault brings in 512 pages' worth.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "kit/base.h"

// Blocks up to this size come from the heap: all that start-up takes (an
// image at the 8192 x 8192 limit, 256 MiB, is still mapped on its own).
// malloc allows no higher threshold.
constexpr int LargeBlockThreshold = 32 << 20;
// More than start-up takes in all; untouched parts cost address space only.
constexpr size_t HeapReserve = 24 << 20;
constexpr uintptr_t LargePageSize = 2 << 20;

static struct {
    bool prepared;
} HEAP;

void KitMemoryStart()
{
    if (HEAP.prepared) {
        return;
    }
    HEAP.prepared = true;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators keep their own heaps.
    return;
#else
    // Large blocks from the heap; a freed reserve stays with the process.
    if (mallopt(M_MMAP_THRESHOLD, LargeBlockThreshold) != 1) {
        return;
    }
    mallopt(M_TRIM_THRESHOLD, 2 * LargeBlockThreshold);
    // One heap for every thread: images decoded on a helper thread take
    // their pixels from it too, not from a heap of that thread's own.
    mallopt(M_ARENA_MAX, 1);
    // Grow the heap by the reserve at once, mark its whole large pages, and
    // hand it back to malloc, which carves the coming blocks out of it.
    uint8_t* reserve = static_cast<uint8_t*>(malloc(HeapReserve));
    if (!reserve) {
        return;
    }
    uintptr_t first = (reinterpret_cast<uintptr_t>(reserve) + LargePageSize - 1) & ~(LargePageSize - 1);
    uintptr_t last = (reinterpret_cast<uintptr_t>(reserve) + HeapReserve) & ~(LargePageSize - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    free(reserve);
#endif
}
