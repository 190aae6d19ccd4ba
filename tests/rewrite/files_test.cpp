#include "rewrite/files.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "system/posix/os_calls.h"
#include "tests/support/fake_test.h"

namespace {

class Files : public FakeSystemTest {
protected:
    void Process(std::string pattern = "*.txt") {
        Pattern = pattern;
        int status = 0;
        ASSERT_FALSE(fake::RunUntilExit(ProcessPattern, &status));
    }
    // Runs ProcessFiles expecting the process to end; gives its status.
    // The end of a real process gives back the search and the blocks the
    // program held at that moment; here the test does.
    int ProcessUntilExit() {
        Pattern = "*.txt";
        int status = 0;
        EXPECT_TRUE(fake::RunUntilExit(ProcessPattern, &status));
        if (State.SearchHandle && State.SearchHandle != sys::InvalidHandle) sys::FindClose(State.SearchHandle);
        if (State.InputBuffer) sys::GlobalFree(State.InputBuffer);
        if (State.OutputBuffer) sys::GlobalFree(State.OutputBuffer);
        return status;
    }
    // How many allocations listing the pattern takes, so that a test can
    // fail the ones that follow it.
    int ListingAllocations() {
        sys::FindRecord record;
        sys::FindClose(sys::FindFirstFileA("*.txt", &record));
        int count = fake::CallCount(fake::Call::Malloc);
        fake::Reset();
        return count;
    }
    static void ProcessPattern() { ProcessFiles(Pattern.c_str()); }
    static std::string Pattern;
    std::string search = "foo", replace = "barbaz";
};
std::string Files::Pattern;

TEST_F(Files, RewritesEveryMatchingFileAndSaysSo) {
    SetTexts(search, replace);
    WriteBytes("a.txt", "foo foo");
    WriteBytes("b.txt", std::string("\0foo\0", 5));
    WriteBytes("c.dat", "foo");
    Process();
    EXPECT_EQ(ReadBytes("a.txt"), "barbaz barbaz");
    EXPECT_EQ(ReadBytes("b.txt"), std::string("\0barbaz\0", 8));
    EXPECT_EQ(ReadBytes("c.dat"), "foo");
    EXPECT_EQ(fake::ConsoleOutput(), "a.txt Processed\r\nb.txt Processed\r\n");
}

TEST_F(Files, ShrinkingRewriteCutsTheFile) {
    std::string longer = "foofoo", shorter = "x";
    SetTexts(longer, shorter);
    WriteBytes("a.txt", "1foofoo2foofoo3");
    Process();
    EXPECT_EQ(ReadBytes("a.txt"), "1x2x3");
}

TEST_F(Files, ShortOrEmptyFilesAndNoSearchTextAreOnlyListed) {
    WriteBytes("empty.txt", "");
    WriteBytes("fo.txt", "fo");
    Process();  // no search text at all
    EXPECT_EQ(fake::ConsoleOutput(), "empty.txt Processed\r\nfo.txt Processed\r\n");
    fake::Reset();
    SetTexts(search, replace);
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), "empty.txt Processed\r\nfo.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("fo.txt"), "fo");
    EXPECT_EQ(fake::CallCount(fake::Call::Write), 0);
}

TEST_F(Files, DirectoriesAndNamesWithBlanks) {
    SetTexts(search, replace);
    MakeDirectory("dir.txt");
    WriteBytes("my notes.txt", "foo");
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), "my notes.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("my notes.txt"), "barbaz");
}

struct LoadFailure {
    fake::Call Call;
    int Nth;
    const char* Message;
};

TEST_F(Files, LoadFailuresAreReportedAndLeaveTheFile) {
    const LoadFailure cases[] = {
        {fake::Call::Open, 1, " Can't open file\r\n"},
        {fake::Call::Fstat, 2, " Can't access file\r\n"},  // the first is the open's own check
        {fake::Call::Read, 1, " Disk reading error\r\n"},
    };
    WriteBytes("my notes.txt", "foo");
    for (const LoadFailure& c : cases) {
        fake::Reset();
        SetTexts(search, replace);
        fake::FailCall(c.Call, c.Nth, EIO);
        Process();
        EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** my") + c.Message);
        EXPECT_EQ(ReadBytes("my notes.txt"), "foo");
    }
}

TEST_F(Files, CreateFailureIsReportedThenProcessed) {
    SetTexts(search, replace);
    WriteBytes("a.txt", "foo");
    fake::FailCall(fake::Call::Open, 2, EACCES);
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), "**Fatal** a.txt Unable create file\r\na.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("a.txt"), "foo");
}

TEST_F(Files, FailedWritePutsTheOriginalBack) {
    SetTexts(search, replace);
    std::string original;
    for (int i = 0; i < 100; ++i) original += "foo-";
    WriteBytes("a.txt", original);
    fake::LimitTransfer(50);  // the first part of the new content reaches the file
    fake::FailCall(fake::Call::Write, 3, ENOSPC);
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** a.txt") + MessageDiskWritingError + "a.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("a.txt"), original);
}

TEST_F(Files, FailedEndOfFileAlsoPutsTheOriginalBack) {
    std::string longer = "foo-", shorter = "";
    SetTexts(longer, shorter);
    WriteBytes("a.txt", "foo-foo-x");
    fake::FailCall(fake::Call::Ftruncate, 1, EIO);
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** a.txt") + MessageDiskWritingError + "a.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("a.txt"), "foo-foo-x");
}

TEST_F(Files, FailedRestoreSaysSo) {
    SetTexts(search, replace);
    WriteBytes("a.txt", "foo");
    fake::FailCall(fake::Call::Write, 1, ENOSPC, 2);
    Process();
    EXPECT_EQ(fake::ConsoleOutput(),
              std::string("**Fatal** a.txt") + MessageOriginalNotRestored + "a.txt Processed\r\n");
}

TEST_F(Files, AllocationFailureEndsTheRunWithTheFileUntouched) {
    SetTexts(search, replace);
    WriteBytes("a.txt", "foo");
    for (int which = 1; which <= 2; ++which) {  // the input block, then the output block
        int listing = ListingAllocations();
        SetTexts(search, replace);
        fake::FailCall(fake::Call::Malloc, listing + which, ENOMEM);
        EXPECT_EQ(ProcessUntilExit(), 8);
        EXPECT_EQ(fake::ConsoleOutput(), " Memory allocation error\r\n");
        EXPECT_EQ(ReadBytes("a.txt"), "foo");
        fake::Reset();
    }
}

TEST_F(Files, FilesPast32BitsAreRefusedUntouched) {
    // The second size's low part reads as the failure value of the size call.
    for (long long size : {(4LL << 30) + 10, (4LL << 30) - 1}) {
        fake::Reset();
        SetTexts(search, replace);
        WriteBytes("big.txt", "");
        ASSERT_EQ(truncate("big.txt", size), 0);  // sparse: no disk space used
        WriteBytes("small.txt", "foo");
        Process();
        EXPECT_EQ(fake::ConsoleOutput(), "**Fatal** big.txt File too large\r\nsmall.txt Processed\r\n") << size;
        struct stat info;
        ASSERT_EQ(stat("big.txt", &info), 0);
        EXPECT_EQ(info.st_size, size);
    }
}

TEST_F(Files, CapacityPast32BitsIsRefusedUntouched) {
    std::string one = "f", many(200, 'x');
    SetTexts(one, many);
    WriteBytes("a.txt", "");
    ASSERT_EQ(truncate("a.txt", 30000000), 0);  // 30 MB times 200 passes 4 GiB
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), "**Fatal** a.txt File too large\r\n");
}

// Another process turns b.txt into a directory just before the chosen open
// of it: the first comes between the listing and the read, the second
// between the read and the write.
OsCalls Underneath;
int OpensOfB;
int ReplaceAtOpen;

int OpenReplacingB(const char* path, int flags, mode_t mode) {
    if (strcmp(path, "b.txt") == 0 && ++OpensOfB == ReplaceAtOpen) {
        unlink("b.txt");
        mkdir("b.txt", 0755);
    }
    return Underneath.open(path, flags, mode);
}

TEST_F(Files, FileReplacedByADirectoryIsReportedAndLeftAlone) {
    const struct {
        int AtOpen;
        std::string Out;
    } cases[] = {
        {1, "a.txt Processed\r\n**Fatal** b.txt Can't open file\r\nc.txt Processed\r\n"},
        {2, "a.txt Processed\r\n**Fatal** b.txt Unable create file\r\nb.txt Processed\r\nc.txt Processed\r\n"},
    };
    for (const auto& c : cases) {
        rmdir("b.txt");
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteBytes(name, "foo");
        fake::Reset();
        SetTexts(search, replace);
        Underneath = Os;
        Os.open = OpenReplacingB;
        OpensOfB = 0;
        ReplaceAtOpen = c.AtOpen;
        Process();
        Os = Underneath;
        SCOPED_TRACE(c.AtOpen);
        EXPECT_EQ(fake::ConsoleOutput(), c.Out);
        EXPECT_EQ(ReadBytes("a.txt"), "barbaz");
        EXPECT_EQ(ReadBytes("c.txt"), "barbaz");
        struct stat info;
        ASSERT_EQ(stat("b.txt", &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(rmdir("b.txt"), 0) << "the directory is no longer empty";
    }
}

}  // namespace
