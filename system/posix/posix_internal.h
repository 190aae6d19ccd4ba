// What the POSIX backend's files share among themselves.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "system/system.h"

// Records the Win32 code for the current errno as the last error.
void SetLastErrorFromErrno();
void SetLastErrorCode(uint32_t code);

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
