// Memory the run cannot go on without: a block that cannot be had ends the
// run as " Memory allocation error", with the allocation's error as status.
#pragma once

#include <cstdint>

// A block of at least size bytes (base/blocks.h's rounding).
uint8_t* AllocateBlock(uint64_t size);

// Makes room for needed bytes in a block that grows by doubling, keeping
// its first used bytes; *block may be null at first.
void GrowBlock(uint8_t** block, uint64_t* capacity, uint64_t used, uint64_t needed);
