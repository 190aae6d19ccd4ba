// The fake system backend for tests: the POSIX backend with its table of
// kernel calls replaced by wrappers that capture the console, turn the
// process exit into a return to the test, and make a chosen call fail.
#pragma once

#include <string>

namespace fake {

// Reads and writes at an offset (pread, pwrite) count and fail as Read and
// Write; Statx is the status a file's open reads.
enum class Call {
    Open, Close, Read, Write, ConsoleWrite, Fstat, Statx, Fstatfs, Ftruncate, Getcwd, Opendir, Malloc, Fchdir,
    Chdir, Readdir, Fstatat, Madvise, Sigaction, Faccessat, Lock, Statfs, Mkdir, Unlink, Rename, Fsync,
    Count
};

// Installs the wrappers and forgets every fault and all captured output,
// what the backend learnt of the mounts, and the signal actions it took
// over.
void Reset();

// Resets, and hands back the memory blocks the backend keeps for reuse, so
// that a test's count of calls owes nothing to what ran before it.
void StartAfresh();

// Puts the real kernel calls back.
void Restore();

// Makes the nth call of that kind from now on (1 for the next one), and the
// times - 1 calls after it, fail with the given errno. Writes to standard output and standard error are
// captured, and counted as ConsoleWrite.
void FailCall(Call call, int nth, int error, int times = 1);

// Runs action just before the nth call of that kind from now on (1 for the
// next one), whether or not that call is then made to fail: a test changes
// the file system there (renames a file, swaps a directory for a link) at
// exactly the point between two of the program's calls.
void ActAt(Call call, int nth, void (*action)());

// Lets each file read or write move at most that many bytes, as the kernel
// may; 0 lifts the limit.
void LimitTransfer(size_t bytes);

// Has every file system read as mounted read-only (statfs's ST_RDONLY),
// until Reset.
void MountReadOnly();

// How many calls of that kind were made since Reset.
int CallCount(Call call);

// How many of the Open calls since Reset asked for writing.
int WritableOpenCount();

// Has ConsoleOutput call flush first: the program gathers what it writes to
// standard output.
void FlushBeforeReading(void (*flush)());

// What the code under test wrote to standard output and standard error.
const std::string& ConsoleOutput();
const std::string& ErrorOutput();

// Runs body; returns true when it ended the process, with its status. The
// exit unwinds body's stack as an exception does, so that the destructors of
// the test's own objects on it run.
bool RunUntilExit(void (*body)(), int* status);

}  // namespace fake
