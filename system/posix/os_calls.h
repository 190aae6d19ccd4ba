// Every kernel and C-library call the POSIX backend makes goes through this
// one table, so that tests can replace an entry to make the Nth call fail
// (see system/fake). Production code never changes it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <termios.h>
#include <time.h>

// The type that signal takes and returns, so that the table's signal entry keeps the library
// call's shape.
typedef void (*SignalHandler)(int number);

// Each field has the exact type of the call it stands for, so a test may put in a wrapper of that
// type without any change to the backend's code.
struct OsCalls {
    // The mode counts only where flags create a file, as with O_CREAT; the real entry is a
    // wrapper, since open itself takes the mode as a variadic argument.
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*fstat)(int fd, struct stat* info);
    int (*statx)(int dirfd, const char* path, int flags, unsigned int mask, struct statx* info);
    int (*fstatfs)(int fd, struct statfs* info);
    int (*ftruncate)(int fd, off_t length);
    char* (*getcwd)(char* buffer, size_t size);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*fstatat)(int dirfd, const char* path, struct stat* info, int flags);
    // Allocation goes through the table too, so a test can make a memory request fail just as it
    // makes a file call fail.
    void* (*malloc)(size_t size);
    void (*free)(void* block);
    int (*madvise)(void* address, size_t length, int advice);
    // Where the backend ends the process; a test's wrapper can take its place and unwind back to
    // the test instead.
    void (*exit)(int status);
    int (*fchdir)(int fd);
    int (*chdir)(const char* path);
    SignalHandler (*signal)(int number, SignalHandler handler);
    int (*sigaction)(int number, const struct sigaction* action, struct sigaction* old);
    int (*raise)(int number);
    int (*dirfd)(DIR* dir);
    int (*faccessat)(int dirfd, const char* path, int mode, int flags);
    int (*lock)(int fd, int command, struct flock* range);  // fcntl's lock commands
    int (*statfs)(const char* path, struct statfs* info);
    int (*mkdir)(const char* path, mode_t mode);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    int (*fsync)(int fd);
    char* (*getenv)(const char* name);
    uid_t (*geteuid)();
    pid_t (*getpid)();
    ssize_t (*readlink)(const char* path, char* buffer, size_t size);
    int (*clock_gettime)(clockid_t clock, struct timespec* now);
    int (*isatty)(int fd);
    int (*tcgetattr)(int fd, struct termios* mode);
    int (*tcsetattr)(int fd, int when, const struct termios* mode);
    int (*tcflush)(int fd, int queue);
};

// The one table every backend call reads; its entries are the real calls until a test replaces
// them, and Restore puts them back.
extern OsCalls Os;
