/*
 * Gives out system heap blocks sized by the page rounding below, and ends the run with the memory
 * message on any failure. GrowBlock builds on AllocateBlock: it moves the used bytes into a new,
 * larger block and frees the old one.
 */
#include "rewrite/blocks.h"

#include "app/run_state.h"
#include "console/console.h"

#include <string.h>

// With 4096-byte pages, 5000 bytes become 4096 + 4096 = 8192, and exactly 4096 bytes also become
// 8192.
uint64_t RoundedBlockSize(uint64_t size) { return (size + PageSize) & ~static_cast<uint64_t>(PageSize - 1); }

// The rounding must not wrap either.
bool FitsInAddressSpace(uint64_t size) {
    return size < UINT64_MAX - PageSize && RoundedBlockSize(size) <= static_cast<uint64_t>(SIZE_MAX);
}

uint8_t* AllocateBlock(uint64_t size) {
    void* block = nullptr;
    if (FitsInAddressSpace(size))
        block = sys::GlobalAlloc(sys::GmemDiscardable, static_cast<size_t>(RoundedBlockSize(size)));
    if (!block) FatalExit("", MessageMemoryAllocationError);
    return static_cast<uint8_t*>(block);
}

void GrowBlock(uint8_t** block, uint64_t* capacity, uint64_t used, uint64_t needed) {
    if (needed <= *capacity) return;
    // An empty block starts at PathBufferSize; any block then doubles until needed fits.
    uint64_t larger = *capacity ? *capacity : PathBufferSize;
    while (larger < needed) larger *= 2;
    uint8_t* grown = AllocateBlock(larger);
    if (*block) {
        memcpy(grown, *block, static_cast<size_t>(used));
        sys::GlobalFree(*block);
    }
    *block = grown;
    *capacity = larger;
}
