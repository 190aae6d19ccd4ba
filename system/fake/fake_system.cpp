/*
 * Stands in for the system calls in tests. Reset replaces entries of the Os table with wrappers
 * that count each call by its fake::Call kind, run an action scheduled for it, and may fail it
 * with a chosen errno; otherwise they pass the call on to the table saved before. Writes to
 * descriptors 1 and 2 are kept in two strings, and exit becomes an exception that RunUntilExit
 * catches. This state is file-wide and shared by every wrapper, so Reset or StartAfresh comes
 * before a test sets faults or actions, and Restore puts the saved calls back.
 */
#include "system/fake/fake_system.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>

#include "system/posix/os_calls.h"
#include "system/posix/posix_internal.h"

namespace {

// A copy of Os taken when this file's statics are set up, before any wrapper is installed. Every
// wrapper calls through it.
const OsCalls RealCalls = Os;

struct Fault {
    int Skip;   // calls to let through first
    int Times;  // calls to fail after them
    int Error;
};

struct Action {
    int Skip;  // calls to let through first
    void (*Run)();
};

Fault Faults[static_cast<int>(fake::Call::Count)];
Action Actions[static_cast<int>(fake::Call::Count)];
int Counts[static_cast<int>(fake::Call::Count)];
// 0 means no limit.
size_t TransferLimit;
int WritableOpens;
bool ReadOnlyMounts;
void (*Flush)();
std::string Console;
std::string Errors;
bool CatchingExit;

// Thrown in place of the process exit while RunUntilExit runs: the stack
// unwinds back to it, with every destructor on the way run. Only the test
// harness throws; program code has no handlers and needs none.
struct ProcessExit {
    int Status;
};

// Runs the action chosen for this call, once.
void RunAction(int index) {
    // An action waits through Skip calls, then runs on the next one only.
    Action& action = Actions[index];
    if (!action.Run) return;
    if (action.Skip > 0) {
        --action.Skip;
        return;
    }
    // Run is cleared before it is called, so a call of the same kind made inside the action does
    // not start it again.
    void (*run)() = action.Run;
    action.Run = nullptr;
    run();
}

// Counts the call, runs its action and tells whether it is the one chosen
// to fail; errno is set for the caller to return failure.
bool ShouldFail(fake::Call call) {
    int index = static_cast<int>(call);
    // Every call is counted, whether it fails or not. Its action runs before the fault is weighed,
    // even on a call that then fails.
    ++Counts[index];
    RunAction(index);
    Fault& fault = Faults[index];
    if (fault.Skip > 0) {
        --fault.Skip;
        return false;
    }
    // Times 0, as Reset leaves it, lets every call through.
    if (fault.Times == 0) return false;
    --fault.Times;
    errno = fault.Error;
    return true;
}

// Caps one read or write at the limit: a limit of 4 turns a 10-byte request into a 4-byte
// transfer.
size_t Limited(size_t count) { return TransferLimit && count > TransferLimit ? TransferLimit : count; }

int FakeOpen(const char* path, int flags, mode_t mode) {
    if (ShouldFail(fake::Call::Open)) return -1;
    // Only opens that pass the fault and ask for more than reading are counted. The count comes
    // before the real open, so one that then fails still counts.
    if ((flags & O_ACCMODE) != O_RDONLY) ++WritableOpens;
    return RealCalls.open(path, flags, mode);
}
// A close that fails leaves the descriptor closed all the same, as POSIX
// does.
int FakeClose(int fd) {
    if (!ShouldFail(fake::Call::Close)) return RealCalls.close(fd);
    // errno is kept across the real close, which may set its own.
    int error = errno;
    RealCalls.close(fd);
    errno = error;
    return -1;
}
ssize_t FakeRead(int fd, void* buffer, size_t count) {
    return ShouldFail(fake::Call::Read) ? -1 : RealCalls.read(fd, buffer, Limited(count));
}
ssize_t FakeWrite(int fd, const void* buffer, size_t count) {
    // The console descriptors never reach the real ones and have their own call kind, so console
    // failures are set apart from file writes; no transfer limit applies to them.
    if (fd == 1 || fd == 2) {
        if (ShouldFail(fake::Call::ConsoleWrite)) return -1;
        (fd == 1 ? Console : Errors).append(static_cast<const char*>(buffer), count);
        return static_cast<ssize_t>(count);
    }
    return ShouldFail(fake::Call::Write) ? -1 : RealCalls.write(fd, buffer, Limited(count));
}
ssize_t FakePread(int fd, void* buffer, size_t count, off_t offset) {
    // pread shares read's counter, fault and action, as pwrite shares write's.
    return ShouldFail(fake::Call::Read) ? -1 : RealCalls.pread(fd, buffer, Limited(count), offset);
}
ssize_t FakePwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return ShouldFail(fake::Call::Write) ? -1 : RealCalls.pwrite(fd, buffer, Limited(count), offset);
}
int FakeFstat(int fd, struct stat* info) { return ShouldFail(fake::Call::Fstat) ? -1 : RealCalls.fstat(fd, info); }
int FakeStatx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* info) {
    return ShouldFail(fake::Call::Statx) ? -1 : RealCalls.statx(dirFd, path, flags, mask, info);
}
int FakeFstatfs(int fd, struct statfs* info) {
    if (ShouldFail(fake::Call::Fstatfs)) return -1;
    int result = RealCalls.fstatfs(fd, info);
    if (result == 0 && ReadOnlyMounts) info->f_flags |= ST_RDONLY;
    return result;
}
int FakeFtruncate(int fd, off_t length) {
    return ShouldFail(fake::Call::Ftruncate) ? -1 : RealCalls.ftruncate(fd, length);
}
char* FakeGetcwd(char* buffer, size_t size) {
    return ShouldFail(fake::Call::Getcwd) ? nullptr : RealCalls.getcwd(buffer, size);
}
DIR* FakeOpendir(const char* path) { return ShouldFail(fake::Call::Opendir) ? nullptr : RealCalls.opendir(path); }
void* FakeMalloc(size_t size) { return ShouldFail(fake::Call::Malloc) ? nullptr : RealCalls.malloc(size); }
int FakeFchdir(int fd) { return ShouldFail(fake::Call::Fchdir) ? -1 : RealCalls.fchdir(fd); }
int FakeChdir(const char* path) { return ShouldFail(fake::Call::Chdir) ? -1 : RealCalls.chdir(path); }
struct dirent* FakeReaddir(DIR* dir) { return ShouldFail(fake::Call::Readdir) ? nullptr : RealCalls.readdir(dir); }
int FakeFstatat(int dirFd, const char* path, struct stat* info, int flags) {
    return ShouldFail(fake::Call::Fstatat) ? -1 : RealCalls.fstatat(dirFd, path, info, flags);
}
int FakeMadvise(void* address, size_t length, int advice) {
    return ShouldFail(fake::Call::Madvise) ? -1 : RealCalls.madvise(address, length, advice);
}
int FakeSigaction(int number, const struct sigaction* action, struct sigaction* old) {
    return ShouldFail(fake::Call::Sigaction) ? -1 : RealCalls.sigaction(number, action, old);
}
int FakeFaccessat(int dirfd, const char* path, int mode, int flags) {
    return ShouldFail(fake::Call::Faccessat) ? -1 : RealCalls.faccessat(dirfd, path, mode, flags);
}

int FakeLock(int fd, int command, struct flock* range) {
    return ShouldFail(fake::Call::Lock) ? -1 : RealCalls.lock(fd, command, range);
}
int FakeStatfs(const char* path, struct statfs* info) {
    return ShouldFail(fake::Call::Statfs) ? -1 : RealCalls.statfs(path, info);
}
int FakeMkdir(const char* path, mode_t mode) {
    return ShouldFail(fake::Call::Mkdir) ? -1 : RealCalls.mkdir(path, mode);
}
int FakeUnlink(const char* path) { return ShouldFail(fake::Call::Unlink) ? -1 : RealCalls.unlink(path); }
int FakeRename(const char* from, const char* to) {
    return ShouldFail(fake::Call::Rename) ? -1 : RealCalls.rename(from, to);
}
int FakeFsync(int fd) { return ShouldFail(fake::Call::Fsync) ? -1 : RealCalls.fsync(fd); }

void FakeExit(int status) {
    // Outside RunUntilExit, the process really exits.
    if (CatchingExit) throw ProcessExit{status};
    RealCalls.exit(status);
}

}  // namespace

void fake::Reset() {
    // Starting from the saved table, every entry not replaced below stays the real call.
    Os = RealCalls;
    RestoreSignalActions();
    ForgetMounts();
    Os.open = FakeOpen;
    Os.close = FakeClose;
    Os.read = FakeRead;
    Os.write = FakeWrite;
    Os.pread = FakePread;
    Os.pwrite = FakePwrite;
    Os.fstat = FakeFstat;
    Os.statx = FakeStatx;
    Os.fstatfs = FakeFstatfs;
    Os.ftruncate = FakeFtruncate;
    Os.getcwd = FakeGetcwd;
    Os.opendir = FakeOpendir;
    Os.malloc = FakeMalloc;
    Os.readdir = FakeReaddir;
    Os.fstatat = FakeFstatat;
    Os.madvise = FakeMadvise;
    Os.exit = FakeExit;
    Os.fchdir = FakeFchdir;
    Os.chdir = FakeChdir;
    Os.sigaction = FakeSigaction;
    Os.faccessat = FakeFaccessat;
    Os.lock = FakeLock;
    Os.statfs = FakeStatfs;
    Os.mkdir = FakeMkdir;
    Os.unlink = FakeUnlink;
    Os.rename = FakeRename;
    Os.fsync = FakeFsync;
    // Faults, actions, counts, the limit, the read-only flag and both captured outputs start
    // empty; Flush and CatchingExit are not touched.
    for (Fault& fault : Faults) fault = Fault{0, 0, 0};
    for (Action& action : Actions) action = Action{0, nullptr};
    for (int& count : Counts) count = 0;
    WritableOpens = 0;
    TransferLimit = 0;
    ReadOnlyMounts = false;
    SetLastErrorCode(0);
    Console.clear();
    Errors.clear();
}

void fake::StartAfresh() {
    Reset();
    ReleaseKeptBlocks();
}

void fake::Restore() { Os = RealCalls; }

void fake::FailCall(Call call, int nth, int error, int times) {
    // nth counts from 1, from when the fault is set: FailCall(Read, 3, EIO, 2) lets two reads
    // through, fails the third and fourth with EIO, then lets the rest through.
    Faults[static_cast<int>(call)] = Fault{nth - 1, times, error};
}

void fake::ActAt(Call call, int nth, void (*action)()) { Actions[static_cast<int>(call)] = Action{nth - 1, action}; }

void fake::LimitTransfer(size_t bytes) { TransferLimit = bytes; }

void fake::MountReadOnly() { ReadOnlyMounts = true; }

int fake::CallCount(Call call) { return Counts[static_cast<int>(call)]; }

int fake::WritableOpenCount() { return WritableOpens; }

void fake::FlushBeforeReading(void (*flush)()) { Flush = flush; }

const std::string& fake::ConsoleOutput() {
    // The flush function runs first, so the console text may grow before it is returned;
    // ErrorOutput runs none.
    if (Flush) Flush();
    return Console;
}
const std::string& fake::ErrorOutput() { return Errors; }

bool fake::RunUntilExit(void (*body)(), int* status) {
    // status stays 0 and the result false when body returns without exiting.
    CatchingExit = true;
    *status = 0;
    bool exited = false;
    try {
        body();
    } catch (const ProcessExit& exit) {
        *status = exit.Status;
        exited = true;
    } catch (...) {
        // Any other exception clears the flag before it goes on, so later exits are real ones.
        CatchingExit = false;
        throw;
    }
    CatchingExit = false;
    return exited;
}
