// Memory blocks from the system's heap, sized as the program sizes them.
// A block that cannot be had is the caller's to report: the console's
// AllocateBlock ends the run for it (console/memory.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes allocated for a request of size bytes: rounded down to a whole
// page, plus one page, so always at least size + 1.
uint64_t RoundedBlockSize(uint64_t size);

// Whether a block for size bytes can be addressed at all: on a 32-bit
// system a block past 4 GiB cannot, whatever memory there is.
bool FitsInAddressSpace(uint64_t size);

// A block of at least size bytes, or null with the last error set when
// there is no memory for it or the size is past the address space.
uint8_t* TakeBlock(uint64_t size);

// Makes room for needed bytes in a block that grows by doubling, keeping
// its first used bytes; *block may be null at first. False, the block as
// it was, when the larger one cannot be had.
bool TakeGrownBlock(uint8_t** block, uint64_t* capacity, uint64_t used, uint64_t needed);
