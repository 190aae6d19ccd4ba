// Files and memory blocks.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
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
    int fd = Os.open(name, openFlags, 0666);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return InvalidHandle;
    }
    return FileHandle(fd, false);
}

// The descriptor itself is opened again, through the kernel's link to the
// file it holds: a second open reaches that very file, however it was
// renamed or replaced under its name meanwhile.
sys::Handle sys::ReOpenFile(Handle original, uint32_t access, uint32_t, uint32_t) {
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", HandleToFd(original));
    int fd = Os.open(path, AccessFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return InvalidHandle;
    }
    return FileHandle(fd, false);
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

int sys::GetFileInformationByHandle(Handle file, FileInformation* information) {
    struct stat info;
    if (Os.fstat(HandleToFd(file), &info) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    uint64_t size = static_cast<uint64_t>(info.st_size);
    information->Attributes = S_ISDIR(info.st_mode) ? AttributeDirectory : FileAttributeNormal;
    information->FileSizeHigh = static_cast<uint32_t>(size >> 32);
    information->FileSizeLow = static_cast<uint32_t>(size);
    information->NumberOfLinks = static_cast<uint32_t>(info.st_nlink);
    IdentityOf(info, &information->VolumeSerialNumber, &information->FileIndexHigh, &information->FileIndexLow);
    return 1;
}

// Nothing to do: POSIX locks are advisory, so a lock keeps out only programs
// that ask for one, while the rewrite already goes through the descriptor
// that read the file and never through its name. The program's rule that
// nobody else touches the file meanwhile holds on Windows, where a lock is
// enforced.
int sys::LockFileEx(Handle, uint32_t, uint32_t, uint32_t, uint32_t, Overlapped*) { return 1; }
int sys::UnlockFileEx(Handle, uint32_t, uint32_t, uint32_t, Overlapped*) { return 1; }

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
