// Memory blocks from the system's heap, sized as the program sizes them.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes allocated for a request of size bytes: rounded down to a whole
// page, plus one page, so always at least size + 1.
uint64_t RoundedBlockSize(uint64_t size);

// Whether a block for size bytes can be addressed at all: on a 32-bit
// system a block past 4 GiB cannot, whatever memory there is.
bool FitsInAddressSpace(uint64_t size);

// A block of at least size bytes. A failed allocation, or a size past the
// address space, ends the run as "Memory allocation error".
uint8_t* AllocateBlock(uint64_t size);

// Makes room for needed bytes in a block that grows by doubling, keeping
// its first used bytes; *block may be null at first.
void GrowBlock(uint8_t** block, uint64_t* capacity, uint64_t used, uint64_t needed);
