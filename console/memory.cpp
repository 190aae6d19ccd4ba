/*
 * Wraps base/blocks.h's taking and growing of blocks so that a failure ends the process through
 * FatalExit; AllocateBlock thus never returns null.
 */
#include "console/memory.h"

#include "base/blocks.h"
#include "console/console.h"

uint8_t* AllocateBlock(uint64_t size) {
    uint8_t* block = TakeBlock(size);
    if (!block) FatalExit("", MessageMemoryAllocationError);
    return block;
}

void GrowBlock(uint8_t** block, uint64_t* capacity, uint64_t used, uint64_t needed) {
    if (!TakeGrownBlock(block, capacity, used, needed)) FatalExit("", MessageMemoryAllocationError);
}
