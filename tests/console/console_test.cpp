#include <errno.h>

#include "console/console.h"
#include "tests/support/fake_test.h"

namespace {

using Console = FakeSystemTest;

const char* Subject;
const char* Message;
void CallFatalExit() { FatalExit(Subject, Message); }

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

TEST(Banner, IsTheVersionLineThenOneMoreLine) {
    const std::string banner = BannerText;
    const std::string first = "Search/Replace utility  Version 1.2\r\n";
    EXPECT_EQ(banner.rfind(first, 0), 0u);
    EXPECT_GT(banner.size(), first.size() + 2);
    EXPECT_EQ(banner.find("\r\n", first.size()), banner.size() - 2);
    EXPECT_EQ(banner.find('\n'), first.size() - 1);
}

}  // namespace
