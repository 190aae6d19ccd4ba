#include "rewrite/files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "system/posix/os_calls.h"
#include "tests/support/fake_test.h"
#include "tests/support/pairs_replace.h"
#include "tests/support/replace_rule.h"

namespace {

// Whether the status an open reads names the file's mount (Linux 5.8 and
// later), which the read-only check of a mount needs.
bool StatusNamesTheMount(const char* name) {
    struct statx status;
    return statx(AT_FDCWD, name, 0, STATX_MNT_ID, &status) == 0 && (status.stx_mask & STATX_MNT_ID);
}

class Files : public FakeSystemTest {
protected:
    // One run: the table of rewritten files starts empty.
    void Process(std::string pattern = "*.txt") {
        ReleaseRewrittenFiles(&Rewritten);
        Pattern = pattern;
        int status = 0;
        ASSERT_FALSE(fake::RunUntilExit(ProcessPattern, &status));
    }
    // Runs ProcessFiles expecting the process to end; gives its status.
    int ProcessUntilExit() {
        Pattern = "*.txt";
        int status = 0;
        EXPECT_TRUE(RunUntilProcessEnd(ProcessPattern, &status));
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
    static void ProcessPattern() {
        ProcessFiles(Pattern.c_str(), sys::InvalidHandle, FakeSystemTest::RunContext());
    }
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

const std::string LongDirectory = std::string(3000, 'd') + "/" + std::string(3000, 'e');

// The dry run's and the diff's lines name a file by its path from the start
// directory; the " Processed" line keeps the bare name.
TEST_F(Files, OwnLinesNameTheFileByItsRelativePath) {
    SetTexts(search, replace);
    WriteBytes("my notes.txt", "foo\n");
    struct Case {
        const char* Directory;
        uint8_t DryRun, Diff;
        std::string Out;
    } cases[] = {
        {"", 1, 0, "my notes.txt Would change, occurrences: 1\r\n"},
        {"src/util", 1, 0, "src/util/my notes.txt Would change, occurrences: 1\r\n"},
        {"/", 1, 0, "/my notes.txt Would change, occurrences: 1\r\n"},
        {"src", 0, 1, "--- a/src/my notes.txt\t\n+++ b/src/my notes.txt\t\n@@ -1 +1 @@\n-foo\n+barbaz\n"},
        // A path past any buffer is printed whole.
        {LongDirectory.c_str(), 1, 0, LongDirectory + "/my notes.txt Would change, occurrences: 1\r\n"},
        {LongDirectory.c_str(), 0, 1,
         "--- a/" + LongDirectory + "/my notes.txt\t\n+++ b/" + LongDirectory +
             "/my notes.txt\t\n@@ -1 +1 @@\n-foo\n+barbaz\n"},
        {"src", 0, 0, "my notes.txt Processed\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Directory);
        fake::Reset();
        Context.RelativeDirectory = c.Directory;
        Options.DryRun = c.DryRun;
        Options.ShowDiff = c.Diff;
        Process();
        EXPECT_EQ(fake::ConsoleOutput(), c.Out);
    }
    Context.RelativeDirectory = "";
    EXPECT_EQ(ReadBytes("my notes.txt"), "barbaz\n");
}

// A diff names a file as git does (core.quotepath on, its default): a path
// holding a control byte, a double quote, a backslash or a byte from 0x80 on
// goes in double quotes, prefix and all, with C's escapes or three octal
// digits; a path with a blank gets a tab after it, quoted or not.
TEST_F(Files, DiffQuotesNamesAsGitDoes) {
    SetTexts(search, replace);
    Options.ShowDiff = 1;
    const struct {
        std::string Name;
        std::string Shown;
    } cases[] = {
        {"plain-name.txt", "a/plain-name.txt\n"},
        {"-lead.txt", "a/-lead.txt\n"},
        {"a b.txt", "a/a b.txt\t\n"},
        {"l\nf.txt", "\"a/l\\nf.txt\"\n"},
        {"t\tb.txt", "\"a/t\\tb.txt\"\n"},
        {"\a\b\v\f\r.txt", "\"a/\\a\\b\\v\\f\\r.txt\"\n"},
        {"q\"uote.txt", "\"a/q\\\"uote.txt\"\n"},
        {"back\\slash.txt", "\"a/back\\\\slash.txt\"\n"},
        {"\x01\x1b\x7f.txt", "\"a/\\001\\033\\177.txt\"\n"},
        {"\xC3\x89\xFF.txt", "\"a/\\303\\211\\377.txt\"\n"},
        {"a b\tc.txt", "\"a/a b\\tc.txt\"\t\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        fake::Reset();
        WriteBytes(c.Name, "foo\n");
        Process(c.Name);
        const std::string& out = fake::ConsoleOutput();
        EXPECT_EQ(out.substr(0, out.find("+++ ")), "--- " + c.Shown);
        std::string after = c.Shown;
        after[after[0] == '"' ? 1 : 0] = 'b';
        EXPECT_NE(out.find("\n+++ " + after + "@@ -1 +1 @@\n"), std::string::npos) << out;
        unlink(c.Name.c_str());
    }
    fake::Reset();
    WriteBytes("l\nf.txt", std::string("foo\0", 4));
    Process("l?f.txt");
    EXPECT_EQ(fake::ConsoleOutput(), "Binary file \"l\\nf.txt\" would change, occurrences: 1\n");
}

TEST_F(Files, DiffShowsABinaryFileAsOneLineAndWritesNothing) {
    SetTexts(search, replace);
    WriteBytes("a.txt", std::string("foo\0foo", 7));
    Options.ShowDiff = 1;
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), "Binary file a.txt would change, occurrences: 2\n");
    EXPECT_EQ(ReadBytes("a.txt"), std::string("foo\0foo", 7));
    EXPECT_EQ(Totals.FilesRewritten, 1u);
}

TEST_F(Files, QuietLeavesOutProcessedLinesButNotReports) {
    SetTexts(search, replace);
    WriteBytes("a.txt", "foo");
    MakeDirectory("dir.txt");
    ASSERT_EQ(symlink("a.txt", "link.txt"), 0);
    Options.Quiet = 1;
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), std::string(ReportPrefix) + "link.txt" + MessageLinkNotFollowed);
    EXPECT_EQ(ReadBytes("a.txt"), "barbaz");
    EXPECT_EQ(Totals.FilesMatched, 2u);  // the directory is not counted
    EXPECT_EQ(Totals.FilesRewritten, 1u);
}

struct LoadFailure {
    fake::Call Call;
    int Nth;
    int Error;
    const char* Message;
};

// A lack of descriptors or of memory is named: the user can do something
// about either.
TEST_F(Files, LoadFailuresAreReportedAndLeaveTheFile) {
    const LoadFailure cases[] = {
        {fake::Call::Open, 1, EIO, " Can't open file\r\n"},
        {fake::Call::Open, 1, EMFILE, " Can't open file: too many open files\r\n"},
        {fake::Call::Open, 1, ENOMEM, " Can't open file: out of memory\r\n"},
        {fake::Call::Read, 1, EIO, " Disk reading error\r\n"},
    };
    WriteBytes("my notes.txt", "foo");
    for (const LoadFailure& c : cases) {
        fake::Reset();
        SetTexts(search, replace);
        fake::FailCall(c.Call, c.Nth, c.Error);
        Process();
        EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** my") + c.Message);
        EXPECT_EQ(ReadBytes("my notes.txt"), "foo");
    }
}

// Failures after the new content is made and before the first byte is
// written: the file is left as it was, and reported, with no Processed line.
TEST_F(Files, FailureToPrepareTheWriteIsReportedAlone) {
    const struct {
        fake::Call Call;
        int Nth;
        int Error;
        const char* Message;
    } cases[] = {
        {fake::Call::Open, 2, EINVAL, MessageCantOpenForWriting},  // the second open, for writing
        {fake::Call::Open, 2, EMFILE, MessageCantOpenForWritingTooManyFiles},
        {fake::Call::Lock, 1, EAGAIN, MessageCantLockFile},
        {fake::Call::Sigaction, 1, EINVAL, MessageCantHoldInterruptions},  // holding interruptions
    };
    for (const auto& c : cases) {
        fake::Reset();
        SetTexts(search, replace);
        WriteBytes("a.txt", "foo");
        fake::FailCall(c.Call, c.Nth, c.Error);
        Process();
        EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** a.txt") + c.Message);
        EXPECT_EQ(ReadBytes("a.txt"), "foo");
        EXPECT_EQ(fake::CallCount(fake::Call::Write), 0);
    }
}

// Every call of the kinds a rewrite makes, failed in turn, from the first
// until the run makes fewer calls of that kind than the one chosen: the
// file ends with its old bytes and a report, or with its new bytes, or the
// run says that it could not put it back and fails. Writes move 64 bytes at
// a time, so that failures land inside the new content too.
TEST_F(Files, EveryFailingCallLeavesTheFileWholeOrSaysSo) {
    std::string original;
    for (int i = 0; i < 40; ++i) original += "foofoo.";
    const struct {
        const char* Search;
        const char* Replace;
    } shapes[] = {{"foo", "bar"}, {"foo", "barbaz"}, {"foofoo", "x"}};
    const fake::Call calls[] = {fake::Call::Open,    fake::Call::Write,     fake::Call::Ftruncate,
                                fake::Call::Close,   fake::Call::Fstat,     fake::Call::Statx,
                                fake::Call::Fstatfs, fake::Call::Faccessat, fake::Call::Sigaction};
    for (const auto& shape : shapes) {
        std::string from = shape.Search, to = shape.Replace;
        std::string rewritten = ReplaceByRule(original, from, to);
        for (fake::Call call : calls) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(testing::Message() << from << " -> " << to << ", call kind "
                                                << static_cast<int>(call) << " #" << nth);
                fake::Reset();
                Totals = {};
                SetTexts(from, to);
                WriteBytes("a.txt", original);
                fake::LimitTransfer(64);
                fake::FailCall(call, nth, EIO);
                Process();
                std::string now = ReadBytes("a.txt");
                bool damaged = fake::ConsoleOutput().find(MessageOriginalNotRestored) != std::string::npos;
                EXPECT_EQ(damaged, Totals.DamageStatus != 0);
                if (now == original) {
                    EXPECT_EQ(fake::ConsoleOutput().rfind("**Fatal** a.txt", 0), 0u);
                } else if (now != rewritten) {
                    EXPECT_TRUE(damaged);
                }
                if (fake::CallCount(call) < nth) break;
            }
        }
    }
}

void AppendALine() {
    int fd = open("a.txt", O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, "\nappended", 9), 9);
    close(fd);
}

// Another program's change, as it reaches a.txt, and as it changes the
// original's bytes: what the file must hold once the run has left it.
struct OtherWriter {
    const char* What;
    void (*Act)();
    std::string (*Expected)(const std::string& original);
};

// An edit of the same size at another moment: the stamps of the file tell
// it, whatever the clock's grain.
void EditInPlace() {
    int fd = open("a.txt", O_WRONLY);
    ASSERT_EQ(pwrite(fd, "####", 4, 100), 4);
    ASSERT_EQ(pwrite(fd, "####", 4, 4u << 20), 4);
    const struct timespec earlier[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(futimens(fd, earlier), 0);
    close(fd);
}

const OtherWriter OtherWriters[] = {
    {"truncated to 0", [] { ASSERT_EQ(truncate("a.txt", 0), 0); }, [](const std::string&) { return std::string(); }},
    {"truncated to the middle", [] { ASSERT_EQ(truncate("a.txt", 1u << 20), 0); },
     [](const std::string& original) { return original.substr(0, 1u << 20); }},
    {"edited, same size", EditInPlace,
     [](const std::string& original) {
         std::string edited = original;
         edited.replace(100, 4, "####");
         edited.replace(4u << 20, 4, "####");
         return edited;
     }},
    {"appended to", AppendALine, [](const std::string& original) { return original + "\nappended"; }},
};

const OtherWriter* Acting;
void ActNow() { Acting->Act(); }
// Acts just before the look that precedes the second window: the first
// look after the first write takes the stamps that write left, the next
// one is that look.
void ActAfterTheFirstWindow() { fake::ActAt(fake::Call::Fstat, 2, ActNow); }

// Another program changes the file after the read, before the first window
// or between two windows: its bytes are all there afterwards, the
// original's everywhere else, and the file is reported, never written past
// the size that program left.
TEST_F(Files, AnotherProgramsChangeDuringTheWriteIsKeptWhole) {
    std::string original;
    for (int i = 0; original.size() < (5u << 20); ++i) original += "line " + std::to_string(i) + " foo\n";
    std::string same = "bar", longer = "barbaz", shorter = "f";
    for (std::string* to : {&same, &longer, &shorter})
        for (const OtherWriter& other : OtherWriters)
            for (bool between : {false, true}) {
                SCOPED_TRACE(std::string(other.What) + ", foo -> " + *to + (between ? ", between windows" : ", first"));
                fake::Reset();
                SetTexts(search, *to);
                WriteBytes("a.txt", original);
                Acting = &other;
                if (between)
                    fake::ActAt(fake::Call::Write, 1, ActAfterTheFirstWindow);
                else
                    fake::ActAt(fake::Call::Lock, 1, ActNow);  // after the read, before the first look
                Process();
                EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** a.txt") + MessageFileChangedSinceRead);
                EXPECT_TRUE(ReadBytes("a.txt") == other.Expected(original));
            }
}

// A line appended as the new content's first bytes go out. A content of
// another length is put back once the size is seen changed, before any
// byte goes past the old end or the end is set; a content of the same
// length never sets the end, so the line stays behind the new bytes.
TEST_F(Files, LineAppendedDuringTheWriteIsKept) {
    const struct {
        const char* Search;
        const char* Replace;
        bool Written;
    } cases[] = {{"foo", "barbaz", false}, {"foofoo", "x", false}, {"foo", "bar", true}};
    const std::string original = "foofoo and foofoo";
    for (const auto& c : cases) {
        std::string from = c.Search, to = c.Replace;
        SCOPED_TRACE(from + " -> " + to);
        fake::Reset();
        SetTexts(from, to);
        WriteBytes("a.txt", original);
        fake::ActAt(fake::Call::Write, 1, AppendALine);
        Process();
        std::string line = c.Written ? "a.txt Processed\r\n" : std::string("**Fatal** a.txt") + MessageFileChangedSinceRead;
        EXPECT_EQ(fake::ConsoleOutput(), line);
        EXPECT_EQ(ReadBytes("a.txt"), (c.Written ? ReplaceByRule(original, from, to) : original) + "\nappended");
        EXPECT_EQ(fake::CallCount(fake::Call::Ftruncate), 0);
    }
}

// Opening a file for writing tells file watchers that it was written, once
// it is closed: only a file that changes is opened so. Whether a file may
// be written is decided without such an open, and one that may not is
// refused in every mode, the listing without -src included.
TEST_F(Files, OnlyFilesThatChangeAreOpenedForWriting) {
    WriteBytes("a.txt", "foo");
    WriteBytes("b.txt", "nothing to replace");
    SetTexts(search, replace);
    Process();
    EXPECT_EQ(ReadBytes("a.txt"), "barbaz");
    EXPECT_EQ(fake::WritableOpenCount(), 1);
    fake::Reset();
    Process();  // nothing changes any more
    EXPECT_EQ(fake::WritableOpenCount(), 0);

    // A file the user may not write by its mode is asked about, and the
    // kernel refuses it; a read-only mount refuses every file, told from
    // the file system's status.
    for (bool readOnlyMount : {false, true}) {
        if (readOnlyMount && !StatusNamesTheMount("b.txt")) GTEST_SKIP() << "the kernel names no file's mount";
        for (bool listing : {false, true}) {
            SCOPED_TRACE(testing::Message() << "read-only mount " << readOnlyMount << ", listing " << listing);
            fake::Reset();
            State.SearchText = {};
            if (!listing) SetTexts(search, replace);
            chmod("a.txt", 0644);
            WriteBytes("a.txt", "foo");
            if (readOnlyMount) {
                fake::MountReadOnly();
            } else {
                ASSERT_EQ(chmod("a.txt", 0444), 0);
                fake::FailCall(fake::Call::Faccessat, 1, EROFS);
            }
            Process();
            std::string b = readOnlyMount ? "**Fatal** b.txt Can't open file\r\n" : "b.txt Processed\r\n";
            EXPECT_EQ(fake::ConsoleOutput(), "**Fatal** a.txt Can't open file\r\n" + b);
            EXPECT_EQ(ReadBytes("a.txt"), "foo");
            EXPECT_EQ(fake::WritableOpenCount(), 0);
        }
    }
}

// Every file rewritten is remembered, also one of a single link, which a
// second mount of its folder could bring again; and only once its rewrite
// succeeded, so that another name of a file whose write failed tries again.
TEST_F(Files, EachFileIsRewrittenOnceAndOnlyARewriteThatSucceededCounts) {
    SetTexts(search, replace);
    WriteBytes("a.txt", "foo");
    Process();
    int writes = fake::CallCount(fake::Call::Write);
    ProcessFiles("*.txt", sys::InvalidHandle, FakeSystemTest::RunContext());  // the same run reaches the file again
    EXPECT_EQ(ReadBytes("a.txt"), "barbaz");
    EXPECT_EQ(fake::CallCount(fake::Call::Write), writes);

    unlink("a.txt");
    WriteBytes("b.txt", "foo");
    ASSERT_EQ(link("b.txt", "c.txt"), 0);
    fake::Reset();
    fake::FailCall(fake::Call::Write, 1, ENOSPC);
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** b.txt") + MessageDiskWritingError + "c.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("b.txt"), "barbaz");
}

// Another program changes the file's size between its read and its write:
// writing the new content would lose what it wrote, so nothing is written.
TEST_F(Files, FileWhoseSizeChangedSinceItWasReadIsNotWritten) {
    const struct {
        const char* What;
        void (*Change)();
        const char* Content;
    } cases[] = {
        {"a line appended",
         [] {
             int fd = open("a.txt", O_WRONLY | O_APPEND);
             ASSERT_EQ(write(fd, "\nappended", 9), 9);
             close(fd);
         },
         "foo\nappended"},
        {"cut short", [] { ASSERT_EQ(truncate("a.txt", 2), 0); }, "fo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fake::Reset();
        SetTexts(search, replace);
        WriteBytes("a.txt", "foo");
        fake::ActAt(fake::Call::Statx, 2, c.Change);  // after the read, before the second open
        Process();
        EXPECT_EQ(fake::ConsoleOutput(),
                  std::string("**Fatal** a.txt") + MessageFileChangedSinceRead);
        EXPECT_EQ(ReadBytes("a.txt"), c.Content);
        EXPECT_EQ(fake::CallCount(fake::Call::Write), 0);
    }
}

// A file whose new content equals the old is read but never written: not
// even its end is set, so bytes appended meanwhile stay.
TEST_F(Files, UnchangedFileIsNotWritten) {
    std::string same = "foo";
    const struct {
        std::string* Replacement;
        const char* Content;
    } cases[] = {{&replace, "no occurrence"}, {&same, "foo and foo"}};
    for (const auto& c : cases) {
        fake::Reset();
        SetTexts(search, *c.Replacement);
        WriteBytes("a.txt", c.Content);
        struct stat before;
        ASSERT_EQ(stat("a.txt", &before), 0);
        fake::ActAt(fake::Call::Close, 1, [] {  // after the read, before anything else
            int fd = open("a.txt", O_WRONLY | O_APPEND);
            ASSERT_EQ(write(fd, "\nappended", 9), 9);
            close(fd);
        });
        Process();
        EXPECT_EQ(fake::ConsoleOutput(), "a.txt Processed\r\n");
        EXPECT_EQ(ReadBytes("a.txt"), std::string(c.Content) + "\nappended");
        EXPECT_EQ(fake::CallCount(fake::Call::Write), 0);
        EXPECT_EQ(fake::CallCount(fake::Call::Ftruncate), 0);
    }
}

// Another process changes the first byte between the read and the write:
// the write starts at the first byte the rewrite changes, so that change
// stays.
TEST_F(Files, WritingStartsAtTheFirstChange) {
    SetTexts(search, replace);
    WriteBytes("a.txt", std::string(1000, '.') + "foo" + std::string(10, '-'));
    fake::ActAt(fake::Call::Write, 1, [] {
        int fd = open("a.txt", O_WRONLY);
        ASSERT_EQ(write(fd, "Z", 1), 1);
        close(fd);
    });
    Process();
    EXPECT_EQ(ReadBytes("a.txt"), "Z" + std::string(999, '.') + "barbaz" + std::string(10, '-'));
}

// Writes that fail, in a file whose change starts at byte 1000 and whose
// writes move 50 bytes at a time. Another process changes bytes 0 and 1399
// as the write fails: the original is put back only where the new bytes
// reached, so both changes stay.
struct WriteFailure {
    const char* What;
    int FailingWrite;  // counted from the file's first write
    int Times;
    bool Kept;
    uint32_t ExitCode;
};

std::string MidFileOriginal() {
    std::string original(1400, '.');
    for (int i = 1000; i < 1400; i += 4) original.replace(i, 3, "foo");
    return original;
}

TEST_F(Files, FailedWritePutsBackOnlyWhatItOverwrote) {
    const WriteFailure cases[] = {
        {"nothing reached the file", 1, 1, true, 0},
        {"after 100 bytes", 3, 1, true, 0},
        {"the put-back fails too", 3, 2, false, sys::ErrorDiskFull},
    };
    for (const WriteFailure& c : cases) {
        SCOPED_TRACE(c.What);
        fake::Reset();
        Totals.DamageStatus = 0;
        SetTexts(search, replace);
        std::string original = MidFileOriginal();
        WriteBytes("a.txt", original);
        WriteBytes("b.txt", "foo");
        fake::LimitTransfer(50);
        fake::ActAt(fake::Call::Write, c.FailingWrite, [] {
            int fd = open("a.txt", O_WRONLY);
            ASSERT_EQ(pwrite(fd, "Z", 1, 0), 1);
            ASSERT_EQ(pwrite(fd, "Z", 1, 1399), 1);
            close(fd);
        });
        fake::FailCall(fake::Call::Write, c.FailingWrite, ENOSPC, c.Times);
        Process();
        std::string report = c.Kept ? MessageDiskWritingError : MessageOriginalNotRestored;
        EXPECT_EQ(fake::ConsoleOutput(), "**Fatal** a.txt" + report + "b.txt Processed\r\n");
        std::string expected = original;
        expected[0] = expected[1399] = 'Z';
        if (c.Kept) {
            EXPECT_EQ(ReadBytes("a.txt"), expected);
        }
        EXPECT_EQ(ReadBytes("b.txt"), "barbaz");  // the run goes on
        EXPECT_EQ(Totals.DamageStatus, c.ExitCode);
    }
}

TEST_F(Files, FailedWritePutsTheOriginalBack) {
    SetTexts(search, replace);
    std::string original;
    for (int i = 0; i < 100; ++i) original += "foo-";
    WriteBytes("a.txt", original);
    fake::LimitTransfer(50);  // the first part of the new content reaches the file
    fake::FailCall(fake::Call::Write, 3, ENOSPC);
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** a.txt") + MessageDiskWritingError);
    EXPECT_EQ(ReadBytes("a.txt"), original);
}

TEST_F(Files, FailedEndOfFileAlsoPutsTheOriginalBack) {
    std::string longer = "foo-", shorter = "";
    SetTexts(longer, shorter);
    WriteBytes("a.txt", "foo-foo-x");
    fake::FailCall(fake::Call::Ftruncate, 1, EIO);
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** a.txt") + MessageDiskWritingError);
    EXPECT_EQ(ReadBytes("a.txt"), "foo-foo-x");
}

// The close of a written file can report that written bytes were lost, and
// the file cannot be put back through a closed handle: the run says so and
// fails. A file that was not written closes without a word.
TEST_F(Files, FailedCloseAfterWritingFailsTheRun) {
    SetTexts(search, replace);
    WriteBytes("a.txt", "foo");
    WriteBytes("b.txt", "bar");
    fake::FailCall(fake::Call::Close, 1, EIO, 2);
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** a.txt") + MessageOriginalNotRestored + "b.txt Processed\r\n");
    EXPECT_EQ(Totals.DamageStatus, sys::ErrorGenFailure);
}

TEST_F(Files, AllocationFailureEndsTheRunWithTheFileUntouched) {
    SetTexts(search, replace);
    WriteBytes("a.txt", "foo");
    for (int which = 1; which <= 2; ++which) {  // the input block, then the output block
        int listing = ListingAllocations();
        SetTexts(search, replace);
        const int openHandle = 1;  // the open file's handle is allocated first
        fake::FailCall(fake::Call::Malloc, listing + openHandle + which, ENOMEM);
        EXPECT_EQ(ProcessUntilExit(), 8);
        EXPECT_EQ(fake::ConsoleOutput(), " Memory allocation error\r\n");
        EXPECT_EQ(ReadBytes("a.txt"), "foo");
        fake::Reset();
    }
}

// A new content longer than the window goes out piece by piece: growing,
// past the old end once the size is seen unchanged; shrinking, then cut.
TEST_F(Files, NewContentLongerThanTheWindowIsWrittenWhole) {
    std::string original;
    for (int i = 0; original.size() < (9u << 20); ++i) original += "line " + std::to_string(i) + " foo\n";
    std::string longer = "foo, and more than foo", shorter = "";
    for (std::string* to : {&longer, &shorter}) {
        SCOPED_TRACE(to->size());
        fake::Reset();
        SetTexts(search, *to);
        WriteBytes("a.txt", original);
        Process();
        EXPECT_EQ(fake::ConsoleOutput(), "a.txt Processed\r\n");
        EXPECT_TRUE(ReadBytes("a.txt") == ReplaceByRule(original, search, *to));
        EXPECT_GT(fake::CallCount(fake::Call::Write), 1);  // more than one window
    }
}

// With pairs, --word or --ignore-case the matcher makes the new content,
// through the same window and write.
TEST_F(Files, PairsAreReplacedInOnePass) {
    const MatchRules Plain{0, 0}, Words{1, 0}, AnyCase{0, 1};
    const struct {
        const char* What;
        std::vector<TextPair> Pairs;
        MatchRules Rules;
        std::string Input, Output;
    } cases[] = {
        {"swap", {{"a", "b"}, {"b", "a"}}, Plain, "abba\nb", "baab\na"},
        {"leftmost, then longest", {{"bcd", "1"}, {"ab", "2"}, {"abc", "3"}}, Plain, "abcd bcd", "3d 1"},
        {"a run of one byte, each replaced", {{"a", "b"}}, Plain, "aaaa", "bbbb"},
        {"whole words at the file's edges", {{"cat", "dog"}}, Words, "cat cats cat", "dog cats dog"},
        {"UTF-8 letters are word bytes", {{"cat", "dog"}}, Words, "\xc3\xa9" "cat cat\xc3\xa9 (cat)",
         "\xc3\xa9" "cat cat\xc3\xa9 (dog)"},
        {"either case, replacement as given", {{"Foo", "bar"}}, AnyCase, "FOO foo fOo", "bar bar bar"},
        {"non-letters in either case stay apart", {{"[a@", "x"}}, AnyCase, "{A` [A@ {a@", "{A` x {a@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fake::Reset();
        BuiltPairs built(c.Pairs, c.Rules);
        Context.Replacing.Pairs = &built.Set;
        WriteBytes("a.txt", c.Input);
        WriteBytes("none.txt", "xyz");
        Process();
        EXPECT_EQ(ReadBytes("a.txt"), c.Output);
        EXPECT_EQ(fake::WritableOpenCount(), 1);  // none.txt is not opened for writing
    }
    Context.Replacing.Pairs = nullptr;
}

// A file whose occurrences all stand for their own replacement is not
// written; in a dry run it is not counted.
TEST_F(Files, PairsThatChangeNothingLeaveTheFileUnwritten) {
    BuiltPairs built({{"ab", "ab"}, {"Cd", "cd"}}, MatchRules{0, 1});
    Context.Replacing.Pairs = &built.Set;
    WriteBytes("a.txt", "ab cd");
    Process();
    EXPECT_EQ(fake::WritableOpenCount(), 0);
    Options.DryRun = 1;
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), "a.txt Processed\r\n");
    WriteBytes("b.txt", "ab CD");
    fake::Reset();
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), "b.txt Would change, occurrences: 2\r\n");
    Context.Replacing.Pairs = nullptr;
}

TEST_F(Files, PairsInADryRunAndADiff) {
    uint64_t fileCounts[2] = {}, runCounts[2] = {};
    BuiltPairs built({{"one", "1"}, {"two", "2"}}, MatchRules{1, 0});
    built.Set.FileCounts = fileCounts;
    built.Set.RunCounts = runCounts;
    Context.Replacing.Pairs = &built.Set;
    WriteBytes("a.txt", "one two\nthree\ntwo twos\n");
    WriteBytes("b.txt", "twone\n");
    Options.DryRun = 1;
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), "a.txt Would change, occurrences: 3\r\n");
    EXPECT_EQ(runCounts[0], 1u);
    EXPECT_EQ(runCounts[1], 2u);
    Options.DryRun = 0;
    Options.ShowDiff = 1;
    fake::Reset();
    Process();
    EXPECT_EQ(fake::ConsoleOutput(),
              "--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n-one two\n+1 2\n three\n-two twos\n+2 twos\n");
    EXPECT_EQ(ReadBytes("a.txt"), "one two\nthree\ntwo twos\n");
    Context.Replacing.Pairs = nullptr;
}

TEST_F(Files, PairsLongerThanTheWindowAreWrittenWhole) {
    std::string original;
    for (int i = 0; original.size() < (9u << 20); ++i) original += "line " + std::to_string(i) + " foo bar\n";
    const std::vector<TextPair> growing{{"foo", "foo, and more than foo"}, {"bar", "b"}},
        shrinking{{"foo", ""}, {"bar", "b"}};
    for (const std::vector<TextPair>* pairs : {&growing, &shrinking}) {
        fake::Reset();
        BuiltPairs built(*pairs, MatchRules{0, 0});
        Context.Replacing.Pairs = &built.Set;
        WriteBytes("a.txt", original);
        Process();
        EXPECT_TRUE(ReadBytes("a.txt") == ReplacePairsByRule(original, *pairs, false, false));
        EXPECT_GT(fake::CallCount(fake::Call::Write), 1);  // more than one window
    }
    Context.Replacing.Pairs = nullptr;
}

void ReplaceBByADirectory() {
    unlink("b.txt");
    mkdir("b.txt", 0755);
}

TEST_F(Files, FileReplacedByADirectoryIsLeftAlone) {
    const struct {
        fake::Call Call;
        int Nth;
        std::string Out;
    } cases[] = {
        {fake::Call::Open, 2, "a.txt Processed\r\n**Fatal** b.txt Can't open file\r\nc.txt Processed\r\n"},
        // after b.txt was read, before its second open: that open reaches the file read, which is no
        // longer in the tree
        {fake::Call::Open, 4,
         "a.txt Processed\r\n**Fatal** b.txt File changed since it was read, not written\r\nc.txt Processed\r\n"},
    };
    for (const auto& c : cases) {
        rmdir("b.txt");
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteBytes(name, "foo");
        fake::Reset();
        SetTexts(search, replace);
        fake::ActAt(c.Call, c.Nth, ReplaceBByADirectory);
        Process();
        EXPECT_EQ(fake::ConsoleOutput(), c.Out);
        EXPECT_EQ(ReadBytes("a.txt"), "barbaz");
        EXPECT_EQ(ReadBytes("c.txt"), "barbaz");
        struct stat info;
        ASSERT_EQ(stat("b.txt", &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(rmdir("b.txt"), 0) << "the directory is no longer empty";
    }
}

// A symbolic link renamed over x.txt between its read and its write: the
// link's target, outside the tree, is neither written nor created.
std::string LinkTarget;

void RenameLinkOverX() {
    ASSERT_EQ(symlink(LinkTarget.c_str(), "x.link"), 0);
    ASSERT_EQ(rename("x.link", "x.txt"), 0);
}

TEST_F(Files, LinkRenamedOverTheFileLeavesItsTargetAlone) {
    std::string outside = MakeTempDir();
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "existing target" : "missing target");
        LinkTarget = outside + "/target.txt";
        unlink(LinkTarget.c_str());
        if (targetExists) WriteBytes(LinkTarget, "kept foo");
        unlink("x.txt");
        WriteBytes("x.txt", "foo");
        fake::Reset();
        SetTexts(search, replace);
        fake::ActAt(fake::Call::Write, 1, RenameLinkOverX);
        Process();
        EXPECT_EQ(fake::ConsoleOutput(), "x.txt Processed\r\n");
        struct stat info;
        if (targetExists) {
            EXPECT_EQ(ReadBytes(LinkTarget), "kept foo");
        } else {
            EXPECT_NE(stat(LinkTarget.c_str(), &info), 0) << "the link's target was created";
        }
        ASSERT_EQ(lstat("x.txt", &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
    RemoveTree(outside);
}

TEST_F(Files, FileOfSeveralLinksIsRewrittenOnce) {
    std::string x = "x", xy = "xy";
    SetTexts(x, xy);
    WriteBytes("a.txt", "x");
    ASSERT_EQ(link("a.txt", "b.txt"), 0);
    ASSERT_EQ(link("a.txt", "c.txt"), 0);
    WriteBytes("d.txt", "x");
    Process();
    EXPECT_EQ(fake::ConsoleOutput(), "a.txt Processed\r\nb.txt Processed\r\nc.txt Processed\r\nd.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("a.txt"), "xy");
    EXPECT_EQ(ReadBytes("d.txt"), "xy");
}

// The table of rewritten files grows past its first size and keeps every
// file it holds.
TEST_F(Files, ManyFilesOfSeveralLinksAreEachRewrittenOnce) {
    std::string x = "x", xy = "xy";
    SetTexts(x, xy);
    const int files = 300;
    char name[32];
    for (int i = 0; i < files; ++i) {
        snprintf(name, sizeof name, "f%03d.txt", i);
        WriteBytes(name, "x");
        snprintf(name + 4, sizeof name - 4, "-link.txt");
        ASSERT_EQ(link((std::string(name, 4) + ".txt").c_str(), name), 0);
    }
    Process();
    for (int i = 0; i < files; ++i) {
        snprintf(name, sizeof name, "f%03d.txt", i);
        EXPECT_EQ(ReadBytes(name), "xy") << name;
    }
}

// A signal that asks the process to end, raised at the chosen call while
// the file's writes move 50 bytes at a time. During the write and the
// put-back it waits until the file is whole, then ends the process; before
// the write it ends it at once. Each case runs in a child process.
struct SignalCase {
    const char* What;
    fake::Call Call;
    int Nth;
    bool FailWrite;
    bool Rewritten;
};

const SignalCase SignalCases[] = {
    {"before the write", fake::Call::Read, 1, false, false},
    {"during the write", fake::Call::Write, 2, false, true},
    {"during the put-back", fake::Call::Write, 4, true, false},
};

// Any signal that ends the process by default is held, not only those a
// terminal sends.
const int HeldSignals[] = {SIGTERM, SIGUSR1, SIGALRM, SIGPROF};
int RaisedSignal;
void RaiseSignal() { raise(RaisedSignal); }

TEST_F(Files, SignalWaitsUntilTheFileIsWhole) {
    SetTexts(search, replace);
    std::string original;
    for (int i = 0; i < 100; ++i) original += "foo-";
    for (int signal : HeldSignals) {
        for (const SignalCase& c : SignalCases) {
            SCOPED_TRACE(testing::Message() << c.What << ", signal " << signal);
            WriteBytes("a.txt", original);
            fake::Reset();
            fake::LimitTransfer(50);
            RaisedSignal = signal;
            fake::ActAt(c.Call, c.Nth, RaiseSignal);
            if (c.FailWrite) fake::FailCall(fake::Call::Write, 3, ENOSPC);
            EXPECT_EXIT(ProcessFiles("a.txt", sys::InvalidHandle, FakeSystemTest::RunContext()),
                        ::testing::KilledBySignal(signal), "");
            EXPECT_EQ(ReadBytes("a.txt"), c.Rewritten ? ReplaceByRule(original, search, replace) : original);
        }
    }
}

}  // namespace
