// Reading an open file whole: its size, then its bytes; or a pipe to its
// end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

// One transfer moves a 32-bit count at most; larger ones go in parts of
// this size.
const size_t LargestTransfer = 1u << 30;

// The open file's size; false when it cannot be told.
bool SizeOfOpenFile(sys::Handle file, uint64_t* size);

// Reads size bytes from the open file; false when they cannot all be read
// (the file shrank meanwhile, or the read failed).
bool ReadWhole(sys::Handle file, uint8_t* bytes, size_t size);

// Reads the open file or pipe to its end into *block, which grows as it
// fills (null at first; the caller's to free, also after a failure), and
// sets *size; the block holds a byte more than that. False when a read
// fails or memory runs out, with the last error set.
bool ReadToEnd(sys::Handle file, uint8_t** block, uint64_t* size);
