// What the POSIX backend's files share among themselves.
#pragma once

#include <sys/stat.h>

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

// A file's identity as Win32 gives it. The device number may be wider than
// the volume serial number: its high half is folded into the low one, which
// keeps every device of one machine apart in practice.
inline void IdentityOf(const struct stat& info, uint32_t* volume, uint32_t* indexHigh, uint32_t* indexLow) {
    uint64_t device = static_cast<uint64_t>(info.st_dev);
    uint64_t index = static_cast<uint64_t>(info.st_ino);
    *volume = static_cast<uint32_t>(device ^ (device >> 32));
    *indexHigh = static_cast<uint32_t>(index >> 32);
    *indexLow = static_cast<uint32_t>(index);
}
