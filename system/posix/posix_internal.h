// What the POSIX backend's files share among themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

// Records the Win32 code for the current errno as the last error.
void SetLastErrorFromErrno();
void SetLastErrorCode(uint32_t code);

// The bytes to ask malloc for a large block of capacity bytes: the block,
// its header and room to align it on a huge page; 0 when that sum does not
// fit in a size_t.
size_t LargeBlockRequest(size_t capacity);

// The capacity a growing list moves to: doubled from capacity (64 at first)
// until it holds needed, at most the largest 32-bit count. False when that
// many units of unit bytes do not fit in a size_t.
bool GrownCapacity(uint32_t capacity, uint32_t needed, size_t unit, uint32_t* grown);

inline int HandleToFd(sys::Handle handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
inline sys::Handle FdToHandle(int fd) { return reinterpret_cast<sys::Handle>(static_cast<intptr_t>(fd)); }
