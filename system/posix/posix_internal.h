// What the POSIX backend's files share among themselves.
#pragma once

#include <sys/stat.h>
#include <sys/vfs.h>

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

// Whether a file's status, and that of the file system it lies on (null
// when that is not known), tell that the effective user may write it, that
// nobody may (errno then says why, as the kernel would), or neither, so
// that the kernel must be asked.
enum class WriteVerdict : uint8_t { MayWrite, MayNotWrite, AskTheKernel };
WriteVerdict WriteVerdictOf(const struct statx& status, uid_t user, const struct statfs* mount);

// Forgets what the backend learnt of the mounted file systems, as when the
// fake backend starts a test afresh.
void ForgetMounts();

// Puts back the actions of the signals that the first hold of
// interruptions took over, so that a test starts with the process's own.
void RestoreSignalActions();

// Hands the large blocks kept for reuse back to malloc: before a larger
// block is asked for on top of them, and when the fake backend starts a
// test afresh.
void ReleaseKeptBlocks();

// The capacity a growing list moves to: doubled from capacity (8 at first)
// until it holds needed, at most the largest 32-bit count. False when that
// many units of unit bytes do not fit in a size_t.
bool GrownCapacity(uint32_t capacity, uint32_t needed, size_t unit, uint32_t* grown);

// What a handle of a file or directory points to: its descriptor, and for
// a file the status its open read. What names the file and its kind never
// change while it is open, so the identity is told from that status
// whenever it is asked; the size only once, for the size the program asks
// for right after the open (a second fstat would tell nothing new, and on a
// tree of small files it is one call in six). A write or a new end through
// the handle, or that one look, makes the size stale.
struct PosixFile {
    int Fd;
    uint8_t StatusKept;
    uint8_t SizeFresh;
    struct stat Status;
};

inline int HandleToFd(sys::Handle handle) { return static_cast<PosixFile*>(handle)->Fd; }

// The handles of standard input, output and error, which are never
// closed.
sys::Handle StandardHandle(int fd);

// A file's identity as Win32 gives it, with the device number whole.
inline void IdentityOf(const struct stat& info, uint64_t* volume, uint32_t* indexHigh, uint32_t* indexLow) {
    uint64_t index = static_cast<uint64_t>(info.st_ino);
    *volume = static_cast<uint64_t>(info.st_dev);
    *indexHigh = static_cast<uint32_t>(index >> 32);
    *indexLow = static_cast<uint32_t>(index);
}
