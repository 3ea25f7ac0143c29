// Memory: the allocation the archive layer takes its blocks from, with
// failures that tests inject. The process heap is made ready for start-up's
// large blocks by the host's own file (heap_linux.cpp, heap_windows.cpp,
// heap_web.cpp). Sizes are printed as unsigned long long: MinGW's printf
// checks know no %zu.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "kit/base.h"
#include "kit/kit.h"

static struct {
    // Number of allocations that may still succeed; negative: no limit.
    std::atomic<int> allocationsLeft {-1};
} MEMORY;

void KitSetAllocFailAfter(int allocations)
{
    MEMORY.allocationsLeft = allocations < 0 ? -1 : allocations;
}

void* KitAlloc(size_t size)
{
    int left = MEMORY.allocationsLeft.load();
    while (left >= 0) {
        if (left == 0) {
            KitFail("no memory for %llu bytes (a failure the test asked for)", static_cast<unsigned long long>(size));
            return nullptr;
        }
        if (MEMORY.allocationsLeft.compare_exchange_weak(left, left - 1)) {
            break;
        }
    }
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        KitFail("no memory for %llu bytes", static_cast<unsigned long long>(size));
    }
    return block;
}

void KitFree(void* block)
{
    std::free(block);
}
