/*
 * Hands out heap blocks in whole pages, refusing sizes the address space cannot hold, and grows a
 * block by doubling into a new one that takes the used bytes before the old is freed.
 */
#include "base/blocks.h"

#include <string.h>

#include "base/run_state.h"

// For 5000 bytes: (5000 + 4096) & ~4095 = 8192.
uint64_t RoundedBlockSize(uint64_t size) { return (size + PageSize) & ~static_cast<uint64_t>(PageSize - 1); }

// The rounding must not wrap either.
bool FitsInAddressSpace(uint64_t size) {
    return size < UINT64_MAX - PageSize && RoundedBlockSize(size) <= static_cast<uint64_t>(SIZE_MAX);
}

uint8_t* TakeBlock(uint64_t size) {
    if (!FitsInAddressSpace(size)) {
        sys::SetLastError(sys::ErrorNotEnoughMemory);
        return nullptr;
    }
    return static_cast<uint8_t*>(sys::GlobalAlloc(sys::GmemDiscardable, static_cast<size_t>(RoundedBlockSize(size))));
}

bool TakeGrownBlock(uint8_t** block, uint64_t* capacity, uint64_t used, uint64_t needed) {
    if (needed <= *capacity) return true;
    // An empty block starts from 260 bytes: for 1000 needed, 260, 520, then 1040.
    uint64_t larger = *capacity ? *capacity : PathBufferSize;
    while (larger < needed) larger *= 2;
    uint8_t* grown = TakeBlock(larger);
    if (!grown) return false;
    if (*block) {
        memcpy(grown, *block, static_cast<size_t>(used));
        sys::GlobalFree(*block);
    }
    *block = grown;
    *capacity = larger;
    return true;
}
