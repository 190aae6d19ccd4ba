#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "console/console.h"
#include "tests/support/fake_test.h"

namespace {

using Console = FakeSystemTest;

const char* Subject;
const char* Message;
void CallFatalExit() { FatalExit(Subject, Message); }

enum class Output { Terminal, Null, File };

// Has the console take standard output while it is a terminal, /dev/null or
// a regular file; what the program writes still goes to the fake's capture.
void TakeOutputAs(Output output) {
    int saved = dup(1);
    int master = -1, stand = -1;
    if (output == Output::Terminal) {
        if (openpty(&master, &stand, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    } else {
        stand = open(output == Output::Null ? "/dev/null" : "/proc/self/exe", O_RDONLY);
    }
    ASSERT_GE(saved, 0);
    ASSERT_GE(stand, 0);
    dup2(stand, 1);
    TakeStandardOutput();
    dup2(saved, 1);
    close(stand);
    close(saved);
    if (master >= 0) close(master);
}

TEST_F(Console, ReportShowsPrefixFirstWordAndMessage) {
    EXPECT_FALSE(ReportError("notes.txt", MessageCantOpenFile));
    EXPECT_FALSE(ReportError("my notes.txt", MessageDiskReadingError));
    EXPECT_FALSE(ReportError("tab\tname", MessageCantAccessFile));
    EXPECT_EQ(fake::ConsoleOutput(),
              "**Fatal** notes.txt Can't open file\r\n"
              "**Fatal** my Disk reading error\r\n"
              "**Fatal** tab Can't access file\r\n");
}

TEST_F(Console, FatalEndPrintsNoPrefixAndEndsWithTheLastError) {
    Subject = "-x and more";
    Message = MessageInvalidSwitch;
    int status = 0;
    ASSERT_TRUE(fake::RunUntilExit(CallFatalExit, &status));
    EXPECT_EQ(fake::ConsoleOutput(), "-x Invalid switch\r\n");
    EXPECT_EQ(status, 1);  // nothing failed before: still not success
    EXPECT_EQ(State.ExitCode, 1u);

    fake::Reset();
    fake::FailCall(fake::Call::Malloc, 1, ENOMEM);
    EXPECT_EQ(sys::GlobalAlloc(0, 10), nullptr);
    Subject = "";
    Message = MessageMemoryAllocationError;
    ASSERT_TRUE(fake::RunUntilExit(CallFatalExit, &status));
    EXPECT_EQ(fake::ConsoleOutput(), " Memory allocation error\r\n");
    EXPECT_EQ(status, 8);
}

// On Windows a console write to redirected output fails before the bytes go
// through WriteFile: the status must still be the allocation's error.
TEST_F(Console, FatalEndKeepsTheErrorFromBeforeItsFailedConsoleWrite) {
    fake::FailCall(fake::Call::Malloc, 1, ENOMEM);
    EXPECT_EQ(sys::GlobalAlloc(0, 10), nullptr);
    fake::FailCall(fake::Call::ConsoleWrite, 1, EBADF);
    Subject = "";
    Message = MessageMemoryAllocationError;
    int status = 0;
    ASSERT_TRUE(fake::RunUntilExit(CallFatalExit, &status));
    EXPECT_EQ(fake::CallCount(fake::Call::ConsoleWrite), 2);  // the failed write, then its fallback
    EXPECT_EQ(fake::ConsoleOutput(), " Memory allocation error\r\n");
    EXPECT_EQ(status, 8);
    EXPECT_EQ(State.ExitCode, 8u);
}

TEST_F(Console, FailedConsoleWriteFallsBackAndKeepsItsError) {
    fake::FailCall(fake::Call::ConsoleWrite, 1, EBADF);
    PrintText("line\r\n");
    EXPECT_EQ(fake::ConsoleOutput(), "line\r\n");
    EXPECT_EQ(sys::GetLastError(), sys::ErrorGenFailure);
}

// C0 and C1 controls alike, C1 in UTF-8 (C2 80 to C2 9F) or as a byte of
// 0x80 to 0x9F that begins no valid character; a valid character whose
// later bytes fall in that range stays (U+00C9, U+2019).
TEST_F(Console, ControlBytesOfNamesShowAsQuestionMarksOnATerminal) {
    const std::string name = "a\x1b[2J\x7f\x01\xC2\x9B\xC2\x80\x9B\x85\xE2\x80|\xC3\x89\xE2\x80\x99\xC2\xA0" "b.txt";
    struct Case {
        Output Kind;
        std::string Shown;
    } cases[] = {{Output::Terminal, "a?[2J??????\xE2?|\xC3\x89\xE2\x80\x99\xC2\xA0" "b.txt"},
                 {Output::File, name},
                 {Output::Null, name}};
    for (const Case& c : cases) {
        fake::Reset();
        TakeOutputAs(c.Kind);
        PrintNameLine(name.c_str(), ProcessedText);
        ReportError((name + " more").c_str(), MessageLinkNotFollowed);
        PrintText("\x1b");  // the program's own texts are not names
        EXPECT_EQ(fake::ConsoleOutput(),
                  c.Shown + " Processed\r\n**Fatal** " + c.Shown + " Link not followed\r\n\x1b");
    }
    fake::Reset();
    TakeOutputAs(Output::Terminal);
    const std::string longName(700, '\x1b');  // a directory's path may pass any buffer
    ReportError(longName.c_str(), MessageCantEnterDirectory);
    EXPECT_EQ(fake::ConsoleOutput().find('\x1b'), std::string::npos);
    EXPECT_NE(fake::ConsoleOutput().find(std::string(700, '?') + " Can't enter"), std::string::npos);
}

// Once a write to standard output fails, the rest is dropped, standard
// error says so once, and the status is the write's error.
TEST_F(Console, FailedWriteLosesTheRestOfTheOutputAndSaysSoOnce) {
    TakeOutputAs(Output::File);
    PrintText("first\r\n");
    fake::FailCall(fake::Call::ConsoleWrite, 1, ENOSPC, 2);  // the console write and its fallback
    FlushOutput();
    EXPECT_TRUE(OutputLost());
    EXPECT_EQ(LostOutputStatus(), sys::ErrorDiskFull);
    PrintText("second\r\n");
    ReportError("a.txt", MessageCantOpenFile);
    FlushOutput();
    EXPECT_EQ(fake::ConsoleOutput(), "");
    EXPECT_EQ(fake::ErrorOutput(), MessageOutputLost);
    TakeOutputAs(Output::File);  // a new run's output is whole again
    EXPECT_FALSE(OutputLost());
    EXPECT_EQ(LostOutputStatus(), 0u);
}

// A terminal gets each line at once; anything else, /dev/null included,
// gets the lines gathered, at the next flush.
TEST_F(Console, OnlyATerminalGetsEachLineAtOnce) {
    for (Output output : {Output::Terminal, Output::Null, Output::File}) {
        fake::Reset();
        TakeOutputAs(output);
        EXPECT_EQ(sys::GetLastError(), 0u);  // asking whether it is a terminal is no failure of the run
        PrintNameLine("a.txt", ProcessedText);
        PrintNameLine("b.txt", ProcessedText);
        int atOnce = fake::CallCount(fake::Call::ConsoleWrite);
        FlushOutput();
        EXPECT_EQ(atOnce, output == Output::Terminal ? 2 : 0) << static_cast<int>(output);
        EXPECT_EQ(fake::CallCount(fake::Call::ConsoleWrite), 2 - (output != Output::Terminal));
        EXPECT_EQ(fake::ConsoleOutput(), "a.txt Processed\r\nb.txt Processed\r\n");
    }
}

TEST(Banner, IsTheVersionLineThenOneMoreLine) {
    const std::string banner = BannerText;
    const std::string first = "Search/Replace utility  Version 1.2\r\n";
    EXPECT_EQ(banner.rfind(first, 0), 0u);
    EXPECT_GT(banner.size(), first.size() + 2);
    EXPECT_EQ(banner.find("\r\n", first.size()), banner.size() - 2);
    EXPECT_EQ(banner.find('\n'), first.size() - 1);
}

}  // namespace
