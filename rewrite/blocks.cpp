#include "rewrite/blocks.h"

#include "app/run_state.h"
#include "console/console.h"

const uint64_t Largest32 = 0xFFFFFFFFu;

uint64_t RoundedBlockSize(uint64_t size) { return (size + PageSize) & ~static_cast<uint64_t>(PageSize - 1); }

bool FitsIn32Bits(uint64_t size) { return RoundedBlockSize(size) <= Largest32; }

// A size past 32 bits (only a growing table or list could ask for one)
// fails as an allocation does.
uint8_t* AllocateBlock(uint64_t size) {
    void* block = nullptr;
    if (FitsIn32Bits(size))
        block = sys::GlobalAlloc(sys::GmemDiscardable, static_cast<uint32_t>(RoundedBlockSize(size)));
    if (!block) FatalExit("", MessageMemoryAllocationError);
    return static_cast<uint8_t*>(block);
}
