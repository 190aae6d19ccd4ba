// What the POSIX backend's files share among themselves.
#pragma once

#include <cstdint>

#include "system/system.h"

// Records the Win32 code for the current errno as the last error.
void SetLastErrorFromErrno();
void SetLastErrorCode(uint32_t code);

inline int HandleToFd(sys::Handle handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
inline sys::Handle FdToHandle(int fd) { return reinterpret_cast<sys::Handle>(static_cast<intptr_t>(fd)); }
