#include "system/posix/os_calls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

static int OpenFile(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
static void ExitNow(int status) { _exit(status); }

OsCalls Os = {
    OpenFile, close, read, write, lseek, fstat, ftruncate, chdir, getcwd,
    opendir, readdir, closedir, fstatat, malloc, free, madvise, ExitNow, sigprocmask,
};
