// Files and memory blocks.
#include <errno.h>
#include <fcntl.h>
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

// Only regular files are opened: a FIFO or a device that took a listed
// file's place could block the run or swallow its output. O_NONBLOCK keeps
// the open itself from waiting on a FIFO; it changes nothing for a file.
static bool IsRegularFile(int fd) {
    struct stat info;
    if (Os.fstat(fd, &info) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (S_ISREG(info.st_mode)) return true;
    SetLastErrorCode(sys::ErrorAccessDenied);
    return false;
}

sys::Handle sys::CreateFileA(const char* name, uint32_t access, uint32_t, void*, uint32_t disposition,
                             uint32_t, Handle) {
    int flags = AccessFlags(access) | DispositionFlags(disposition) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = Os.open(name, flags, 0666);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return InvalidHandle;
    }
    if (!IsRegularFile(fd)) {
        Os.close(fd);
        return InvalidHandle;
    }
    return FdToHandle(fd);
}

uint32_t sys::GetFileSize(Handle file, uint32_t* sizeHigh) {
    struct stat info;
    if (Os.fstat(HandleToFd(file), &info) != 0) {
        SetLastErrorFromErrno();
        return InvalidFileSize;
    }
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (sizeHigh) *sizeHigh = static_cast<uint32_t>(size >> 32);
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
    off_t position = Os.lseek(fd, 0, SEEK_CUR);
    if (position < 0 || Os.ftruncate(fd, position) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

int sys::CloseHandle(Handle handle) {
    if (Os.close(HandleToFd(handle)) == 0) return 1;
    SetLastErrorFromErrno();
    return 0;
}

void* sys::GlobalAlloc(uint32_t, uint32_t size) {
    void* block = Os.malloc(size ? size : 1);
    if (!block) SetLastErrorCode(ErrorNotEnoughMemory);
    return block;
}

void* sys::GlobalFree(void* block) {
    Os.free(block);
    return nullptr;
}
