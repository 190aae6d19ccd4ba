// Faults and hostile input, end to end: huge files, resource limits, many
// files, deep trees and awkward names. Each case checks the files' bytes
// afterwards: nothing may be lost or half written.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/replace_rule.h"

namespace {

const std::string B = Banner;
const uint64_t GiB = 1ull << 30;
const uint64_t MiB = 1ull << 20;

std::string Processed(const std::string& name) { return name + " Processed\r\n"; }

// The output as expected; Windows lists a directory in its own order, so
// there only its length is compared.
void ExpectSameLines(const std::string& out, const std::string& expected) {
    if (UnderLauncher()) {
        EXPECT_EQ(out.size(), expected.size());
    } else {
        EXPECT_EQ(out, expected);
    }
}

// What a file looks like from outside, to show that nothing touched it.
struct FileMark {
    off_t Size;
    blkcnt_t Blocks;
    struct timespec Modified;
};

FileMark MarkOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return FileMark{-1, -1, {0, 0}};
    return FileMark{info.st_size, info.st_blocks, info.st_mtim};
}

void ExpectSameMark(const FileMark& before, const std::string& path) {
    FileMark after = MarkOf(path);
    EXPECT_EQ(after.Size, before.Size) << path;
    EXPECT_EQ(after.Blocks, before.Blocks) << path;
    EXPECT_EQ(after.Modified.tv_sec, before.Modified.tv_sec) << path;
    EXPECT_EQ(after.Modified.tv_nsec, before.Modified.tv_nsec) << path;
}

// Writes bytes at offset into the file, which is created when missing.
void WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::string ReadAt(const std::string& path, uint64_t offset, size_t count) {
    std::string bytes(count, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "(cannot open)";
    ssize_t got = pread(fd, &bytes[0], count, static_cast<off_t>(offset));
    close(fd);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

// Whether the program under test is built with the address sanitizer, which
// reserves terabytes of address space and cannot start under RLIMIT_AS.
bool ProgramUsesAddressSanitizer() {
    const char* program = getenv("BRELVAN_PROGRAM");
    if (!program) return false;
    std::ifstream in(program, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find("__asan_init") != std::string::npos;
}

// Runs probe in a child process and gives its exit status, or -1.
int InChild(int (*probe)()) {
    pid_t child = fork();
    if (child == 0) _exit(probe());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the hard limit allows setting the soft one to limit.
bool LimitCanBeSet(int resource, rlim_t limit) {
    struct rlimit current;
    return getrlimit(resource, &current) == 0 && (current.rlim_max == RLIM_INFINITY || current.rlim_max >= limit);
}

// Files past 4 GiB: the 64-bit build reads, changes and writes them like
// any other, in memory of the file's size and a window; the 32-bit Windows
// build cannot hold them and leaves them untouched.
TEST_F(EndToEnd, FilesPast4GiBAreChangedWhereTheyFitInMemory) {
    const bool fits = !UnderLauncher() && sizeof(void*) == 8;
    const uint64_t sizes[] = {5 * GiB};
    const uint64_t middle = 5 * GiB / 2;
    std::vector<std::string> names;
    std::vector<FileMark> marks;
    for (uint64_t size : sizes) {
        std::string name = "big" + std::to_string(names.size()) + ".txt";
        WriteAt(Path(name), 0, "foo at the start");
        WriteAt(Path(name), middle, "foo");
        WriteAt(Path(name), size - 3, "foo");  // sparse: only three blocks take disk space
        FileMark mark = MarkOf(Path(name));
        ASSERT_EQ(static_cast<uint64_t>(mark.Size), size);
        if (static_cast<uint64_t>(mark.Blocks) * 512 > 64 * MiB) GTEST_SKIP() << "this file system has no sparse files";
        names.push_back(name);
        marks.push_back(mark);
    }
    Write("small.txt", "foo");
    RunResult result = Run({"-src", "foo", "-dest", "bar", "*.txt"});
    std::string expected = B;
    for (const std::string& name : names) expected += fits ? Processed(name) : "**Fatal** " + name + " File too large\r\n";
    EXPECT_EQ(result.Out, expected + Processed("small.txt"));
    EXPECT_EQ(result.Status, 0);
    const std::string replaced = fits ? "bar" : "foo";
    for (size_t i = 0; i < names.size(); ++i) {
        if (!fits) ExpectSameMark(marks[i], Path(names[i]));
        EXPECT_EQ(ReadAt(Path(names[i]), 0, 16), replaced + " at the start");
        EXPECT_EQ(ReadAt(Path(names[i]), middle - 1, 5), std::string("\0", 1) + replaced + std::string("\0", 1));
        EXPECT_EQ(ReadAt(Path(names[i]), sizes[i] - 4, 8), std::string("\0", 1) + replaced);
        EXPECT_EQ(MarkOf(Path(names[i])).Size, marks[i].Size);
        EXPECT_LE(static_cast<uint64_t>(MarkOf(Path(names[i])).Blocks) * 512, 64 * MiB);  // still sparse
    }
    EXPECT_EQ(Read("small.txt"), "bar");
    struct rusage children;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    // A sanitizer's shadow memory comes on top of the program's own.
#if !defined(__SANITIZE_ADDRESS__)
    if (fits) {
        EXPECT_LE(static_cast<uint64_t>(children.ru_maxrss) * 1024, sizes[0] + 64 * MiB);
    }
#endif
}

// The file-size limit: below the grown file, above the original one.
const rlim_t FileSizeLimit = 4096;

void LimitFileSize() { SetLimit(RLIMIT_FSIZE, FileSizeLimit); }

// Whether a write past the limit fails (rather than being allowed) in a
// process that ignores SIGXFSZ, as the program does.
int ProbeFileSizeLimit() {
    signal(SIGXFSZ, SIG_IGN);
    LimitFileSize();
    char name[] = "/tmp/brelvan-fsize-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return 2;
    unlink(name);
    std::string bytes(FileSizeLimit + 100, 'x');
    ssize_t written = write(fd, bytes.data(), bytes.size());
    return written == static_cast<ssize_t>(FileSizeLimit) && write(fd, "x", 1) < 0 && errno == EFBIG ? 0 : 1;
}

TEST_F(EndToEnd, RewritePastTheFileSizeLimitKeepsTheOriginal) {
    if (UnderLauncher()) GTEST_SKIP() << "a process file-size limit is a POSIX resource limit";
    if (!LimitCanBeSet(RLIMIT_FSIZE, FileSizeLimit) || InChild(ProbeFileSizeLimit) != 0)
        GTEST_SKIP() << "a file-size limit cannot be set or does not take effect here";
    std::string original;
    for (int i = 0; i < 512; ++i) original += "foo-";  // 2048 bytes, 5120 once rewritten
    Write("a.txt", original);
    Write("b.txt", "foo");
    RunResult result = Run({"-src", "foo", "-dest", "foofoofoo", "*.txt"}, LimitFileSize);
    ASSERT_NE(result.Status, LimitNotSet) << "the limit was not set";
    EXPECT_EQ(result.Out, B + "**Fatal** a.txt Disk writing error, original content kept\r\n" + Processed("b.txt"));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("a.txt"), original);
    EXPECT_EQ(Read("b.txt"), "foofoofoo");
}

// Standard output that takes no more. The child stands in the shell's place:
// it gives the program a full device, or a pipe whose reader has gone.
void OutputToFullDevice() {
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(LimitNotSet);
    close(fd);
}

void OutputToClosedPipe() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], 1) < 0) _exit(LimitNotSet);
    close(ends[0]);
    close(ends[1]);
}

// The output is the product of a diff and the record of a run: once it is
// lost, the run says so once on standard error, ends with the failed
// write's error (a full disk 112, a closed pipe 232, as Windows numbers
// them), and handles no file after the one in hand. Gathered output goes out
// after each directory, so at most the first directory's files are handled.
TEST_F(EndToEnd, LostOutputEndsTheRunWithItsError) {
    const struct {
        std::vector<std::string> Arguments;
        void (*Prepare)();
        int Status;
    } cases[] = {
        {{"--diff", "-R", "-src", "foo", "-dest", "bar", "*.txt"}, OutputToFullDevice, 112},
        {{"-R", "-src", "foo", "-dest", "bar", "*.txt"}, OutputToFullDevice, 112},
        {{"-R", "-src", "foo", "-dest", "bar", "*.txt"}, OutputToClosedPipe, 232},
    };
    for (const char* sub : {"sub1", "sub2"}) Mkdir(sub);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " " + std::to_string(c.Status));
        for (const char* file : {"sub1/a.txt", "sub2/b.txt", "c.txt"}) Write(file, "foo");
        RunResult result = Run(c.Arguments, c.Prepare);
        ASSERT_NE(result.Status, LimitNotSet);
        EXPECT_EQ(result.Err, "brelvan: can't write to standard output, run stopped\r\n");
        EXPECT_EQ(Read("c.txt"), "foo");
        if (UnderLauncher()) {
            EXPECT_NE(result.Status, 0);
        } else {
            EXPECT_EQ(result.Status, c.Status);
            EXPECT_EQ(Read("sub2/b.txt"), "foo");  // Windows lists in its own order
        }
    }
}

// The address-space limit: room for the program, and for a file's input
// block, but not for its output block twice as large.
const rlim_t AddressSpaceLimit = 64 * MiB;
const uint64_t FittingFileSize = 24 * MiB;  // twice fits no more, once does
const uint64_t LargeFileSize = 72 * MiB;    // more than the limit

void LimitAddressSpace() { SetLimit(RLIMIT_AS, AddressSpaceLimit); }

// Whether a process under the limit is refused a block of the large file's
// size, whatever else the process holds.
int ProbeAddressSpaceLimit() {
    LimitAddressSpace();
    void* volatile input = malloc(LargeFileSize);
    return input ? 1 : 0;
}

// Under a limit on the address space, a file that fits is changed even when
// its new content is twice as long, since that content goes out through a
// window; a file that does not fit ends the run, untouched, before any
// later file is reached.
TEST_F(EndToEnd, AddressSpaceLimitEndsTheRunWithTheFileUntouched) {
    if (UnderLauncher()) GTEST_SKIP() << "an address-space limit is a POSIX resource limit";
    if (ProgramUsesAddressSanitizer())
        GTEST_SKIP() << "an address-sanitizer build cannot start under an address-space limit";
    if (!LimitCanBeSet(RLIMIT_AS, AddressSpaceLimit) || InChild(ProbeAddressSpaceLimit) != 0)
        GTEST_SKIP() << "an address-space limit cannot be set or does not take effect here";
    Write("a.txt", std::string("x\0y", 3));
    WriteAt(Path("b.txt"), FittingFileSize - 3, "end");  // zero bytes, sparse
    WriteAt(Path("big.txt"), LargeFileSize - 3, "end");
    Write("c.txt", std::string("\0", 1));
    FileMark big = MarkOf(Path("big.txt"));
    // A zero byte doubles: the new content is half as long again.
    RunResult result = Run({"-e", "-src", "\\0", "-dest", "\\0\\0", "*.txt"}, LimitAddressSpace);
    ASSERT_NE(result.Status, LimitNotSet) << "the limit was not set";
    EXPECT_EQ(result.Out, B + Processed("a.txt") + Processed("b.txt") + " Memory allocation error\r\n");
    EXPECT_EQ(result.Status, 8);
    EXPECT_EQ(Read("a.txt"), std::string("x\0\0y", 4));
    const std::string fitting = std::string(FittingFileSize - 3, '\0') + "end";
    EXPECT_TRUE(Read("b.txt") == ReplaceByRule(fitting, std::string(1, '\0'), std::string(2, '\0')));
    ExpectSameMark(big, Path("big.txt"));
    EXPECT_EQ(Read("c.txt"), std::string("\0", 1));  // after the fatal end: never reached
}

// A 32-bit Windows process has no room for a block of 3.5 GiB: the first
// allocation fails, and the status is the allocation's error even though
// the console write of the message fails first (into a pipe). The file
// stays below 4 GiB, which would be refused as too large before any
// allocation, and is sparse; it is never read.
TEST_F(EndToEnd, BlockBeyondA32BitAddressSpaceEndsTheRunWithStatus8) {
    if (!UnderLauncher())
        GTEST_SKIP() << "a 64-bit process has room for the block; the address-space limit case shows this build's "
                        "status";
    const uint64_t size = 3584 * MiB;
    WriteAt(Path("big.txt"), size - 3, "foo");
    FileMark mark = MarkOf(Path("big.txt"));
    if (static_cast<uint64_t>(mark.Blocks) * 512 > 64 * MiB) GTEST_SKIP() << "this file system has no sparse files";
    RunResult result = Run({"-src", "foo", "-dest", "bar", "big.txt"});
    EXPECT_EQ(result.Out, B + " Memory allocation error\r\n");
    EXPECT_EQ(result.Status, 8);
    ExpectSameMark(mark, Path("big.txt"));
}

// The 32-bit program is large-address-aware: on 64-bit Windows it has 4 GiB
// of addresses, whose upper half is one free stretch, and holds a file of
// nearly 2 GiB in one block, which 2 GiB of addresses in all never could.
// The file is sparse, and changed at both ends. Wine lays out the addresses
// its own way, which also depends on how it runs: natively as a 32-bit
// process, the largest block is about 1.7 GiB with the flag and 1 GiB
// without it; under qemu about 1.9 GiB with it, and without it a block of
// 128 MiB fails already. 1600 MiB fits with the flag and not without it in
// both, so it shows the flag at work, though not Windows' own layout.
TEST_F(EndToEnd, BlockOf1600MiBFitsTheLargeAddressAwareProgram) {
    if (!UnderLauncher()) GTEST_SKIP() << "a 64-bit process holds such a file wherever there is memory";
    const uint64_t size = 1600 * MiB;
    WriteAt(Path("big.txt"), 0, "foo");
    WriteAt(Path("big.txt"), size - 3, "foo");
    if (static_cast<uint64_t>(MarkOf(Path("big.txt")).Blocks) * 512 > 64 * MiB)
        GTEST_SKIP() << "this file system has no sparse files";
    RunResult result = Run({"-src", "foo", "-dest", "bar", "big.txt"});
    EXPECT_EQ(result.Out, B + Processed("big.txt"));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(ReadAt(Path("big.txt"), 0, 4), std::string("bar\0", 4));
    EXPECT_EQ(ReadAt(Path("big.txt"), size - 4, 4), std::string("\0bar", 4));
}

// Files whose content stays the same are read and listed, never written:
// not their bytes, nor their size, blocks or modification time; a sparse
// file keeps its holes.
TEST_F(EndToEnd, UnchangedFilesAreNotWritten) {
    Write("plain.txt", "nothing to find here");
    Write("same.txt", "foo and foo");
    WriteAt(Path("sparse.txt"), 100 * MiB - 3, "end");
    std::vector<std::string> names = {"plain.txt", "same.txt", "sparse.txt"};
    std::vector<FileMark> marks;
    for (const std::string& name : names) marks.push_back(MarkOf(Path(name)));
    const std::string expected = B + Processed("plain.txt") + Processed("same.txt") + Processed("sparse.txt");
    const char* const texts[][2] = {{"zzzzz", "bar"}, {"foo", "foo"}};  // no occurrence; the same bytes
    for (const auto& text : texts) {
        RunResult result = Run({"-src", text[0], "-dest", text[1], "*.txt"});
        EXPECT_EQ(result.Status, 0);
        ExpectSameLines(result.Out, expected);
        for (size_t i = 0; i < names.size(); ++i) ExpectSameMark(marks[i], Path(names[i]));
    }
    EXPECT_EQ(Read("same.txt"), "foo and foo");
}

// A one-byte search with a long replacement: the output block holds the
// new content exactly, so a file of tens of megabytes with a few
// occurrences is no problem.
TEST_F(EndToEnd, OneByteSearchWithALongReplacementOnALargeFile) {
    const uint64_t size = 30000000;
    const uint64_t at[] = {size - 3000, size - 2000, size - 1000};
    for (uint64_t offset : at) WriteAt(Path("big.txt"), offset, "#");
    WriteAt(Path("big.txt"), size - 1, ".");
    std::string replacement(150, 'r');
    RunResult result = Run({"-src", "#", "-dest", replacement, "big.txt"});
    EXPECT_EQ(result.Out, B + Processed("big.txt"));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(MarkOf(Path("big.txt")).Size, static_cast<off_t>(size + 3 * 149));
    const std::string between = std::string(1, '\0') + replacement + std::string(1, '\0');
    EXPECT_EQ(ReadAt(Path("big.txt"), size - 3001, 152), between);
    EXPECT_EQ(ReadAt(Path("big.txt"), size - 1001 + 2 * 149, 152), between);
    EXPECT_EQ(ReadAt(Path("big.txt"), 0, 4), std::string(4, '\0'));
}

// Hard links name one file: it is rewritten once, and every name gets its
// line.
TEST_F(EndToEnd, FileOfSeveralHardLinksIsRewrittenOnce) {
    Write("a.txt", "x");
    Mkdir("sub");
    ASSERT_EQ(link(Path("a.txt").c_str(), Path("b.txt").c_str()), 0);
    ASSERT_EQ(link(Path("a.txt").c_str(), Path("sub/d.txt").c_str()), 0);
    RunResult result = Run({"-R", "-src", "x", "-dest", "xy", "*.txt"});
    EXPECT_EQ(result.Status, 0);
    ExpectSameLines(result.Out, B + Processed("d.txt") + Processed("a.txt") + Processed("b.txt"));
    EXPECT_EQ(Read("a.txt"), "xy");
}

// Another program holds a lock on a.txt, or on a part of it: the program
// cannot lock the file for its write and reports it, untouched; a file
// reported so gets no Processed line. On POSIX the program's lock meets
// this test's, as locks of programs that lock do; Wine hands a Windows
// lock on to the Unix file, where it meets it too. Wine lets the file be
// read all the same; on Windows another program's exclusive lock fails the
// read itself (a Disk reading error), and only a shared one comes this far.
TEST_F(EndToEnd, FileLockedByAnotherProgramIsReportedAndLeftAlone) {
    const struct {
        const char* What;
        short Type;
        off_t Start, Length;  // a length of 0 runs to the file's end
    } locks[] = {
        {"an exclusive lock on the whole file", F_WRLCK, 0, 0},
        {"a shared lock on one byte", F_RDLCK, 1, 1},
    };
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.What);
        Write("a.txt", "foo");
        Write("b.txt", "foo");
        int fd = open(Path("a.txt").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct flock region = {};
        region.l_type = lock.Type;
        region.l_whence = SEEK_SET;
        region.l_start = lock.Start;
        region.l_len = lock.Length;
        ASSERT_EQ(fcntl(fd, F_SETLK, &region), 0);
        RunResult result = Run({"-src", "foo", "-dest", "bar", "a.txt"});
        Run({"-src", "foo", "-dest", "bar", "b.txt"});
        close(fd);
        EXPECT_EQ(result.Out, B + "**Fatal** a.txt Can't lock file, not written\r\n");
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(Read("a.txt"), "foo");
        EXPECT_EQ(Read("b.txt"), "bar");
    }
}

// A directory in memory when the machine has one: creating and removing
// that many files on a disk takes far longer than the run itself.
struct ScratchDirectory {
    ScratchDirectory() : Path(MakeTempDirInMemory()) {}
    ~ScratchDirectory() { RemoveTree(Path); }
    std::string Path;
};

TEST_F(EndToEnd, HundredThousandFilesInOneDirectory) {
    const int count = 100000;
    ScratchDirectory scratch;
    std::string expected = B;
    char name[16];
    for (int i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "f%06d.txt", i);
        int fd = open((scratch.Path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "foo", 3), 3);
        close(fd);
        expected += Processed(name);
    }
    WriteBytes(scratch.Path + "/keep.dat", "foo");
    RunResult result = RunBrelvan({"-src", "foo", "-dest", "ba r", "*.txt"}, scratch.Path);
    EXPECT_EQ(result.Status, 0);
    if (UnderLauncher()) {
        EXPECT_EQ(result.Out.size(), expected.size());  // Windows lists in its own order
    } else {
        EXPECT_EQ(result.Out, expected);
    }
    int unchanged = 0;
    for (int i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "f%06d.txt", i);
        if (ReadAt(scratch.Path + "/" + name, 0, 16) != "ba r") ++unchanged;
    }
    EXPECT_EQ(unchanged, 0);
    EXPECT_EQ(ReadBytes(scratch.Path + "/keep.dat"), "foo");
}

TEST_F(EndToEnd, TreeTwoHundredLevelsDeep) {
    const int levels = 200;
    std::string path = dir;
    std::vector<std::string> files;
    for (int level = 0; level <= levels; ++level) {
        if (level > 0) {
            path += "/d";
            MakeDirectory(path);
        }
        files.push_back(path + "/" + std::to_string(level) + ".txt");
        WriteBytes(files.back(), "foo" + std::to_string(level));
    }
    ASSERT_GT(path.size(), 400u);
    RunResult result = Run({"-R", "-src", "foo", "-dest", "bar", "*.txt"});
    std::string expected = B;
    for (int level = levels; level >= 0; --level) expected += Processed(std::to_string(level) + ".txt");
    EXPECT_EQ(result.Out, expected);
    EXPECT_EQ(result.Status, 0);
    for (int level = 0; level <= levels; ++level) EXPECT_EQ(ReadBytes(files[level]), "bar" + std::to_string(level));
}

struct NameCase {
    std::string Name;
    bool OnWindows;  // a name Windows allows
};

const NameCase AwkwardNames[] = {
    {"my file.txt", true},
    {" lead and trail .txt", true},
    {"-R.txt", true},
    {"tab\there.txt", false},
    {"say \"hi\".txt", false},
    {"quote\".txt", false},
    {"caf\xe9.txt", false},   // Latin-1, not UTF-8
    {"\xff\xfe.txt", false},  // never UTF-8
    {"\xc3(.txt", false},     // a cut UTF-8 sequence
};

std::vector<NameCase> NamesHere() {
    std::vector<NameCase> names;
    for (const NameCase& c : AwkwardNames)
        if (c.OnWindows || !UnderLauncher()) names.push_back(c);
    return names;
}

TEST_F(EndToEnd, AwkwardNamesAreFoundAndRewritten) {
    std::vector<std::string> names;
    for (const NameCase& c : NamesHere()) {
        Write(c.Name, "<foo>");
        names.push_back(c.Name);
    }
    std::sort(names.begin(), names.end());  // the POSIX build's order: by bytes
    RunResult result = Run({"-src", "foo", "-dest", "b\"r", "*.txt"});
    std::string expected = B;
    for (const std::string& name : names) expected += Processed(name);
    if (UnderLauncher()) {
        EXPECT_EQ(result.Out.size(), expected.size());  // Windows lists in its own order
    } else {
        EXPECT_EQ(result.Out, expected);
    }
    for (const std::string& name : names) EXPECT_EQ(Read(name), "<b\"r>") << name;
}

// Each name as the mask itself: only that file is rewritten. A name with
// both a blank and a double quote cannot be passed on (see e2e_test.cpp), and
// one that begins with a minus sign reads as a switch.
TEST_F(EndToEnd, AwkwardNamesAsTheMask) {
    std::vector<NameCase> names = NamesHere();
    for (const NameCase& c : names) Write(c.Name, "foo");
    std::vector<bool> rewritten(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i].Name;
        bool blank = name.find_first_of(" \t") != std::string::npos;
        if ((blank && name.find('"') != std::string::npos) || name[0] == '-') continue;
        RunResult result = Run({"-src", "foo", "-dest", "bar", name});
        EXPECT_EQ(result.Out, B + Processed(name)) << name;
        rewritten[i] = true;
        for (size_t j = 0; j < names.size(); ++j)
            EXPECT_EQ(Read(names[j].Name), rewritten[j] ? "bar" : "foo") << name << ", then " << names[j].Name;
    }
}

}  // namespace
