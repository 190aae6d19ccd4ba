// Files and memory blocks.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "system/posix/os_calls.h"
#include "system/posix/posix_internal.h"

static int AccessFlags(uint32_t access) {
    bool read = access & sys::GenericRead;
    bool write = access & sys::GenericWrite;
    if (read && write) return O_RDWR;
    return write ? O_WRONLY : O_RDONLY;
}

static int DispositionFlags(uint32_t disposition) {
    switch (disposition) {
        case sys::CreateNew: return O_CREAT | O_EXCL;
        case sys::CreateAlways: return O_CREAT | O_TRUNC;
        case sys::OpenAlways: return O_CREAT;
        default: return 0;
    }
}

static void ForgetStatus(sys::Handle handle) { static_cast<PosixFile*>(handle)->StatusKept = 0; }

static bool StatusOf(sys::Handle handle, struct stat* info) {
    PosixFile* file = static_cast<PosixFile*>(handle);
    if (file->StatusKept) {
        *info = file->Status;
        file->StatusKept = 0;
        return true;
    }
    if (Os.fstat(file->Fd, info) == 0) return true;
    SetLastErrorFromErrno();
    return false;
}

// A handle for the descriptor; on failure the descriptor is closed.
static sys::Handle NewHandle(int fd) {
    PosixFile* file = static_cast<PosixFile*>(Os.malloc(sizeof(PosixFile)));
    if (!file) {
        Os.close(fd);
        SetLastErrorCode(sys::ErrorNotEnoughMemory);
        return sys::InvalidHandle;
    }
    file->Fd = fd;
    file->StatusKept = 0;
    return file;
}

// Only regular files are opened: a FIFO or a device that took a listed
// file's place could block the run or swallow its output. O_NONBLOCK keeps
// the open itself from waiting on a FIFO; it changes nothing for a file.
// With pipes (a file opened for reading only), a FIFO or a pipe is taken
// too.
static bool IsFileToOpen(int fd, struct stat* info, bool pipes) {
    if (Os.fstat(fd, info) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (S_ISREG(info->st_mode) || (pipes && S_ISFIFO(info->st_mode))) return true;
    SetLastErrorCode(sys::ErrorAccessDenied);
    return false;
}

// A directory is opened to be entered and named by its identity, which
// needs no right to list it: one that may be entered but not read opens
// too, and fails later, where it is listed.
#if defined(O_PATH)
const int DirectoryAccess = O_PATH;
#elif defined(O_SEARCH)
const int DirectoryAccess = O_SEARCH;
#else
const int DirectoryAccess = O_RDONLY;
#endif

static sys::Handle OpenDirectory(const char* name, uint32_t flags) {
    int openFlags = DirectoryAccess | O_DIRECTORY | O_CLOEXEC;
    if (flags & sys::FileFlagOpenReparsePoint) openFlags |= O_NOFOLLOW;
    int fd = Os.open(name, openFlags, 0);
    if (fd >= 0) return NewHandle(fd);
    SetLastErrorFromErrno();
    return sys::InvalidHandle;
}

// Whether the file may be written, as an open for writing would decide it
// with the effective ids: read-only mounts and immutable files say no too.
static bool MayBeWritten(const char* name) {
    if (Os.faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0) return true;
    SetLastErrorFromErrno();
    return false;
}

// A handle for the file open on fd, with the status its check read; false,
// with fd closed, when it is not one to open (IsFileToOpen).
static sys::Handle FileHandle(int fd, bool pipes) {
    struct stat info;
    if (!IsFileToOpen(fd, &info, pipes)) {
        Os.close(fd);
        return sys::InvalidHandle;
    }
    sys::Handle handle = NewHandle(fd);
    if (handle == sys::InvalidHandle) return sys::InvalidHandle;
    static_cast<PosixFile*>(handle)->Status = info;
    static_cast<PosixFile*>(handle)->StatusKept = 1;
    return handle;
}

// A file is never opened through a link: the program writes only to what
// its listing saw as a file, and a link put in a listed file's place
// afterwards is refused here (O_NOFOLLOW).
//
// An existing file asked for reading and writing is opened for reading
// only, once it is known that it may be written: every descriptor that
// could write tells file watchers, when it is closed, that the file was
// written (inotify's IN_CLOSE_WRITE), whether or not it was. ReOpenFile
// gives the descriptor that writes, for a file that will change.
// An existing file asked for reading only, as the pairs file is, which
// nothing writes, is opened as Windows opens it: through a link, and a FIFO
// or a pipe (a shell's <(...), /dev/stdin) as well, whose open waits for a
// writer and whose reads wait for bytes. Only a device or a directory is
// refused.
static sys::Handle OpenForReadingOnly(const char* name) {
    int fd = Os.open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return sys::InvalidHandle;
    }
    return FileHandle(fd, true);
}

sys::Handle sys::CreateFileA(const char* name, uint32_t access, uint32_t, void*, uint32_t disposition,
                             uint32_t flags, Handle) {
    if (flags & FileFlagBackupSemantics) return OpenDirectory(name, flags);
    if (access == GenericRead && disposition == OpenExisting && !(flags & FileFlagOpenReparsePoint))
        return OpenForReadingOnly(name);
    bool readFirst = disposition == OpenExisting && (access & GenericRead);
    if (readFirst && (access & GenericWrite) && !MayBeWritten(name)) return InvalidHandle;
    int openFlags = (readFirst ? O_RDONLY : AccessFlags(access)) | DispositionFlags(disposition) | O_CLOEXEC |
                    O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    int fd = Os.open(name, openFlags, disposition == CreateNew ? 0600 : 0666);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return InvalidHandle;
    }
    return FileHandle(fd, false);
}

// Only the proc file system's link reaches the very file a descriptor holds:
// /proc could be an ordinary directory (in a mount namespace of its own, say)
// whose self/fd/N leads to any file. Asked once per run.
static bool ProcIsTheProcFileSystem() {
    const long ProcMagic = 0x9fa0;
    static int known;  // 0 not yet asked, 1 yes, 2 no
    if (known == 0) {
        struct statfs info;
        known = Os.statfs("/proc", &info) == 0 && static_cast<long>(info.f_type) == ProcMagic ? 1 : 2;
    }
    return known == 1;
}

// On an overlay file system a file of the lower layer opened for writing is
// copied up into a new file first, with its content and times: the handle
// that writes then names another file than the one read, rightly.
static bool IsOverlayCopy(int readFd, const struct stat& read, const struct stat& reopened) {
    const long OverlayMagic = 0x794c7630;
    struct statfs info;
    return Os.fstatfs(readFd, &info) == 0 && static_cast<long>(info.f_type) == OverlayMagic &&
           read.st_size == reopened.st_size && read.st_mtim.tv_sec == reopened.st_mtim.tv_sec &&
           read.st_mtim.tv_nsec == reopened.st_mtim.tv_nsec;
}

static bool HoldsTheFileRead(const PosixFile* original, const PosixFile* reopened) {
    const struct stat& read = original->Status;
    const struct stat& now = reopened->Status;
    if (read.st_dev == now.st_dev && read.st_ino == now.st_ino) return true;
    return IsOverlayCopy(original->Fd, read, now);
}

// The descriptor itself is opened again, through the kernel's link to the
// file it holds: a second open reaches that very file, however it was
// renamed or replaced under its name meanwhile. The identity the first
// open read is still the descriptor's, whatever its kept status says now.
sys::Handle sys::ReOpenFile(Handle original, uint32_t access, uint32_t, uint32_t) {
    if (!ProcIsTheProcFileSystem()) {
        SetLastErrorCode(ErrorPathNotFound);
        return InvalidHandle;
    }
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", HandleToFd(original));
    int fd = Os.open(path, AccessFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return InvalidHandle;
    }
    Handle reopened = FileHandle(fd, false);
    if (reopened == InvalidHandle) return InvalidHandle;
    if (HoldsTheFileRead(static_cast<PosixFile*>(original), static_cast<PosixFile*>(reopened))) return reopened;
    CloseHandle(reopened);
    SetLastErrorCode(ErrorAccessDenied);
    return InvalidHandle;
}

uint32_t sys::GetFileSize(Handle file, uint32_t* sizeHigh) {
    struct stat info;
    if (!StatusOf(file, &info)) return InvalidFileSize;
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (sizeHigh) *sizeHigh = static_cast<uint32_t>(size >> 32);
    // A size whose low part reads as the failure value is told apart by a
    // cleared last error, as on Windows.
    if (static_cast<uint32_t>(size) == InvalidFileSize) SetLastErrorCode(0);
    return static_cast<uint32_t>(size);
}

// The kernel may move fewer bytes than asked; both transfers loop so that
// one call moves everything, stops at the end of the file (reads), or fails.
int sys::ReadFile(Handle file, void* buffer, uint32_t count, uint32_t* done, void*) {
    uint32_t total = 0;
    int result = 1;
    while (total < count) {
        ssize_t got = Os.read(HandleToFd(file), static_cast<char*>(buffer) + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetLastErrorFromErrno();
            result = 0;
        }
        if (got <= 0) break;
        total += static_cast<uint32_t>(got);
    }
    if (done) *done = total;
    return result;
}

int sys::WriteFile(Handle file, const void* buffer, uint32_t count, uint32_t* done, void*) {
    ForgetStatus(file);
    uint32_t total = 0;
    int result = 1;
    while (total < count) {
        ssize_t put = Os.write(HandleToFd(file), static_cast<const char*>(buffer) + total, count - total);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            SetLastErrorFromErrno();
            result = 0;
            break;
        }
        total += static_cast<uint32_t>(put);
    }
    if (done) *done = total;
    return result;
}

uint32_t sys::SetFilePointer(Handle file, int32_t distance, int32_t* distanceHigh, uint32_t method) {
    int64_t offset = distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance)
                                  : distance;
    int whence = method == FileBegin ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    off_t position = Os.lseek(HandleToFd(file), offset, whence);
    if (position < 0) {
        SetLastErrorFromErrno();
        return InvalidFileSize;
    }
    if (distanceHigh) *distanceHigh = static_cast<int32_t>(static_cast<uint64_t>(position) >> 32);
    return static_cast<uint32_t>(position);
}

int sys::SetEndOfFile(Handle file) {
    int fd = HandleToFd(file);
    ForgetStatus(file);
    off_t position = Os.lseek(fd, 0, SEEK_CUR);
    if (position < 0 || Os.ftruncate(fd, position) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

static uint64_t Nanoseconds(const struct timespec& time) {
    return static_cast<uint64_t>(time.tv_sec) * 1000000000u + static_cast<uint64_t>(time.tv_nsec);
}

int sys::GetFileInformationByHandle(Handle file, FileInformation* information) {
    struct stat info;
    if (!StatusOf(file, &info)) return 0;
    uint64_t size = static_cast<uint64_t>(info.st_size);
    information->Attributes = S_ISDIR(info.st_mode) ? AttributeDirectory : FileAttributeNormal;
    information->FileSizeHigh = static_cast<uint32_t>(size >> 32);
    information->FileSizeLow = static_cast<uint32_t>(size);
    information->NumberOfLinks = static_cast<uint32_t>(info.st_nlink);
    IdentityOf(info, &information->VolumeSerialNumber, &information->FileIndexHigh, &information->FileIndexLow);
    information->LastWriteTime = Nanoseconds(info.st_mtim);
    information->ChangeTime = Nanoseconds(info.st_ctim);
    return 1;
}

// A length of all ones locks to the end of the file and past it, as far as
// the file may grow.
static struct flock LockRange(short type, const sys::Overlapped* position, uint32_t lengthLow, uint32_t lengthHigh) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(static_cast<uint64_t>(position->OffsetHigh) << 32 | position->Offset);
    uint64_t length = static_cast<uint64_t>(lengthHigh) << 32 | lengthLow;
    range.l_len = length == UINT64_MAX ? 0 : static_cast<off_t>(length);
    return range;
}

// Locks of the open file description, where Linux has them: a lock of the
// process, as fcntl's older commands take, would be dropped when any other
// descriptor of the file closes.
#if defined(F_OFD_SETLK)
const int LockNow = F_OFD_SETLK, LockWaiting = F_OFD_SETLKW;
#else
const int LockNow = F_SETLK, LockWaiting = F_SETLKW;
#endif

static int SetLock(sys::Handle file, int command, struct flock range) {
    if (Os.lock(HandleToFd(file), command, &range) == 0) return 1;
    if (errno == EAGAIN || errno == EACCES)
        SetLastErrorCode(sys::ErrorLockViolation);
    else
        SetLastErrorFromErrno();
    return 0;
}

int sys::LockFileEx(Handle file, uint32_t flags, uint32_t, uint32_t lengthLow, uint32_t lengthHigh,
                    Overlapped* position) {
    ForgetStatus(file);
    short type = (flags & LockfileExclusiveLock) ? F_WRLCK : F_RDLCK;
    int command = (flags & LockfileFailImmediately) ? LockNow : LockWaiting;
    return SetLock(file, command, LockRange(type, position, lengthLow, lengthHigh));
}

int sys::UnlockFileEx(Handle file, uint32_t, uint32_t lengthLow, uint32_t lengthHigh, Overlapped* position) {
    return SetLock(file, LockNow, LockRange(F_UNLCK, position, lengthLow, lengthHigh));
}

uint32_t sys::GetFinalPathNameByHandleA(Handle file, char* buffer, uint32_t size, uint32_t) {
    char link[40];
    snprintf(link, sizeof link, "/proc/self/fd/%d", HandleToFd(file));
    char path[PATH_MAX];
    ssize_t length = Os.readlink(link, path, sizeof path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path || path[0] != '/') {
        if (length < 0) SetLastErrorFromErrno();
        else SetLastErrorCode(ErrorFilenameExcedRange);
        return 0;
    }
    if (static_cast<uint32_t>(length) >= size) return static_cast<uint32_t>(length) + 1;
    memcpy(buffer, path, static_cast<size_t>(length));
    buffer[length] = '\0';
    return static_cast<uint32_t>(length);
}

int sys::FlushFileBuffers(Handle file) {
    if (Os.fsync(HandleToFd(file)) == 0) return 1;
    SetLastErrorFromErrno();
    return 0;
}

bool sys::IsPrivateToUser(Handle file) {
    struct stat info;
    if (Os.fstat(HandleToFd(file), &info) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return info.st_uid == Os.geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int sys::CreateDirectoryA(const char* path, void*) {
    if (Os.mkdir(path, 0700) == 0) return 1;
    SetLastErrorFromErrno();
    return 0;
}

int sys::DeleteFileA(const char* path) {
    if (Os.unlink(path) == 0) return 1;
    SetLastErrorFromErrno();
    return 0;
}

// rename replaces what it finds; a move that must not is a new link and
// the old name's removal, since a link fails where a name is taken.
int sys::MoveFileExA(const char* existing, const char* replacement, uint32_t flags) {
    bool moved = (flags & MovefileReplaceExisting) ? Os.rename(existing, replacement) == 0
                                                    : Os.link(existing, replacement) == 0 && Os.unlink(existing) == 0;
    if (moved) return 1;
    SetLastErrorFromErrno();
    return 0;
}

// The handle is gone whether or not the descriptor's close succeeds: POSIX
// leaves the descriptor closed either way.
int sys::CloseHandle(Handle handle) {
    PosixFile* file = static_cast<PosixFile*>(handle);
    int closed = Os.close(file->Fd);
    Os.free(file);
    if (closed == 0) return 1;
    SetLastErrorFromErrno();
    return 0;
}

// Large blocks are kept when freed and handed out again, as an allocator
// keeps its free list: writing memory the process already touched is many
// times faster than writing fresh pages, which the kernel must map and
// clear first, and the program frees an input and an output block after
// each file only to ask for two more. Small
// blocks go back to malloc, whose heap reuses them anyway. A large block
// also starts on a huge-page boundary and asks for huge pages, so that the
// kernel maps its fresh memory 2 MiB at a time rather than 4 KiB.
namespace {

const size_t KeptFrom = 1u << 20;
const int KeptBlocks = 2;
const size_t HugePage = 2u << 20;

// Precedes every block; the caller's bytes follow, aligned as malloc aligns
// them, or on a huge-page boundary for a large block. Base is what malloc
// returned.
struct alignas(16) BlockHeader {
    size_t Capacity;
    void* Base;
};

BlockHeader* Kept[KeptBlocks];

}  // namespace

void ReleaseKeptBlocks() {
    for (BlockHeader*& kept : Kept) {
        if (kept) Os.free(kept->Base);
        kept = nullptr;
    }
}

// The smallest kept block that holds size bytes, taken out of the keeping.
static BlockHeader* TakeKeptBlock(size_t size) {
    int best = -1;
    for (int i = 0; i < KeptBlocks; ++i)
        if (Kept[i] && Kept[i]->Capacity >= size && (best < 0 || Kept[i]->Capacity < Kept[best]->Capacity))
            best = i;
    if (best < 0) return nullptr;
    BlockHeader* block = Kept[best];
    Kept[best] = nullptr;
    return block;
}

// Keeps the block in a free slot or in place of a smaller kept one, and
// frees what is not kept.
static void KeepBlock(BlockHeader* block) {
    BlockHeader** smallest = nullptr;
    for (BlockHeader*& kept : Kept) {
        if (!kept) {
            kept = block;
            return;
        }
        if (!smallest || kept->Capacity < (*smallest)->Capacity) smallest = &kept;
    }
    if ((*smallest)->Capacity < block->Capacity) {
        BlockHeader* smaller = *smallest;
        *smallest = block;
        block = smaller;
    }
    Os.free(block->Base);
}

// With a 32-bit size_t a capacity near 4 GiB plus the header and the
// alignment would wrap around to a small request.
size_t LargeBlockRequest(size_t capacity) {
    const size_t extra = sizeof(BlockHeader) + HugePage;
    return capacity > SIZE_MAX - extra ? 0 : capacity + extra;
}

// Huge pages are advice: where the kernel gives none, or the platform has
// no such advice, the block is as good.
static BlockHeader* AllocateLarge(size_t capacity) {
    size_t request = LargeBlockRequest(capacity);
    void* base = request ? Os.malloc(request) : nullptr;
    if (!base) return nullptr;
    uintptr_t start = (reinterpret_cast<uintptr_t>(base) + sizeof(BlockHeader) + HugePage - 1) &
                      ~static_cast<uintptr_t>(HugePage - 1);
#ifdef MADV_HUGEPAGE
    Os.madvise(reinterpret_cast<void*>(start), capacity & ~(HugePage - 1), MADV_HUGEPAGE);
#endif
    BlockHeader* block = reinterpret_cast<BlockHeader*>(start) - 1;
    block->Base = base;
    return block;
}

static BlockHeader* AllocateSmall(size_t capacity) {
    BlockHeader* block = static_cast<BlockHeader*>(Os.malloc(sizeof(BlockHeader) + capacity));
    if (block) block->Base = block;
    return block;
}

void* sys::GlobalAlloc(uint32_t, size_t size) {
    size_t capacity = size ? size : 1;
    if (capacity >= KeptFrom) {
        if (BlockHeader* kept = TakeKeptBlock(capacity)) return kept + 1;
        ReleaseKeptBlocks();
    }
    BlockHeader* block = capacity >= KeptFrom ? AllocateLarge(capacity) : AllocateSmall(capacity);
    if (!block) {
        SetLastErrorCode(ErrorNotEnoughMemory);
        return nullptr;
    }
    block->Capacity = capacity;
    return block + 1;
}

void* sys::GlobalFree(void* block) {
    if (!block) return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->Capacity >= KeptFrom)
        KeepBlock(header);
    else
        Os.free(header->Base);
    return nullptr;
}
