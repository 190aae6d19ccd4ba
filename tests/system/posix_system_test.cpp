// The POSIX backend's operations against real temporary directories, with
// the fake in front of the kernel calls where a failure must be provoked.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system/posix/posix_internal.h"
#include "tests/support/fake_test.h"

namespace {

using PosixSystem = FakeSystemTest;

// Opens an existing file for reading only, sharing reads, and gives InvalidHandle when it cannot.
sys::Handle OpenForReading(const char* name) {
    return sys::CreateFileA(name, sys::GenericRead, sys::FileShareRead, nullptr, sys::OpenExisting, 0, nullptr);
}

// Names in the order the search gives them, with their attributes in a parallel vector when asked
// for; a search that fails gives an empty vector and opens no handle to close.
std::vector<std::string> ListNames(const char* pattern, std::vector<uint32_t>* attributes = nullptr) {
    std::vector<std::string> names;
    sys::FindRecord record;
    sys::Handle search = sys::FindFirstFileA(pattern, &record);
    if (search == sys::InvalidHandle) return names;
    do {
        names.push_back(record.Name);
        if (attributes) attributes->push_back(record.Attributes);
    } while (sys::FindNextFileA(search, &record));
    sys::FindClose(search);
    return names;
}

TEST_F(PosixSystem, DispositionsOpenCreateAndTruncate) {
    // A missing file gives InvalidHandle with file-not-found as the last error.
    EXPECT_EQ(OpenForReading("missing"), sys::InvalidHandle);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorFileNotFound);

    WriteBytes("keep", "12345");
    // Open-always on an existing file opens it at its start, so the two bytes written replace
    // "12".
    sys::Handle file = sys::CreateFileA("keep", sys::GenericWrite, 0, nullptr, sys::OpenAlways, 0, nullptr);
    ASSERT_NE(file, sys::InvalidHandle);
    uint32_t written = 0;
    EXPECT_TRUE(sys::WriteFile(file, "ab", 2, &written, nullptr));
    sys::CloseHandle(file);
    EXPECT_EQ(ReadBytes("keep"), "ab345");  // open-always does not cut the file

    // On a missing name, open-always creates an empty file.
    file = sys::CreateFileA("fresh", sys::GenericWrite, 0, nullptr, sys::OpenAlways, 0, nullptr);
    ASSERT_NE(file, sys::InvalidHandle);
    sys::CloseHandle(file);
    EXPECT_EQ(ReadBytes("fresh"), "");

    // Create-always cuts an existing file to nothing.
    file = sys::CreateFileA("keep", sys::GenericWrite, 0, nullptr, sys::CreateAlways, 0, nullptr);
    ASSERT_NE(file, sys::InvalidHandle);
    sys::CloseHandle(file);
    EXPECT_EQ(ReadBytes("keep"), "");
}

sys::Handle OpenForReadingAndWriting(const char* name) {
    return sys::CreateFileA(name, sys::GenericRead | sys::GenericWrite, sys::FileShareRead, nullptr,
                            sys::OpenExisting, 0, nullptr);
}

// A file that could be written is a regular file reached by its own name.
TEST_F(PosixSystem, OnlyRegularFilesOpenForWriting) {
    MakeDirectory("dir");
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    // A directory and a FIFO are both refused with access denied.
    EXPECT_EQ(OpenForReadingAndWriting("dir"), sys::InvalidHandle);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorAccessDenied);
    EXPECT_EQ(OpenForReadingAndWriting("fifo"), sys::InvalidHandle);  // would block a reader forever
    EXPECT_EQ(sys::GetLastError(), sys::ErrorAccessDenied);
    WriteBytes("file", "x");
    // A regular file used as a directory on the path gives path-not-found.
    EXPECT_EQ(OpenForReadingAndWriting("file/inside"), sys::InvalidHandle);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorPathNotFound);
    ASSERT_EQ(symlink("file", "link"), 0);
    EXPECT_EQ(OpenForReadingAndWriting("link"), sys::InvalidHandle);  // a link is never followed to a file
}

// A file asked for reading only is opened as Windows opens it: through a
// link, and a FIFO too; never a directory or a device.
TEST_F(PosixSystem, FilesOpenForReadingOnlyThroughLinksAndPipes) {
    WriteBytes("file", "x");
    ASSERT_EQ(symlink("file", "link"), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    // One byte queued through this writer lets the backend's read return it without blocking.
    int writer = open("fifo", O_RDWR | O_NONBLOCK);  // a writer, so that the open need not wait for one
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "y", 1), 1);
    struct Case {
        const char* Name;
        uint32_t Type;
        char Byte;
    } cases[] = {{"link", sys::FileTypeDisk, 'x'}, {"fifo", sys::FileTypePipe, 'y'}};
    for (const Case& c : cases) {
        sys::Handle file = OpenForReading(c.Name);
        ASSERT_NE(file, sys::InvalidHandle) << c.Name;
        EXPECT_EQ(sys::GetFileType(file), c.Type);
        char byte = 0;
        uint32_t done = 0;
        EXPECT_TRUE(sys::ReadFile(file, &byte, 1, &done, nullptr));
        EXPECT_EQ(byte, c.Byte);
        sys::CloseHandle(file);
    }
    close(writer);
    MakeDirectory("dir");
    // A directory and /dev/null, a character device, are both refused with access denied.
    for (const char* refused : {"dir", "/dev/null"}) {
        EXPECT_EQ(OpenForReading(refused), sys::InvalidHandle) << refused;
        EXPECT_EQ(sys::GetLastError(), sys::ErrorAccessDenied);
    }
}

// Splits a 64-bit offset into its low and high 32-bit halves; for example, (5 << 32) + 3 gives
// Offset 3 and OffsetHigh 5.
sys::Overlapped At(uint64_t offset) {
    sys::Overlapped position = {};
    position.Offset = static_cast<uint32_t>(offset);
    position.OffsetHigh = static_cast<uint32_t>(offset >> 32);
    return position;
}

// At the file pointer and at an offset alike.
TEST_F(PosixSystem, TransfersLoopOverPartialMoves) {
    std::string content(10000, 'q');
    // A different last byte shows any read or write that stopped short or moved bytes.
    content[9999] = 'z';
    // Each kernel call moves at most 7 bytes, so 10000 bytes take about 1429 writes, hence the
    // check of more than 1000.
    fake::LimitTransfer(7);
    sys::Handle file = sys::CreateFileA("f", sys::GenericRead | sys::GenericWrite, 0, nullptr, sys::CreateAlways,
                                        0, nullptr);
    uint32_t done = 0;
    ASSERT_TRUE(sys::WriteFile(file, content.data(), 10000, &done, nullptr));
    EXPECT_EQ(done, 10000u);
    EXPECT_GT(fake::CallCount(fake::Call::Write), 1000);
    sys::Overlapped start = At(0);
    std::string back(10000, '\0');
    ASSERT_TRUE(sys::ReadFile(file, back.data(), 10000, &done, &start));
    EXPECT_EQ(done, 10000u);
    EXPECT_EQ(back, content);
    sys::Overlapped middle = At(5000);
    // Writing 10000 bytes at offset 5000 over the 10000-byte file keeps its first 5000 bytes and
    // makes it 15000 long.
    ASSERT_TRUE(sys::WriteFile(file, content.data(), 10000, &done, &middle));
    EXPECT_EQ(done, 10000u);
    sys::CloseHandle(file);
    EXPECT_EQ(ReadBytes("f"), content.substr(0, 5000) + content);
}

// A transfer at an offset leaves the file pointer where it was; the file's
// end is set wherever the pointer stands.
TEST_F(PosixSystem, OffsetsAndTheEndLeaveTheFilePointerAlone) {
    WriteBytes("f", "0123456789");
    sys::Handle file = sys::CreateFileA("f", sys::GenericRead | sys::GenericWrite, 0, nullptr, sys::OpenAlways, 0,
                                        nullptr);
    ASSERT_NE(file, sys::InvalidHandle);
    uint32_t done = 0;
    sys::Overlapped seven = At(7);
    // Written at offset 7, so the following read at the file pointer still starts at 0 and leaves
    // the pointer at 3.
    ASSERT_TRUE(sys::WriteFile(file, "XY", 2, &done, &seven));
    char bytes[3] = {};
    ASSERT_TRUE(sys::ReadFile(file, bytes, 3, &done, nullptr));
    EXPECT_EQ(std::string(bytes, done), "012");
    sys::FileEndOfFileInformation end = {5};
    // The end at 5 cuts the file to "01234" without moving the pointer, so "ab" lands at 3 and 4.
    ASSERT_TRUE(sys::SetFileInformationByHandle(file, sys::FileEndOfFileInfo, &end, sizeof end));
    ASSERT_TRUE(sys::WriteFile(file, "ab", 2, &done, nullptr));
    EXPECT_EQ(ReadBytes("f"), "012ab");
    end.EndOfFile = 8;
    // Growing the end to 8 fills the new bytes with zeros.
    ASSERT_TRUE(sys::SetFileInformationByHandle(file, sys::FileEndOfFileInfo, &end, sizeof end));
    EXPECT_EQ(ReadBytes("f"), std::string("012ab\0\0\0", 8));
    // Any information class other than end-of-file is refused as an invalid parameter.
    EXPECT_FALSE(sys::SetFileInformationByHandle(file, sys::FileEndOfFileInfo + 1, &end, sizeof end));
    EXPECT_EQ(sys::GetLastError(), sys::ErrorInvalidParameter);
    // An ftruncate failing with EFBIG becomes file-too-large.
    fake::FailCall(fake::Call::Ftruncate, 1, EFBIG);
    EXPECT_FALSE(sys::SetFileInformationByHandle(file, sys::FileEndOfFileInfo, &end, sizeof end));
    EXPECT_EQ(sys::GetLastError(), sys::ErrorFileTooLarge);
    sys::CloseHandle(file);
}

TEST_F(PosixSystem, FailedTransfersReportWhatMovedAndTheError) {
    sys::Handle file = sys::CreateFileA("f", sys::GenericRead | sys::GenericWrite, 0, nullptr, sys::CreateAlways,
                                        0, nullptr);
    // With 4 bytes per call and the second write call failing with ENOSPC, only the first call's 4
    // bytes move.
    fake::LimitTransfer(4);
    fake::FailCall(fake::Call::Write, 2, ENOSPC);
    // Starts at 99 so that the check shows the failing write set it to what actually moved.
    uint32_t done = 99;
    EXPECT_FALSE(sys::WriteFile(file, "abcdefghij", 10, &done, nullptr));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorDiskFull);
    // The first read call fails with EIO, and the read reports failure.
    fake::FailCall(fake::Call::Read, 1, EIO);
    char buffer[4];
    EXPECT_FALSE(sys::ReadFile(file, buffer, 4, &done, nullptr));
    sys::CloseHandle(file);
}

TEST_F(PosixSystem, ReadStopsAtTheEndOfTheFile) {
    WriteBytes("short", "abc");
    sys::Handle file = OpenForReading("short");
    char buffer[10];
    uint32_t done = 0;
    // A read that asks past the end succeeds with the 3 bytes there.
    EXPECT_TRUE(sys::ReadFile(file, buffer, 10, &done, nullptr));
    EXPECT_EQ(done, 3u);
    sys::CloseHandle(file);
}

TEST_F(PosixSystem, ErrnoBecomesTheWin32Code) {
    struct Case {
        int Errno;
        uint32_t Code;
    } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5}, {EPERM, 5}, {ENOMEM, 8},
                 {ENOSPC, 112}, {EFBIG, 223},
                 {EIO, sys::ErrorGenFailure}};
    WriteBytes("f", "x");
    for (const Case& c : cases) {
        // Only the first open after arming fails, so each case arms its own failure.
        fake::FailCall(fake::Call::Open, 1, c.Errno);
        EXPECT_EQ(OpenForReading("f"), sys::InvalidHandle);
        EXPECT_EQ(sys::GetLastError(), c.Code) << "errno " << c.Errno;
    }
}

TEST_F(PosixSystem, SuccessLeavesTheLastErrorAlone) {
    // Sets file-not-found; the successful open and close that follow must leave it in place.
    EXPECT_EQ(OpenForReading("missing"), sys::InvalidHandle);
    WriteBytes("f", "x");
    sys::Handle file = OpenForReading("f");
    ASSERT_NE(file, sys::InvalidHandle);
    sys::CloseHandle(file);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorFileNotFound);
}

// The size asked for right after the open comes from the open's own check;
// asked again, or after a write, it comes from the kernel.
TEST_F(PosixSystem, SizeRightAfterTheOpenNeedsNoSecondCall) {
    WriteBytes("a", "12345");
    sys::Handle file = sys::CreateFileA("a", sys::GenericRead | sys::GenericWrite, 0, nullptr, sys::OpenExisting, 0,
                                        nullptr);
    ASSERT_NE(file, sys::InvalidHandle);
    // The armed fstat failure is not reached by the first size query, which answers 5 from the
    // open's own status; it hits the second query, which gives InvalidFileSize and the general
    // failure.
    fake::FailCall(fake::Call::Fstat, 1, EIO);
    // Starts at 7 so that the check shows the high part was written as 0.
    uint32_t high = 7;
    EXPECT_EQ(sys::GetFileSize(file, &high), 5u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(sys::GetFileSize(file, &high), sys::InvalidFileSize);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorGenFailure);
    sys::CloseHandle(file);

    file = sys::CreateFileA("a", sys::GenericRead | sys::GenericWrite, 0, nullptr, sys::OpenExisting, 0, nullptr);
    // After a 3-byte write at offset 5 through this second handle, the size 8 comes from the
    // kernel and not from the 5 seen at the open.
    sys::Handle writer = sys::ReOpenFile(file, sys::GenericRead | sys::GenericWrite, 0, 0);
    ASSERT_NE(writer, sys::InvalidHandle);
    uint32_t written = 0;
    sys::Overlapped five = At(5);
    ASSERT_TRUE(sys::WriteFile(writer, "678", 3, &written, &five));
    EXPECT_EQ(sys::GetFileSize(writer, &high), 8u);
    sys::CloseHandle(writer);
    sys::CloseHandle(file);
}

TEST_F(PosixSystem, FileSizeGivesTheHighPart) {
    sys::Handle file = sys::CreateFileA("sparse", sys::GenericRead | sys::GenericWrite, 0, nullptr,
                                        sys::CreateAlways, 0, nullptr);
    sys::FileEndOfFileInformation end = {5};
    ASSERT_TRUE(sys::SetFileInformationByHandle(file, sys::FileEndOfFileInfo, &end, sizeof end));
    uint32_t high = 7;
    EXPECT_EQ(sys::GetFileSize(file, &high), 5u);
    EXPECT_EQ(high, 0u);
    // Set on the descriptor directly, past 4 GiB; the size comes back split, 3 in the low part and
    // 5 in the high part.
    ASSERT_EQ(ftruncate(HandleToFd(file), (5LL << 32) + 3), 0);
    EXPECT_EQ(sys::GetFileSize(file, &high), 3u);
    EXPECT_EQ(high, 5u);
    sys::CloseHandle(file);
}

// Opens, reads the information and closes; a failed open or query fails the test through EXPECT
// and leaves the zeroed record.
sys::FileInformation InformationOf(const char* name) {
    sys::FileInformation information{};
    sys::Handle file = OpenForReading(name);
    EXPECT_NE(file, sys::InvalidHandle);
    EXPECT_TRUE(sys::GetFileInformationByHandle(file, &information));
    sys::CloseHandle(file);
    return information;
}

// Identity is the volume serial and both halves of the file index; names, sizes and times are not
// compared.
bool SameFile(const sys::FileInformation& a, const sys::FileInformation& b) {
    return a.VolumeSerialNumber == b.VolumeSerialNumber && a.FileIndexHigh == b.FileIndexHigh &&
           a.FileIndexLow == b.FileIndexLow;
}

TEST_F(PosixSystem, FileInformationNamesTheFileWhateverItsName) {
    WriteBytes("a", "12345");
    WriteBytes("other", "x");
    // A hard link: both names give one identity and a link count of 2, while a lone file has 1.
    ASSERT_EQ(link("a", "b"), 0);
    sys::FileInformation a = InformationOf("a");
    EXPECT_TRUE(SameFile(a, InformationOf("b")));
    EXPECT_FALSE(SameFile(a, InformationOf("other")));
    EXPECT_EQ(a.NumberOfLinks, 2u);
    EXPECT_EQ(a.FileSizeLow, 5u);
    EXPECT_EQ(a.Attributes, sys::FileAttributeNormal);
    EXPECT_EQ(InformationOf("other").NumberOfLinks, 1u);

    // A file's status comes from its open until it is locked or written
    // through; a directory's is asked.
    sys::Handle file = OpenForReading("a");
    // Armed for the next fstat; neither query on this handle reaches it, since both come from the
    // open.
    fake::FailCall(fake::Call::Fstat, 1, EIO);
    sys::FileInformation information;
    EXPECT_TRUE(sys::GetFileInformationByHandle(file, &information));
    EXPECT_TRUE(SameFile(a, information));
    EXPECT_TRUE(sys::GetFileInformationByHandle(file, &information));  // still the open's
    sys::CloseHandle(file);
    MakeDirectory("d");
    sys::Handle directory = sys::CreateFileA("d", 0, sys::FileShareRead, nullptr, sys::OpenExisting,
                                             sys::FileFlagBackupSemantics, nullptr);
    ASSERT_NE(directory, sys::InvalidHandle);
    // A directory's information is asked of the kernel, so the fstat failure still armed hits here
    // and gives the general failure.
    EXPECT_FALSE(sys::GetFileInformationByHandle(directory, &information));
    EXPECT_EQ(sys::GetLastError(), sys::ErrorGenFailure);
    sys::CloseHandle(directory);
}

void ReplaceKeepWithOther() { ASSERT_EQ(rename("other", "keep"), 0); }

TEST_F(PosixSystem, ActionRunsJustBeforeTheChosenCall) {
    WriteBytes("keep", "old");
    WriteBytes("other", "new");
    // Just before the second open, "other" is renamed over "keep", so the first pass reads "old"
    // and the second "new".
    fake::ActAt(fake::Call::Open, 2, ReplaceKeepWithOther);
    for (const char* expected : {"old", "new"}) {
        sys::Handle file = OpenForReading("keep");
        char bytes[3];
        uint32_t read = 0;
        EXPECT_TRUE(sys::ReadFile(file, bytes, 3, &read, nullptr));
        EXPECT_EQ(std::string(bytes, read), expected);
        sys::CloseHandle(file);
    }
}

TEST_F(PosixSystem, LargeBlocksAreKeptForTheNextAllocation) {
    const uint32_t MiB = 1u << 20;
    uint8_t* first = static_cast<uint8_t*>(sys::GlobalAlloc(sys::GmemDiscardable, 3 * MiB));
    uint8_t* second = static_cast<uint8_t*>(sys::GlobalAlloc(sys::GmemDiscardable, 2 * MiB));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % (2u << 20), 0u);  // a huge-page boundary
    // Writing the last byte of each shows the whole requested size is usable.
    first[3 * MiB - 1] = 1;
    second[2 * MiB - 1] = 2;
    sys::GlobalFree(first);
    sys::GlobalFree(second);
    // From here a Malloc count of 0 shows that the following requests are served from the kept
    // blocks.
    fake::Reset();
    // Each request takes the smallest kept block that holds it.
    EXPECT_EQ(sys::GlobalAlloc(sys::GmemDiscardable, 2 * MiB), second);
    EXPECT_EQ(sys::GlobalAlloc(sys::GmemDiscardable, 3 * MiB), first);
    EXPECT_EQ(fake::CallCount(fake::Call::Malloc), 0);
    sys::GlobalFree(first);
    sys::GlobalFree(second);
    // The 3 MiB block kept its full size while lent out as 2 MiB.
    EXPECT_EQ(sys::GlobalAlloc(sys::GmemDiscardable, 3 * MiB), first);
    EXPECT_EQ(fake::CallCount(fake::Call::Malloc), 0);
    sys::GlobalFree(first);

    // A request no kept block holds gets fresh memory, and fails when
    // there is none.
    fake::FailCall(fake::Call::Malloc, 1, ENOMEM);
    EXPECT_EQ(sys::GlobalAlloc(sys::GmemDiscardable, 4 * MiB), nullptr);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorNotEnoughMemory);
    uint8_t* larger = static_cast<uint8_t*>(sys::GlobalAlloc(sys::GmemDiscardable, 4 * MiB));
    ASSERT_NE(larger, nullptr);
    larger[4 * MiB - 1] = 3;
    sys::GlobalFree(larger);
}

// Only a 32-bit size_t can wrap with a 32-bit request; the guard is shown at
// the limit of this build's size_t.
TEST(PosixMemory, LargeBlockRequestNeverWraps) {
    // extra is the fixed overhead added to every request; the results show a sum that would pass
    // SIZE_MAX gives 0 instead of a wrapped size, while one that just reaches SIZE_MAX is given.
    const size_t extra = LargeBlockRequest(0);
    EXPECT_GT(extra, size_t{2} << 20);  // the header and a huge page of alignment
    EXPECT_EQ(LargeBlockRequest(size_t{1} << 20), (size_t{1} << 20) + extra);
    EXPECT_EQ(LargeBlockRequest(SIZE_MAX - extra), SIZE_MAX);
    EXPECT_EQ(LargeBlockRequest(SIZE_MAX - extra + 1), 0u);
    EXPECT_EQ(LargeBlockRequest(SIZE_MAX), 0u);
}

// The cases show how a listing's capacity grows: from 64 it doubles (128, then 256 up to 1024 for
// 1000), and from 0 the first capacity is 8 for one entry or exactly what is needed. Where
// doubling passes 32 bits the result is 0xFFFFFFFF, and where capacity times Unit passes SIZE_MAX
// nothing grows.
TEST(PosixMemory, ListingCapacityGrowsWithoutWrapping) {
    struct Case {
        uint32_t Capacity, Needed;
        size_t Unit;
        bool Grows;
        uint32_t Grown;
    } cases[] = {
        {0, 1, 8, true, 8},
        {64, 65, 8, true, 128},
        {64, 1000, 1, true, 1024},
        {0x80000000u, 0x80000001u, 1, true, 0xFFFFFFFFu},  // doubling in 32 bits gives 0
        {0, 0xFFFFFFFFu, 1, true, 0xFFFFFFFFu},
        {0, 64, SIZE_MAX / 100, true, 64},
        {64, 65, SIZE_MAX / 100, false, 0},  // 128 units of that size pass SIZE_MAX
    };
    for (const Case& c : cases) {
        uint32_t grown = 0;
        EXPECT_EQ(GrownCapacity(c.Capacity, c.Needed, c.Unit, &grown), c.Grows) << c.Capacity << " " << c.Needed;
        if (c.Grows) {
            EXPECT_EQ(grown, c.Grown) << c.Capacity << " " << c.Needed;
        }
    }
}

// Huge pages are only advice: a block the kernel gives none is as good.
TEST_F(PosixSystem, LargeBlockOutlivesRefusedHugePageAdvice) {
    const uint32_t size = 32u << 20;  // larger than any block an earlier test left kept
    // The first madvise fails with EINVAL, yet the block comes back and is written at both ends.
    fake::FailCall(fake::Call::Madvise, 1, EINVAL);
    uint8_t* block = static_cast<uint8_t*>(sys::GlobalAlloc(sys::GmemDiscardable, size));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[size - 1] = 2;
#ifdef MADV_HUGEPAGE
    EXPECT_EQ(fake::CallCount(fake::Call::Madvise), 1);
#endif
    sys::GlobalFree(block);
}

TEST_F(PosixSystem, SmallBlocksAreNotKept) {
    void* block = sys::GlobalAlloc(sys::GmemDiscardable, 4096);
    ASSERT_NE(block, nullptr);
    sys::GlobalFree(block);
    // The freed 4096-byte block was not kept, so the next request calls malloc, which fails once,
    // and the count is exactly one.
    fake::Reset();
    fake::FailCall(fake::Call::Malloc, 1, ENOMEM);
    EXPECT_EQ(sys::GlobalAlloc(sys::GmemDiscardable, 4096), nullptr);
    EXPECT_EQ(fake::CallCount(fake::Call::Malloc), 1);
}

TEST_F(PosixSystem, SearchListsMatchesSortedByBytes) {
    for (const char* name : {"b.txt", "B.txt", "a.txt", "a.TXT", ".h.txt", "c.dat"}) WriteBytes(name, "");
    MakeDirectory("dir.txt");
    // Byte order puts '.' before 'B' before 'a'; the pattern's case counts, so "a.TXT" is left
    // out, and the directory is listed like a file.
    EXPECT_EQ(ListNames("*.txt"), (std::vector<std::string>{".h.txt", "B.txt", "a.txt", "b.txt", "dir.txt"}));
    std::vector<std::string> all = ListNames("*.*");
    // The six files, the directory, "." and "..".
    EXPECT_EQ(all.size(), 9u);  // with "." and ".."
    EXPECT_EQ(ListNames("?.dat"), std::vector<std::string>{"c.dat"});
    // A pattern with a directory part lists inside it; an empty directory gives only "." and "..".
    EXPECT_EQ(ListNames("dir.txt/*"), (std::vector<std::string>{".", ".."}));
}

TEST_F(PosixSystem, SearchMarksDirectoriesAndLinks) {
    MakeDirectory("d");
    WriteBytes("f", "");
    ASSERT_EQ(symlink("d", "link-d"), 0);
    ASSERT_EQ(symlink("f", "link-f"), 0);
    ASSERT_EQ(symlink("nowhere", "link-x"), 0);
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    ASSERT_EQ(symlink("pipe", "link-p"), 0);  // a link whatever it leads to
    std::vector<uint32_t> attributes;
    EXPECT_EQ(ListNames("*", &attributes),
              (std::vector<std::string>{".", "..", "d", "f", "link-d", "link-f", "link-p", "link-x"}));
    const uint32_t dir = sys::AttributeDirectory, link = sys::AttributeReparsePoint;
    // The indexes follow the sorted names: "d" is a directory, "f" neither, "link-d" both, and the
    // other links are links only, the dangling "link-x" included.
    EXPECT_EQ(attributes[2] & (dir | link), dir);
    EXPECT_EQ(attributes[3] & (dir | link), 0u);
    EXPECT_EQ(attributes[4] & (dir | link), dir | link);
    EXPECT_EQ(attributes[5] & (dir | link), link);
    EXPECT_EQ(attributes[6] & (dir | link), link);
    EXPECT_EQ(attributes[7] & (dir | link), link);
}

// The first record a search for name gives; the handle is closed whenever it opened.
sys::FindRecord FindOne(const char* name) {
    sys::FindRecord record{};
    sys::Handle search = sys::FindFirstFileA(name, &record);
    EXPECT_NE(search, sys::InvalidHandle) << name;
    if (search != sys::InvalidHandle) sys::FindClose(search);
    return record;
}

TEST_F(PosixSystem, SearchNamesLinksAndDirectoriesIdentity) {
    MakeDirectory("d");
    MakeDirectory("other");
    ASSERT_EQ(symlink("d", "link-d"), 0);
    EXPECT_TRUE(sys::IsLink(FindOne("link-d")));
    EXPECT_FALSE(sys::IsLink(FindOne("d")));
    sys::FindRecord listed = FindOne("d");
    sys::FileInformation opened;
    sys::Handle handle = sys::CreateFileA("d", 0, sys::FileShareRead, nullptr, sys::OpenExisting,
                                          sys::FileFlagBackupSemantics, nullptr);
    ASSERT_TRUE(sys::GetFileInformationByHandle(handle, &opened));
    sys::CloseHandle(handle);
    // The listing gives the same volume and index as a handle opened on the same directory.
    EXPECT_EQ(listed.VolumeSerialNumber, opened.VolumeSerialNumber);
    EXPECT_EQ(listed.FileIndexHigh, opened.FileIndexHigh);
    EXPECT_EQ(listed.FileIndexLow, opened.FileIndexLow);
    EXPECT_NE(FindOne("other").FileIndexLow, listed.FileIndexLow);
}

// One name described as a search would list it, without wildcards and
// without following a link; what a search never lists is a device.
TEST_F(PosixSystem, FindFileDescribesOneNameAsItStands) {
    MakeDirectory("d");
    WriteBytes("f", "");
    WriteBytes("a*", "");
    ASSERT_EQ(symlink("d", "link-d"), 0);
    ASSERT_EQ(symlink("nowhere", "link-x"), 0);
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    const uint32_t dir = sys::AttributeDirectory, link = sys::AttributeReparsePoint, device = sys::AttributeDevice;
    const struct {
        const char* Name;
        const char* Listed;  // null: not found
        uint32_t Attributes;
        uint32_t Error;
    } cases[] = {
        {"f", "f", 0, 0},
        {"d", "d", dir, 0},
        {"d/../f", "f", 0, 0},
        {"link-d", "link-d", dir | link, 0},
        {"link-x", "link-x", link, 0},
        {"pipe", "pipe", device, 0},
        {"a*", "a*", 0, 0},
        {"*", nullptr, 0, sys::ErrorFileNotFound},
        {"missing", nullptr, 0, sys::ErrorFileNotFound},
        {"f/x", nullptr, 0, sys::ErrorPathNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        sys::FindRecord record{};
        EXPECT_EQ(sys::FindFileA(c.Name, &record) != 0, c.Listed != nullptr);
        if (!c.Listed) {
            EXPECT_EQ(sys::GetLastError(), c.Error);
            continue;
        }
        EXPECT_EQ(std::string(record.Name), c.Listed);
        EXPECT_EQ(record.Attributes & (dir | link | device), c.Attributes);
        EXPECT_EQ(sys::IsLink(record), (c.Attributes & link) != 0);
    }
    // The single-name lookup and a search give the same index for "d".
    EXPECT_EQ(FindOne("d").FileIndexLow, [] {
        sys::FindRecord record{};
        sys::FindFileA("d", &record);
        return record.FileIndexLow;
    }());
}

// A handle of the backend's own kind for a descriptor the test opened.
PosixFile HandleOf(int fd) { return PosixFile{fd, 0, 0, {}}; }

// Only a terminal has a console mode; /dev/null is a character device too.
TEST_F(PosixSystem, FileTypeTellsATerminalFromAPipeAndAFile) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int file = open("f", O_CREAT | O_RDWR, 0644);
    int null = open("/dev/null", O_WRONLY);
    struct Case {
        int Fd;
        uint32_t Type;
    } cases[] = {{fds[1], sys::FileTypePipe}, {file, sys::FileTypeDisk}, {null, sys::FileTypeChar}};
    for (const Case& c : cases) {
        PosixFile handle = HandleOf(c.Fd);
        EXPECT_EQ(sys::GetFileType(&handle), c.Type) << c.Fd;
        EXPECT_FALSE(sys::GetConsoleMode(&handle, nullptr)) << c.Fd;
    }
    // Once the descriptors are closed, a closed one gives an unknown type with the general
    // failure.
    for (int fd : {fds[0], fds[1], file, null}) close(fd);
    PosixFile closed = HandleOf(fds[0]);
    EXPECT_EQ(sys::GetFileType(&closed), sys::FileTypeUnknown);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorGenFailure);
    int master = -1, terminal = -1;
    // The rest needs a pseudo-terminal; without one it is skipped.
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    PosixFile handle = HandleOf(terminal);
    EXPECT_EQ(sys::GetFileType(&handle), sys::FileTypeChar);
    // Starts at 7 so that the check shows the call wrote a mode.
    uint32_t mode = 7;
    EXPECT_TRUE(sys::GetConsoleMode(&handle, &mode));
    close(master);
    close(terminal);
}

// A walk level's listing gives its subdirectories, then the files the
// pattern matches, from one reading of the directory.
TEST_F(PosixSystem, SearchAgainTakesThePatternsEntriesFromTheListing) {
    for (const char* name : {"b.txt", "a.dat", "a.txt", "c.txt"}) WriteBytes(name, "");
    MakeDirectory("d.txt");
    sys::FindRecord record;
    sys::Handle search = sys::FindFirstFileA("*.*", &record);
    ASSERT_NE(search, sys::InvalidHandle);
    // Reads the directory through to the end; the listing stays with the handle.
    while (sys::FindNextFileA(search, &record)) {
    }
    WriteBytes("aa.txt", "");  // after the listing: not in it
    // The handle's listing is filtered again by a new pattern without a second opendir, which is
    // why "aa.txt", made after the listing, is absent.
    search = sys::FindFirstFileAgainA(search, "*.txt", &record);
    ASSERT_NE(search, sys::InvalidHandle);
    std::vector<std::string> names;
    do names.push_back(record.Name);
    while (sys::FindNextFileA(search, &record));
    sys::FindClose(search);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
    EXPECT_EQ(fake::CallCount(fake::Call::Opendir), 1);

    search = sys::FindFirstFileA("*.*", &record);
    // A pattern that matches nothing in the listing gives InvalidHandle with file-not-found.
    EXPECT_EQ(sys::FindFirstFileAgainA(search, "*.none", &record), sys::InvalidHandle);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorFileNotFound);
}

TEST_F(PosixSystem, SearchFailuresGiveAnInvalidHandle) {
    sys::FindRecord record;
    EXPECT_EQ(sys::FindFirstFileA("*.none", &record), sys::InvalidHandle);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorFileNotFound);
    // A missing directory in the pattern also gives file-not-found.
    EXPECT_EQ(sys::FindFirstFileA("missing/*", &record), sys::InvalidHandle);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorFileNotFound);
    WriteBytes("a", "");
    // An opendir refused with EACCES becomes access denied.
    fake::FailCall(fake::Call::Opendir, 1, EACCES);
    EXPECT_EQ(sys::FindFirstFileA("*", &record), sys::InvalidHandle);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorAccessDenied);
}

// A listing cut short would pass over the entries after the failure.
TEST_F(PosixSystem, SearchFailsWhenReadingTheDirectoryFails) {
    WriteBytes("a", "");
    WriteBytes("b", "");
    // Failing the first readdir, or the third, which comes while entries remain, fails the whole
    // search; no partial listing is given.
    for (int nth : {1, 3}) {
        fake::Reset();
        fake::FailCall(fake::Call::Readdir, nth, EIO);
        sys::FindRecord record;
        EXPECT_EQ(sys::FindFirstFileA("*", &record), sys::InvalidHandle) << nth;
        EXPECT_EQ(sys::GetLastError(), sys::ErrorGenFailure) << nth;
    }
}

// A link whose target cannot be examined is still a link, never taken for a
// plain file that could be written through.
TEST_F(PosixSystem, LinkWhoseTargetCannotBeExaminedStaysALink) {
    MakeDirectory("d");
    ASSERT_EQ(symlink("d", "link-d"), 0);
    // The first fstatat, on the link's target, fails; it is made once, and the entry still carries
    // the link attribute.
    fake::FailCall(fake::Call::Fstatat, 1, EIO);
    std::vector<uint32_t> attributes;
    ASSERT_EQ(ListNames("link-d", &attributes), std::vector<std::string>{"link-d"});
    EXPECT_EQ(fake::CallCount(fake::Call::Fstatat), 1);
    EXPECT_NE(attributes[0] & sys::AttributeReparsePoint, 0u);
}

// "." and "..", doubled slashes and ".." above the root are resolved from the text alone; relative
// paths are joined to the working directory. last points at the final component, or is null when
// the path ends in a slash.
TEST_F(PosixSystem, FullPathNamesResolveLexically) {
    std::string cwd = directory;
    std::string parent = cwd.substr(0, cwd.rfind('/'));
    struct Case {
        const char* Path;
        std::string Full;
        const char* Last;  // null: no last component
    } cases[] = {
        {"*.txt", cwd + "/*.txt", "*.txt"},
        {"sub/*.c", cwd + "/sub/*.c", "*.c"},
        {"./a/../b//c", cwd + "/b/c", "c"},
        {"/logs/a?.log", "/logs/a?.log", "a?.log"},
        {"/../../x", "/x", "x"},
        {"/", "/", nullptr},
        {"sub/", cwd + "/sub/", nullptr},
        {"..", parent, parent.c_str() + parent.rfind('/') + 1},
    };
    for (const Case& c : cases) {
        char buffer[260];
        // Set to a non-null value first, so that the check shows a null was written.
        char* last = reinterpret_cast<char*>(1);
        uint32_t length = sys::GetFullPathNameA(c.Path, sizeof buffer, buffer, &last);
        EXPECT_EQ(std::string(buffer), c.Full) << c.Path;
        EXPECT_EQ(length, c.Full.size()) << c.Path;
        if (c.Last)
            EXPECT_STREQ(last, c.Last) << c.Path;
        else
            EXPECT_EQ(last, nullptr) << c.Path;
    }
}

TEST_F(PosixSystem, FullPathNameFailsWhenItDoesNotFit) {
    char buffer[260];
    char* last;
    // An empty path fails with 0; "/" plus 259 bytes is 260 bytes, which leaves no room for the
    // terminator in 260, while 259 bytes fit and give 259.
    EXPECT_EQ(sys::GetFullPathNameA("", sizeof buffer, buffer, &last), 0u);
    std::string longName = "/" + std::string(259, 'x');
    EXPECT_EQ(sys::GetFullPathNameA(longName.c_str(), sizeof buffer, buffer, &last), 0u);
    EXPECT_EQ(sys::GetFullPathNameA(longName.substr(0, 259).c_str(), sizeof buffer, buffer, &last), 259u);
}

// Opens with no access rights, with backup semantics by default, as a directory must be opened.
sys::Handle OpenDirectory(const char* name, uint32_t flags = sys::FileFlagBackupSemantics) {
    return sys::CreateFileA(name, 0, sys::FileShareRead | sys::FileShareWrite, nullptr, sys::OpenExisting, flags,
                            nullptr);
}

std::string Cwd() {
    char buffer[4096];
    // An empty string when getcwd fails.
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

TEST_F(PosixSystem, WorkingDirectoryMovesByHandleAndFailsWithACode) {
    MakeDirectory("sub");
    sys::Handle top = OpenDirectory(".");
    sys::Handle sub = OpenDirectory("sub");
    ASSERT_TRUE(sys::SetCurrentDirectoryByHandle(sub, "sub"));
    char buffer[260];
    EXPECT_EQ(std::string(buffer, sys::GetCurrentDirectoryA(sizeof buffer, buffer)), directory + "/sub");
    ASSERT_EQ(rename((directory + "/sub").c_str(), (directory + "/moved").c_str()), 0);
    ASSERT_TRUE(sys::SetCurrentDirectoryByHandle(top, ".."));
    EXPECT_EQ(Cwd(), directory);
    // After "sub" was renamed to "moved", entering through its handle arrives at "moved".
    ASSERT_TRUE(sys::SetCurrentDirectoryByHandle(sub, "sub"));  // the handle follows the rename
    EXPECT_EQ(Cwd(), directory + "/moved");
    fake::FailCall(fake::Call::Fchdir, 1, EACCES);
    // The failed fchdir gives access denied and leaves the working directory where it was; only
    // that one call fails, so the next succeeds.
    EXPECT_FALSE(sys::SetCurrentDirectoryByHandle(top, ".."));
    EXPECT_EQ(sys::GetLastError(), sys::ErrorAccessDenied);
    EXPECT_EQ(Cwd(), directory + "/moved");
    EXPECT_TRUE(sys::SetCurrentDirectoryByHandle(top, ".."));
    sys::CloseHandle(top);
    sys::CloseHandle(sub);
}

TEST_F(PosixSystem, DirectoriesOpenThroughALinkOnlyWhenAsked) {
    MakeDirectory("d");
    WriteBytes("file", "");
    ASSERT_EQ(symlink("d", "link"), 0);
    // The open-reparse-point flag makes the open refuse a link instead of following it.
    const uint32_t noFollow = sys::FileFlagBackupSemantics | sys::FileFlagOpenReparsePoint;
    struct Case {
        const char* Name;
        uint32_t Flags;
        uint32_t Error;  // 0: opens
    } cases[] = {
        {"d", noFollow, 0},
        {"link", sys::FileFlagBackupSemantics, 0},
        {"link", noFollow, sys::ErrorPathNotFound},
        {"file", sys::FileFlagBackupSemantics, sys::ErrorPathNotFound},
        {"missing", sys::FileFlagBackupSemantics, sys::ErrorFileNotFound},
    };
    for (const Case& c : cases) {
        sys::Handle handle = OpenDirectory(c.Name, c.Flags);
        EXPECT_EQ(handle == sys::InvalidHandle, c.Error != 0) << c.Name;
        if (handle == sys::InvalidHandle) {
            EXPECT_EQ(sys::GetLastError(), c.Error) << c.Name;
            continue;
        }
        sys::FileInformation information;
        EXPECT_TRUE(sys::GetFileInformationByHandle(handle, &information));
        // A directory that opens reports exactly the directory attribute, whether it was reached
        // through a link or not.
        EXPECT_EQ(information.Attributes, sys::AttributeDirectory) << c.Name;
        sys::CloseHandle(handle);
    }
}

// The way back is taken first and checked after: the caller is told where
// it arrived.
TEST_F(PosixSystem, ParentIsEnteredAndNamed) {
    MakeDirectory("d");
    sys::FileInformation expected = {}, reached = {};
    sys::Handle here = sys::CreateFileA(".", 0, sys::FileShareRead, nullptr, sys::OpenExisting,
                                        sys::FileFlagBackupSemantics, nullptr);
    ASSERT_TRUE(sys::GetFileInformationByHandle(here, &expected));
    sys::CloseHandle(here);
    ASSERT_EQ(chdir("d"), 0);
    ASSERT_TRUE(sys::SetCurrentDirectoryToParent(&reached));
    // The parent reached has the identity of the directory the test started in, and the working
    // directory is that directory again.
    EXPECT_TRUE(SameFile(reached, expected));
    EXPECT_EQ(reached.Attributes, sys::AttributeDirectory);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), directory);

    ASSERT_EQ(chdir("d"), 0);
    // A failed chdir gives access denied.
    fake::FailCall(fake::Call::Chdir, 1, EACCES);
    EXPECT_FALSE(sys::SetCurrentDirectoryToParent(&reached));
    EXPECT_EQ(sys::GetLastError(), sys::ErrorAccessDenied);
    // A failed fstatat on the parent reached gives the general failure.
    fake::FailCall(fake::Call::Fstatat, 1, EIO);
    EXPECT_FALSE(sys::SetCurrentDirectoryToParent(&reached));
    EXPECT_EQ(sys::GetLastError(), sys::ErrorGenFailure);
}

struct VerdictCase {
    const char* What;
    uid_t Owner;
    mode_t Mode;
    bool ImmutableTold;
    bool Immutable;
    int Mount;  // 0: not known; else an index into the mounts below
    WriteVerdict Verdict;
};

// The file systems a case may lie on: ext4, the same mounted read-only,
// and NFS, whose server decides.
struct statfs MountOfCase(int index) {
    // Index 3 gives the network file system's type and any other index the local type; index 2
    // also marks the mount read-only.
    struct statfs mount = {};
    mount.f_type = index == 3 ? 0x6969 : 0xEF53;
    if (index == 2) mount.f_flags = ST_RDONLY;
    return mount;
}

// MayWrite only where the user owns the file, the owner's write bit is set, immutability is told
// and clear, and the mount is known, local and writable. An immutable file or a read-only mount
// gives MayNotWrite, even where immutability is not told; every other case asks the kernel.
TEST(PosixWriteCheck, StatusDecidesOnlyWhereTheKernelWouldByTheModeAlone) {
    const uid_t me = 1000, other = 1001;
    const WriteVerdict may = WriteVerdict::MayWrite, mayNot = WriteVerdict::MayNotWrite,
                       ask = WriteVerdict::AskTheKernel;
    const VerdictCase cases[] = {
        {"own, owner may write", me, 0644, true, false, 1, may},
        {"own, write bit for the owner only", me, 0200, true, false, 1, may},
        {"own, no write bit: privileges may still let write", me, 0444, true, false, 1, ask},
        {"own, group and others may write but not the owner", me, 0466, true, false, 1, ask},
        {"another's, anyone may write: the kernel decides", other, 0666, true, false, 1, ask},
        {"own, immutable", me, 0644, true, true, 1, mayNot},
        {"own, immutability not told", me, 0644, false, false, 1, ask},
        {"own, read-only mount", me, 0644, true, false, 2, mayNot},
        {"another's, read-only mount", other, 0444, false, false, 2, mayNot},
        {"own, network file system", me, 0644, true, false, 3, ask},
        {"own, mount not known", me, 0644, true, false, 0, ask},
        {"the overflow id, which also stands for unmapped ids", 65534, 0644, true, false, 1, ask},
    };
    for (const VerdictCase& c : cases) {
        struct statx status = {};
        status.stx_uid = c.Owner;
        status.stx_mode = S_IFREG | c.Mode;
        status.stx_attributes_mask = c.ImmutableTold ? STATX_ATTR_IMMUTABLE : 0;
        status.stx_attributes = c.Immutable ? STATX_ATTR_IMMUTABLE : 0;
        struct statfs mount = MountOfCase(c.Mount);
        // In the overflow-id case the user is that id too, so owner and user match, and the kernel
        // is still asked.
        uid_t user = c.Owner == 65534 ? 65534 : me;
        EXPECT_EQ(WriteVerdictOf(status, user, c.Mount ? &mount : nullptr), c.Verdict) << c.What;
    }
    // Root writes what it owns by the mode as anyone does; another's file,
    // or one without the owner's write bit, by its privileges.
    struct statx status = {};
    // stx_uid is 0 here, so root owns the file and the owner's write bit decides.
    status.stx_mode = S_IFREG | 0644;
    status.stx_attributes_mask = STATX_ATTR_IMMUTABLE;
    struct statfs ext4 = MountOfCase(1);
    EXPECT_EQ(WriteVerdictOf(status, 0, &ext4), may);
    status.stx_uid = me;
    // A file owned by another user goes to the kernel for root.
    EXPECT_EQ(WriteVerdictOf(status, 0, &ext4), ask);
}

// An open asked for reading and writing fails for a file that may not be
// written, with the error the kernel would give, and holds nothing open.
TEST_F(PosixSystem, FileThatMayNotBeWrittenIsNotOpened) {
    WriteBytes("a", "x");
    ASSERT_EQ(chmod("a", 0444), 0);
    // The kernel's access check fails with EACCES, and the open is refused with access denied.
    fake::FailCall(fake::Call::Faccessat, 1, EACCES);
    EXPECT_EQ(sys::CreateFileA("a", sys::GenericRead | sys::GenericWrite, 0, nullptr, sys::OpenExisting, 0, nullptr),
              sys::InvalidHandle);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorAccessDenied);
    // Every descriptor opened for the check was closed again.
    EXPECT_EQ(fake::CallCount(fake::Call::Open), fake::CallCount(fake::Call::Close));
    // Read-only, it opens.
    sys::Handle file = OpenForReading("a");
    EXPECT_NE(file, sys::InvalidHandle);
    sys::CloseHandle(file);
}

// The file system's own status is asked once for all the files of a mount
// (none where the kernel names no file's mount).
TEST_F(PosixSystem, FileSystemIsAskedOncePerMount) {
    for (const char* name : {"a", "b", "c"}) {
        WriteBytes(name, "x");
        sys::Handle file = sys::CreateFileA(name, sys::GenericRead | sys::GenericWrite, 0, nullptr,
                                            sys::OpenExisting, 0, nullptr);
        ASSERT_NE(file, sys::InvalidHandle);
        sys::CloseHandle(file);
    }
    // Three opens on one mount make at most one fstatfs.
    EXPECT_LE(fake::CallCount(fake::Call::Fstatfs), 1);
}

// Where statx is missing (ENOSYS) or refused by a container's filter
// (EPERM), the open's status comes from fstat, and whether the file may be
// written from the kernel; any other failure fails the open.
TEST_F(PosixSystem, OpenWithoutStatxAsksTheKernel) {
    WriteBytes("a", "12345");
    for (int error : {ENOSYS, EPERM}) {
        fake::Reset();
        fake::FailCall(fake::Call::Statx, 1, error);
        sys::Handle file = sys::CreateFileA("a", sys::GenericRead | sys::GenericWrite, 0, nullptr,
                                            sys::OpenExisting, 0, nullptr);
        // With statx failing with ENOSYS or EPERM the open still succeeds: the size 5 and the
        // identity come from fstat, and faccessat is asked once.
        ASSERT_NE(file, sys::InvalidHandle) << error;
        EXPECT_EQ(sys::GetFileSize(file, nullptr), 5u);
        EXPECT_EQ(fake::CallCount(fake::Call::Faccessat), 1);
        sys::FileInformation information;
        EXPECT_TRUE(sys::GetFileInformationByHandle(file, &information));
        EXPECT_TRUE(SameFile(information, InformationOf("a")));
        sys::CloseHandle(file);
    }
    // Any other statx failure, here EIO, fails even a read-only open with the general failure.
    fake::FailCall(fake::Call::Statx, 1, EIO);
    EXPECT_EQ(OpenForReading("a"), sys::InvalidHandle);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorGenFailure);
}

// The first hold takes over the signals that end the process by default;
// one the program inherited as ignored stays ignored, held or not.
void HoldAndRaiseAnIgnoredSignal() {
    // SIGHUP is ignored before the hold, so raising it while held and after release does nothing,
    // and the child reaches _exit(3).
    signal(SIGHUP, SIG_IGN);
    sys::SetConsoleCtrlHandler(nullptr, 1);
    raise(SIGHUP);
    sys::SetConsoleCtrlHandler(nullptr, 0);
    raise(SIGHUP);
    _exit(3);
}

// After one hold and its release, SIGUSR2 is back at its default and ends the process.
void RaiseBetweenHolds() {
    sys::SetConsoleCtrlHandler(nullptr, 1);
    sys::SetConsoleCtrlHandler(nullptr, 0);
    raise(SIGUSR2);
    _exit(3);
}

TEST_F(PosixSystem, HeldSignalsAreOnlyThoseThatWouldEndTheProcess) {
    // Each body runs in a child process, so the signals and exits do not reach the test process.
    EXPECT_EXIT(HoldAndRaiseAnIgnoredSignal(), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(RaiseBetweenHolds(), ::testing::KilledBySignal(SIGUSR2), "");
}

TEST_F(PosixSystem, AllocationFailureGivesTheMemoryCode) {
    fake::FailCall(fake::Call::Malloc, 1, ENOMEM);
    EXPECT_EQ(sys::GlobalAlloc(sys::GmemDiscardable, 100), nullptr);
    EXPECT_EQ(sys::GetLastError(), sys::ErrorNotEnoughMemory);
    // A zero-byte request still gives a non-null block to free.
    void* block = sys::GlobalAlloc(sys::GmemDiscardable, 0);
    EXPECT_NE(block, nullptr);
    sys::GlobalFree(block);
}

struct CommandLineCase {
    std::vector<std::string> Arguments;
    const char* Line;  // null: refused
};

// Arguments with spaces or empty ones are quoted; a quote or newline in a token without spaces
// stays bare. An argument that starts with a quote, or holds a space together with a quote or a
// newline, is refused.
const CommandLineCase CommandLineCases[] = {
    {{"brelvan", "-src", "a", "*.txt"}, "brelvan -src a *.txt"},
    {{"/opt/my tools/brelvan", "-src", "two words", "x"}, "\"/opt/my tools/brelvan\" -src \"two words\" x"},
    {{"brelvan", "-dest", "", "x"}, "brelvan -dest \"\" x"},
    {{"brelvan", "-src", "a\"b", "x"}, "brelvan -src a\"b x"},  // a bare token carries a quote
    {{"brelvan", "-src", "a\nb", "x"}, "brelvan -src a\nb x"},
    {{"brelvan", "-src", "\"quoted\"", "x"}, nullptr},
    {{"brelvan", "-src", "a \"b", "x"}, nullptr},
    {{"brelvan", "-src", "a b\n", "x"}, nullptr},
};

// A global, since fake::RunUntilExit takes a plain function.
std::vector<std::string> CurrentArguments;

void ReceiveCurrentArguments() {
    std::vector<char*> argv;
    for (std::string& word : CurrentArguments) argv.push_back(word.data());
    sys::ReceiveArguments(static_cast<int>(argv.size()), argv.data());
}

TEST_F(PosixSystem, CommandLineIsRebuiltOrRefused) {
    for (const CommandLineCase& c : CommandLineCases) {
        fake::Reset();
        CurrentArguments = c.Arguments;
        int status = 0;
        // An accepted line returns without exiting. A refused one ends with status 2; its error
        // output names the refused argument and holds "\\q", and nothing goes to the console
        // output.
        bool exited = fake::RunUntilExit(ReceiveCurrentArguments, &status);
        if (c.Line) {
            EXPECT_FALSE(exited);
            EXPECT_STREQ(sys::GetCommandLineA(), c.Line);
        } else {
            EXPECT_TRUE(exited) << c.Arguments[2];
            EXPECT_EQ(status, 2);
            EXPECT_NE(fake::ErrorOutput().find(c.Arguments[2]), std::string::npos);
            EXPECT_NE(fake::ErrorOutput().find("\\q"), std::string::npos);
            EXPECT_EQ(fake::ConsoleOutput(), "");
        }
    }
}

// A global, since fake::RunUntilExit takes a plain function.
uint32_t ExitStatusToUse;
void ExitWithStatus() { sys::ExitProcess(ExitStatusToUse); }

// Without line input a key is read as it comes, no Enter after it; the
// exit puts the terminal's mode back as it was before the first change,
// and a terminal whose other side is gone reads as gone.
TEST_F(PosixSystem, ConsoleModeTakesKeysOneByOneUntilTheExit) {
    int master = -1, terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    PosixFile handle = HandleOf(terminal);
    const uint32_t Lines = sys::EnableProcessedInput | sys::EnableLineInput | sys::EnableEchoInput;
    uint32_t mode = 0;
    ASSERT_TRUE(sys::GetConsoleMode(&handle, &mode));
    // A fresh pseudo-terminal starts with processed, line and echo input.
    EXPECT_EQ(mode, Lines);
    ASSERT_TRUE(sys::SetConsoleMode(&handle, sys::EnableProcessedInput));
    ASSERT_TRUE(sys::GetConsoleMode(&handle, &mode));
    EXPECT_EQ(mode, uint32_t{sys::EnableProcessedInput});
    // With line input off, one byte sent from the other side is read at once, with no Enter after
    // it.
    ASSERT_EQ(write(master, "y", 1), 1);
    char key = 0;
    uint32_t count = 0;
    EXPECT_TRUE(sys::ReadConsoleA(&handle, &key, 1, &count, nullptr));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(key, 'y');
    ExitStatusToUse = 0;
    int status = -1;
    // The exit puts back the line mode the terminal had before SetConsoleMode.
    EXPECT_TRUE(fake::RunUntilExit(ExitWithStatus, &status));
    ASSERT_TRUE(sys::GetConsoleMode(&handle, &mode));
    EXPECT_EQ(mode, Lines);
    close(master);
    // With the other side closed, the read fails with a count of 0.
    EXPECT_FALSE(sys::ReadConsoleA(&handle, &key, 1, &count, nullptr));
    EXPECT_EQ(count, 0u);
    close(terminal);
}

TEST_F(PosixSystem, ExitNeverTurnsAFailureIntoSuccess) {
    // Status 0 to 255 passes as it is; 256 and 512, whose low byte is 0, become 1; 0x10005 keeps
    // its low byte 5. A non-zero status never ends as 0.
    const uint32_t cases[][2] = {{0, 0}, {8, 8}, {223, 223}, {256, 1}, {512, 1}, {0x10005, 5}};
    for (const auto& c : cases) {
        ExitStatusToUse = c[0];
        int status = -1;
        EXPECT_TRUE(fake::RunUntilExit(ExitWithStatus, &status));
        EXPECT_EQ(status, static_cast<int>(c[1])) << c[0];
    }
}

}  // namespace
