/*
 * Fills the backend's table of calls with the real ones. Where a call's own type does not fit its
 * field (open and fcntl take variadic arguments), a small static wrapper with the field's exact
 * type takes its place.
 */
#include "system/posix/os_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <termios.h>
#include <unistd.h>

static int OpenFile(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
static void ExitNow(int status) { _exit(status); }
static SignalHandler SetSignal(int number, SignalHandler handler) { return signal(number, handler); }
static int SetSignalAction(int number, const struct sigaction* action, struct sigaction* old) {
    return sigaction(number, action, old);
}
// Some systems make dirfd a macro.
static int DirectoryFd(DIR* dir) { return dirfd(dir); }
static int LockRange(int fd, int command, struct flock* range) { return fcntl(fd, command, range); }

// Entries go by position: swapping two of the same type, such as close and fsync, still compiles,
// so each must follow the field order of OsCalls.
OsCalls Os = {
    OpenFile, close, read, write, pread, pwrite, fstat, statx, fstatfs, ftruncate, getcwd,
    opendir, readdir, closedir, fstatat, malloc, free, madvise, ExitNow, fchdir, chdir,
    SetSignal, SetSignalAction, raise, DirectoryFd, faccessat, LockRange, statfs, mkdir, unlink, rename, link,
    fsync, getenv, geteuid, getpid, readlink, clock_gettime, isatty, tcgetattr, tcsetattr, tcflush,
};
