#include "app/driver.h"

#include <errno.h>
#include <string.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "console/console.h"
#include "tests/support/fake_test.h"

namespace {

struct BoundedCase {
    const char* Source;
    uint32_t Limit;
    uint32_t Copied;
    bool Terminated;
};

TEST(CopyBounded, CopiesUpToTheLimit) {
    const BoundedCase cases[] = {
        {"", 5, 1, true}, {"abc", 5, 4, true}, {"abcd", 5, 5, true}, {"abcde", 5, 5, false}, {"abcdefgh", 5, 5, false},
    };
    for (const BoundedCase& c : cases) {
        char destination[8];
        memset(destination, 'z', sizeof destination);
        EXPECT_EQ(CopyBounded(c.Source, destination, c.Limit), c.Copied) << c.Source;
        EXPECT_EQ(memchr(destination, '\0', c.Limit) != nullptr, c.Terminated) << c.Source;
        EXPECT_EQ(memcmp(destination, c.Source, c.Copied - (c.Terminated ? 1 : 0)), 0) << c.Source;
        EXPECT_EQ(destination[c.Limit], 'z') << c.Source;
    }
}

using Driver = FakeSystemTest;

std::vector<std::string> Arguments;

void ReceiveAndRun() {
    std::vector<char*> argv;
    for (std::string& word : Arguments) argv.push_back(word.data());
    sys::ReceiveArguments(static_cast<int>(argv.size()), argv.data());
    RunProgram();
}

// The program always ends the process, at times (a fatal end) while it
// holds handles and memory that a real exit gives back to the system; the
// leak checker is told to let those be.
int RunWith(std::vector<std::string> arguments) {
    Arguments = std::move(arguments);
    int status = -1;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    EXPECT_TRUE(fake::RunUntilExit(ReceiveAndRun, &status));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return status;
}

TEST_F(Driver, ShowsBannerThenUsageWithoutArguments) {
    EXPECT_EQ(RunWith({"brelvan"}), 0);
    EXPECT_EQ(fake::ConsoleOutput().rfind(BannerText, 0), 0u);
    EXPECT_NE(fake::ConsoleOutput().find("Usage:\r\n"), std::string::npos);
}

TEST_F(Driver, TooLongCommandLineEndsTheRunUntouched) {
    WriteBytes("a.txt", "foo");
    std::string value(300, 'x');
    EXPECT_EQ(RunWith({"brelvan", "-src", "foo", "-dest", value, "a.txt"}), 1);
    EXPECT_EQ(fake::ConsoleOutput(), std::string(BannerText) + MessageCommandLineTooLong);
    EXPECT_EQ(ReadBytes("a.txt"), "foo");
}

TEST_F(Driver, LongestCommandLineThatFitsIsRun) {
    // "brelvan -src foo -dest " is 23 bytes, " a.txt" 6: a value of 230 fills 259.
    WriteBytes("a.txt", "foo");
    std::string value(230, 'x');
    EXPECT_EQ(RunWith({"brelvan", "-src", "foo", "-dest", value, "a.txt"}), 0);
    EXPECT_EQ(ReadBytes("a.txt"), value);
}

TEST_F(Driver, ReturnsToTheStartDirectory) {
    MakeDirectory("sub");
    WriteBytes("sub/a.txt", "foo");
    EXPECT_EQ(RunWith({"brelvan", "-R", "-src", "foo", "-dest", "bar", "sub/*.txt"}), 0) << fake::ConsoleOutput();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), directory);
    EXPECT_EQ(ReadBytes("sub/a.txt"), "bar");
}

// The first getcwd is the driver's own, before the banner.
TEST_F(Driver, UnreadableStartPathLeavesNoErrorBehind) {
    fake::FailCall(fake::Call::Getcwd, 1, ENOENT);
    EXPECT_EQ(RunWith({"brelvan", "-x"}), 1);
}

TEST_F(Driver, UnreadableStartPathStillLeadsBack) {
    MakeDirectory("sub");
    WriteBytes("sub/a.txt", "foo");
    fake::FailCall(fake::Call::Getcwd, 1, ENAMETOOLONG);
    EXPECT_EQ(RunWith({"brelvan", "-R", "-src", "foo", "-dest", "bar", "sub/*.txt"}), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), directory);  // back by the start directory's handle
    EXPECT_EQ(ReadBytes("sub/a.txt"), "bar");
}

}  // namespace
