// Files and memory blocks.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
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

// After a lock or a write through a handle, its status is the kernel's to
// tell: what was kept from the open no longer says how the file stands.
static void ForgetStatus(sys::Handle handle) {
    static_cast<PosixFile*>(handle)->StatusKept = 0;
    static_cast<PosixFile*>(handle)->SizeFresh = 0;
}

// The status the open read, or else the kernel's; asking for the size
// uses up the open's size.
static bool StatusOf(sys::Handle handle, bool forSize, struct stat* info) {
    PosixFile* file = static_cast<PosixFile*>(handle);
    if (file->StatusKept && (!forSize || file->SizeFresh)) {
        *info = file->Status;
        if (forSize) file->SizeFresh = 0;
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
    file->SizeFresh = 0;
    return file;
}

// The terminal is never the process's own: a program started without one
// does not take one by opening it.
sys::Handle sys::OpenConsole(bool) {
    int fd = Os.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (fd >= 0) return NewHandle(fd);
    SetLastErrorFromErrno();
    return InvalidHandle;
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

// The kernel's link to the file the descriptor holds, whatever its name
// leads to now.
struct DescriptorPath {
    char Text[40];
};

static DescriptorPath PathOf(int fd) {
    DescriptorPath path;
    snprintf(path.Text, sizeof path.Text, "/proc/self/fd/%d", fd);
    return path;
}

// Where statx is missing, or a container's filter refuses it (EPERM, which
// no status of an open file otherwise gives), fstat tells what it can: the
// status then names neither the mount nor the file's attributes.
static bool StatusOfOpenFile(int fd, struct statx* status) {
    if (Os.statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID, status) == 0)
        return true;
    struct stat info;
    if ((errno != ENOSYS && errno != EPERM) || Os.fstat(fd, &info) != 0) return false;
    *status = {};
    status->stx_mask = STATX_BASIC_STATS;
    status->stx_mode = static_cast<uint16_t>(info.st_mode);
    status->stx_size = static_cast<uint64_t>(info.st_size);
    status->stx_nlink = static_cast<uint32_t>(info.st_nlink);
    status->stx_uid = info.st_uid;
    status->stx_dev_major = major(info.st_dev);
    status->stx_dev_minor = minor(info.st_dev);
    status->stx_ino = info.st_ino;
    status->stx_mtime = {info.st_mtim.tv_sec, static_cast<uint32_t>(info.st_mtim.tv_nsec), 0};
    status->stx_ctime = {info.st_ctim.tv_sec, static_cast<uint32_t>(info.st_ctim.tv_nsec), 0};
    return true;
}

// Only regular files are opened: a FIFO or a device that took a listed
// file's place could block the run or swallow its output. O_NONBLOCK keeps
// the open itself from waiting on a FIFO; it changes nothing for a file.
// With pipes (a file opened for reading only), a FIFO or a pipe is taken
// too. The status also tells whether the file is immutable, and on which
// mount it lies.
static bool IsFileToOpen(int fd, struct statx* status, bool pipes) {
    if (!StatusOfOpenFile(fd, status)) {
        SetLastErrorFromErrno();
        return false;
    }
    if (S_ISREG(status->stx_mode) || (pipes && S_ISFIFO(status->stx_mode))) return true;
    SetLastErrorCode(sys::ErrorAccessDenied);
    return false;
}

static struct timespec TimeOf(const struct statx_timestamp& stamp) {
    struct timespec time = {};
    time.tv_sec = static_cast<time_t>(stamp.tv_sec);
    time.tv_nsec = static_cast<long>(stamp.tv_nsec);
    return time;
}

// The fields of the status the backend reads: the mode, the size, the
// number of links, the identity, its device encoded as fstat gives it, and
// the times of the last write and change.
static void KeepStatus(PosixFile* file, const struct statx& status) {
    struct stat info = {};
    info.st_mode = status.stx_mode;
    info.st_size = static_cast<off_t>(status.stx_size);
    info.st_nlink = status.stx_nlink;
    info.st_uid = status.stx_uid;
    info.st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
    info.st_ino = status.stx_ino;
    info.st_mtim = TimeOf(status.stx_mtime);
    info.st_ctim = TimeOf(status.stx_ctime);
    file->Status = info;
    file->StatusKept = 1;
    file->SizeFresh = 1;
}

// A handle for the file open on fd, with the status its check read; false,
// with fd closed, when it is not one to open (IsFileToOpen).
static sys::Handle FileHandle(int fd, bool pipes, struct statx* status) {
    if (!IsFileToOpen(fd, status, pipes)) {
        Os.close(fd);
        return sys::InvalidHandle;
    }
    sys::Handle handle = NewHandle(fd);
    if (handle != sys::InvalidHandle) KeepStatus(static_cast<PosixFile*>(handle), *status);
    return handle;
}

// The file systems whose permissions the kernel decides by the mode bits
// (and POSIX ACLs, which leave the owner to them) alone. Network and
// user-space file systems decide on their own, overlayfs with its mounter's
// rights too, and btrfs refuses writes in a read-only snapshot whatever the
// mount: there the kernel is asked.
static bool PermissionsFollowTheMode(const struct statfs& mount) {
    switch (static_cast<unsigned long>(mount.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case TMPFS_MAGIC: return true;
        default: return false;
    }
}

// The ids of users outside a user namespace's mapping read as the overflow
// id: there a file that seems the user's own may be another's.
const uid_t OverflowUser = 65534;

// As the kernel decides an open for writing, short of security modules:
// nobody writes to a read-only mount or an immutable file; the owner writes
// when the owner's write bit says so. Anything else (another owner, whose
// group, ACL entries or capabilities decide; an owner without the bit,
// whom root's rights may still let write) is the kernel's to tell.
WriteVerdict WriteVerdictOf(const struct statx& status, uid_t user, const struct statfs* mount) {
    if (mount && (mount->f_flags & ST_RDONLY)) {
        errno = EROFS;
        return WriteVerdict::MayNotWrite;
    }
    if (!(status.stx_attributes_mask & STATX_ATTR_IMMUTABLE)) return WriteVerdict::AskTheKernel;
    if (status.stx_attributes & STATX_ATTR_IMMUTABLE) {
        errno = EPERM;
        return WriteVerdict::MayNotWrite;
    }
    bool ownWritable = status.stx_uid == user && user != OverflowUser && (status.stx_mode & S_IWUSR);
    if (mount && PermissionsFollowTheMode(*mount) && ownWritable) return WriteVerdict::MayWrite;
    return WriteVerdict::AskTheKernel;
}

// What the backend learnt of each mount it met, by the mount's id: a run
// meets few.
namespace {
struct MountRecord {
    uint64_t Id;
    struct statfs Facts;
};
const uint32_t MountsKept = 8;
MountRecord Mounts[MountsKept];
uint32_t MountsMet;
}  // namespace

void ForgetMounts() { MountsMet = 0; }

// The file system the open file lies on, asked once per mount; null where
// the status names no mount (kernels before 5.8) or the file system cannot
// be told.
static const struct statfs* MountOf(int fd, const struct statx& status) {
    if (!(status.stx_mask & STATX_MNT_ID)) return nullptr;
    uint32_t known = MountsMet < MountsKept ? MountsMet : MountsKept;
    for (uint32_t i = 0; i < known; ++i)
        if (Mounts[i].Id == status.stx_mnt_id) return &Mounts[i].Facts;
    struct statfs facts;
    if (Os.fstatfs(fd, &facts) != 0) return nullptr;
    MountRecord& record = Mounts[MountsMet++ % MountsKept];
    record = MountRecord{status.stx_mnt_id, facts};
    return &record.Facts;
}

// Asked once: the program never changes its ids. A plain static rather
// than a guarded local one, which would bring in the C++ runtime library.
static uid_t User;
static bool UserKnown;

static uid_t EffectiveUser() {
    if (!UserKnown) {
        User = Os.geteuid();
        UserKnown = true;
    }
    return User;
}

// Whether the open file may be written, as an open for writing would decide
// it with the effective ids; where its status cannot tell, the kernel is
// asked about the very file that is open, whatever its name leads to now.
static bool MayBeWritten(int fd, const struct statx& status) {
    switch (WriteVerdictOf(status, EffectiveUser(), MountOf(fd, status))) {
        case WriteVerdict::MayWrite: return true;
        case WriteVerdict::MayNotWrite: break;
        case WriteVerdict::AskTheKernel:
            if (Os.faccessat(AT_FDCWD, PathOf(fd).Text, W_OK, AT_EACCESS) == 0) return true;
            break;
    }
    SetLastErrorFromErrno();
    return false;
}

// A file is never opened through a link: the program writes only to what
// its listing saw as a file, and a link put in a listed file's place
// afterwards is refused here (O_NOFOLLOW).
//
// An existing file asked for reading and writing is opened for reading
// only, and kept open only when it may be written: every descriptor that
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
    struct statx status;
    return FileHandle(fd, true, &status);
}

sys::Handle sys::CreateFileA(const char* name, uint32_t access, uint32_t, void*, uint32_t disposition,
                             uint32_t flags, Handle) {
    if (flags & FileFlagBackupSemantics) return OpenDirectory(name, flags);
    if (access == GenericRead && disposition == OpenExisting && !(flags & FileFlagOpenReparsePoint))
        return OpenForReadingOnly(name);
    bool readFirst = disposition == OpenExisting && (access & GenericRead);
    int openFlags = (readFirst ? O_RDONLY : AccessFlags(access)) | DispositionFlags(disposition) | O_CLOEXEC |
                    O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    int fd = Os.open(name, openFlags, disposition == CreateNew ? 0600 : 0666);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return InvalidHandle;
    }
    struct statx status;
    Handle handle = FileHandle(fd, false, &status);
    if (handle == InvalidHandle || !readFirst || !(access & GenericWrite) || MayBeWritten(fd, status))
        return handle;
    uint32_t refusal = GetLastError();
    CloseHandle(handle);
    SetLastErrorCode(refusal);
    return InvalidHandle;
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
    int fd = Os.open(PathOf(HandleToFd(original)).Text, AccessFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return InvalidHandle;
    }
    struct statx status;
    Handle reopened = FileHandle(fd, false, &status);
    if (reopened == InvalidHandle) return InvalidHandle;
    if (HoldsTheFileRead(static_cast<PosixFile*>(original), static_cast<PosixFile*>(reopened))) return reopened;
    CloseHandle(reopened);
    SetLastErrorCode(ErrorAccessDenied);
    return InvalidHandle;
}

uint32_t sys::GetFileSize(Handle file, uint32_t* sizeHigh) {
    struct stat info;
    if (!StatusOf(file, true, &info)) return InvalidFileSize;
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (sizeHigh) *sizeHigh = static_cast<uint32_t>(size >> 32);
    // A size whose low part reads as the failure value is told apart by a
    // cleared last error, as on Windows.
    if (static_cast<uint32_t>(size) == InvalidFileSize) SetLastErrorCode(0);
    return static_cast<uint32_t>(size);
}

static off_t OffsetOf(const void* overlapped) {
    const sys::Overlapped* position = static_cast<const sys::Overlapped*>(overlapped);
    return static_cast<off_t>(static_cast<uint64_t>(position->OffsetHigh) << 32 | position->Offset);
}

// The kernel may move fewer bytes than asked; both transfers loop so that
// one call moves everything, stops at the end of the file (reads), or fails.
// At an offset they move nothing the file pointer.
int sys::ReadFile(Handle file, void* buffer, uint32_t count, uint32_t* done, void* overlapped) {
    uint32_t total = 0;
    int result = 1;
    while (total < count) {
        char* into = static_cast<char*>(buffer) + total;
        ssize_t got = overlapped ? Os.pread(HandleToFd(file), into, count - total, OffsetOf(overlapped) + total)
                                 : Os.read(HandleToFd(file), into, count - total);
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

int sys::WriteFile(Handle file, const void* buffer, uint32_t count, uint32_t* done, void* overlapped) {
    ForgetStatus(file);
    uint32_t total = 0;
    int result = 1;
    while (total < count) {
        const char* from = static_cast<const char*>(buffer) + total;
        ssize_t put = overlapped ? Os.pwrite(HandleToFd(file), from, count - total, OffsetOf(overlapped) + total)
                                 : Os.write(HandleToFd(file), from, count - total);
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

int sys::SetFileInformationByHandle(Handle file, uint32_t informationClass, void* information, uint32_t size) {
    if (informationClass != FileEndOfFileInfo || size != sizeof(FileEndOfFileInformation)) {
        SetLastErrorCode(ErrorInvalidParameter);
        return 0;
    }
    ForgetStatus(file);
    off_t end = static_cast<off_t>(static_cast<const FileEndOfFileInformation*>(information)->EndOfFile);
    if (Os.ftruncate(HandleToFd(file), end) == 0) return 1;
    SetLastErrorFromErrno();
    return 0;
}

static uint64_t Nanoseconds(const struct timespec& time) {
    return static_cast<uint64_t>(time.tv_sec) * 1000000000u + static_cast<uint64_t>(time.tv_nsec);
}

int sys::GetFileInformationByHandle(Handle file, FileInformation* information) {
    struct stat info;
    if (!StatusOf(file, false, &info)) return 0;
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
