// The I/O floor: the least any tool that rewrites files in place must do,
// for comparison with brelvan in bench/peers.sh. It walks the working
// directory's tree with opendir/readdir and, for each regular file whose
// name matches MASK (fnmatch), does: open, fstat, read whole, close;
// replace every FIND with NEW (memmem, left to right); open, write whole
// from offset 0, ftruncate at the new length, close. Files shorter than
// FIND are read but not written, as brelvan does. Both buffers are kept
// from file to file and grow only when a file needs more. It prints
// nothing.
//
//   io_floor [--trunc] [--huge] [--changed] FIND NEW MASK
//
// --trunc opens for writing with O_TRUNC instead, and skips the ftruncate:
// what a tool that empties the file before writing it pays. --huge puts
// each buffer on a 2 MiB boundary and asks for transparent huge pages
// (madvise), as brelvan's POSIX backend does for blocks of 1 MiB and more.
// --changed writes only the files that hold FIND, whose content changes,
// as brelvan does; the others are only read.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Grows by fresh malloc and never clears, so that only the bytes a file
// needs are touched, as in brelvan.
bool Huge;

struct Buffer {
    char* Base = nullptr;
    char* Bytes = nullptr;
    size_t Size = 0;
    char* Hold(size_t size) {
        if (size > Size) {
            const size_t HugePage = 2u << 20;
            bool huge = Huge && size >= (1u << 20);
            free(Base);
            Base = static_cast<char*>(malloc(size + (huge ? HugePage : 1)));
            if (!Base) {
                fprintf(stderr, "io_floor: out of memory\n");
                exit(1);
            }
            Bytes = Base;
            if (huge) {
                Bytes = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(Base) + HugePage - 1) &
                                                ~static_cast<uintptr_t>(HugePage - 1));
                madvise(Bytes, size & ~(HugePage - 1), MADV_HUGEPAGE);
            }
            Size = size;
        }
        return Bytes;
    }
};

struct Job {
    const char* Find;
    size_t FindLength;
    const char* New;
    size_t NewLength;
    const char* Mask;
    bool Truncate;
    bool OnlyChanged;
    Buffer In;
    Buffer Out;
};

[[noreturn]] void Fail(const char* what, const char* name) {
    fprintf(stderr, "io_floor: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

size_t Replace(Job* job, size_t size) {
    size_t capacity = 
        job->NewLength <= job->FindLength ? size : size + size / job->FindLength * (job->NewLength - job->FindLength);
    const char* in = job->In.Bytes;
    const char* end = in + size;
    char* out = job->Out.Hold(capacity);
    while (const char* hit = static_cast<const char*>(memmem(in, end - in, job->Find, job->FindLength))) {
        memcpy(out, in, hit - in);
        out += hit - in;
        memcpy(out, job->New, job->NewLength);
        out += job->NewLength;
        in = hit + job->FindLength;
    }
    memcpy(out, in, end - in);
    out += end - in;
    return out - job->Out.Bytes;
}

void ProcessFile(Job* job, int dirFd, const char* name) {
    int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", name);
    struct stat info;
    if (fstat(fd, &info) != 0) Fail("fstat", name);
    size_t size = static_cast<size_t>(info.st_size);
    char* in = job->In.Hold(size);
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, in + done, size - done);
        if (got <= 0) Fail("read", name);
        done += static_cast<size_t>(got);
    }
    close(fd);
    if (size < job->FindLength) return;
    if (job->OnlyChanged && !memmem(in, size, job->Find, job->FindLength)) return;
    size_t length = Replace(job, size);
    fd = openat(dirFd, name, O_WRONLY | O_CLOEXEC | (job->Truncate ? O_TRUNC : 0));
    if (fd < 0) Fail("open", name);
    done = 0;
    while (done < length) {
        ssize_t put = write(fd, job->Out.Bytes + done, length - done);
        if (put <= 0) Fail("write", name);
        done += static_cast<size_t>(put);
    }
    if (!job->Truncate && ftruncate(fd, static_cast<off_t>(length)) != 0) Fail("ftruncate", name);
    close(fd);
}

void Walk(Job* job, DIR* dir) {
    int dirFd = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (entry->d_type == DT_DIR) {
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DIR* subDir = sub < 0 ? nullptr : fdopendir(sub);
            if (!subDir) Fail("opendir", name);
            Walk(job, subDir);
            closedir(subDir);
        } else if (entry->d_type == DT_REG && fnmatch(job->Mask, name, 0) == 0) {
            ProcessFile(job, dirFd, name);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Job job{};
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; ++first) {
        if (strcmp(argv[first], "--trunc") == 0)
            job.Truncate = true;
        else if (strcmp(argv[first], "--huge") == 0)
            Huge = true;
        else if (strcmp(argv[first], "--changed") == 0)
            job.OnlyChanged = true;
        else
            break;
    }
    if (argc - first != 3) {
        fprintf(stderr, "usage: io_floor [--trunc] [--huge] [--changed] FIND NEW MASK\n");
        return 2;
    }
    job.Find = argv[first];
    job.FindLength = strlen(job.Find);
    job.New = argv[first + 1];
    job.NewLength = strlen(job.New);
    job.Mask = argv[first + 2];
    if (job.FindLength == 0) {
        fprintf(stderr, "io_floor: FIND is empty\n");
        return 2;
    }
    DIR* dir = opendir(".");
    if (!dir) Fail("opendir", ".");
    Walk(&job, dir);
    closedir(dir);
    return 0;
}
