// Reading an open file whole: its size, then its bytes.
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
