// The command line, end to end: output bytes and exit status.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "tests/e2e/e2e_fixture.h"

namespace {

const std::string B = Banner;

// The status of a fatal end that no failed system call came before: the
// last error, and 1 in its place when there is none. The banner is held
// until the command line is read, so that on Windows its console write into
// the test's pipe, which fails, comes after the status is taken.
int StatusWithNoEarlierFailure() { return 1; }

struct LineCase {
    std::vector<std::string> Arguments;
    std::string Out;  // after the banner
    bool Fatal;       // ends with StatusWithNoEarlierFailure(), else 0
};

TEST_F(EndToEnd, CommandLinesGiveTheirOutputAndStatus) {
    const LineCase cases[] = {
        {{}, Usage, false},
        {{"-R"}, "", false},
        {{"-h"}, Usage, false},
        {{"-?", "none.txt"}, Usage, false},  // the usage screen, then the run goes on
        {{"-x"}, "-x Invalid switch\r\n", true},
        {{"-R", "-d", "x"}, "-d Invalid switch\r\n", true},
        {{"-src"}, "", false},
    };
    for (const LineCase& c : cases) {
        RunResult result = Run(c.Arguments);
        SCOPED_TRACE(c.Arguments.empty() ? "(none)" : c.Arguments[0]);
        EXPECT_EQ(result.Out, B + c.Out);
        EXPECT_EQ(result.Status, c.Fatal ? StatusWithNoEarlierFailure() : 0);
    }
}

// Windows users ask for help with /? as the first word: the usage screen,
// and nothing else runs.
TEST_F(EndToEnd, SlashQuestionFirstShowsTheUsageScreenOnWindows) {
    if (!UnderLauncher()) GTEST_SKIP() << "on POSIX /? is a mask (see the parser's tests)";
    Write("a.txt", "foo");
    const std::vector<std::string> lines[] = {{"/?"}, {"/?", "-src", "foo", "-dest", "bar", "a.txt"}};
    for (const std::vector<std::string>& arguments : lines) {
        RunResult result = Run(arguments);
        EXPECT_EQ(result.Out, B + Usage);
        EXPECT_EQ(result.Status, 0);
    }
    EXPECT_EQ(Read("a.txt"), "foo");
}

TEST_F(EndToEnd, ValueWithABlankReachesTheFile) {
    Write("a.txt", "Vasia Pupkin wrote to Vasia Pupkin");
    RunResult result = Run({"-src", "Vasia Pupkin", "-dest", "Old Nick", "a.txt"});
    EXPECT_EQ(result.Out, B + "a.txt Processed\r\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("a.txt"), "Old Nick wrote to Old Nick");
}

TEST_F(EndToEnd, EscapesWriteLineEndsQuotesAndZeroBytes) {
    Write("a.txt", "one\r\ntwo \"q\"\r\n");
    RunResult result = Run({"-e", "-src", "\\r\\n", "-dest", "\\0\\t", "a.txt"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("a.txt"), std::string("one\0\ttwo \"q\"\0\t", 14));
    Run({"-e", "-src", "\\q", "-dest", "'", "a.txt"});
    EXPECT_EQ(Read("a.txt"), std::string("one\0\ttwo 'q'\0\t", 14));
}

// -Recursive is -R followed by the mask "ecursive", after which -src cannot
// stand: the mistyped switch ends the run before any file is touched.
TEST_F(EndToEnd, AMistypedSwitchEndsTheRunUntouched) {
    Write("a.txt", "foo");
    RunResult result = Run({"-Recursive", "-src", "foo", "-dest", "bar", "a.txt"});
    EXPECT_EQ(result.Out, B + "-src Invalid switch after the mask: put switches before the mask, and -- before a "
                              "mask that begins with a minus\r\n");
    EXPECT_EQ(result.Status, StatusWithNoEarlierFailure());
    EXPECT_EQ(Read("a.txt"), "foo");
}

TEST_F(EndToEnd, ArgumentsTheLineCannotCarryAreRefusedBeforeTheBanner) {
    if (UnderLauncher()) GTEST_SKIP() << "Windows hands the program its command line as one text";
    Write("a.txt", "foo");
    RunResult result = Run({"-src", "foo", "-dest", "say \"hi\"", "a.txt"});
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find("\\q"), std::string::npos);
    EXPECT_EQ(Read("a.txt"), "foo");
}

TEST_F(EndToEnd, CommandLineTooLongTouchesNothing) {
    Write("a.txt", "foo");
    RunResult result = Run({"-src", "foo", "-dest", std::string(300, 'x'), "a.txt"});
    EXPECT_EQ(result.Out, B + " Command line too long\r\n");
    EXPECT_EQ(result.Status, StatusWithNoEarlierFailure());
    EXPECT_EQ(Read("a.txt"), "foo");
}

}  // namespace

namespace {

void OutputIntoOutLog() {
    int fd = open("out.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
}

// Standard output redirected into a file that the mask matches: rewritten,
// that file would take in the run's own lines as the run reads it.
TEST_F(EndToEnd, FileThatReceivesTheRunsOutputIsNeitherReadNorWritten) {
    if (UnderLauncher())
        GTEST_SKIP() << "Wine tells no identity of a standard handle that is a file (GetFileInformationByHandle "
                        "fails on it there), so the run cannot know its own output";
    Write("a.log", "Search here");
    RunResult result = Run({"-src", "Search", "-dest", "S", "*.log"}, OutputIntoOutLog);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("a.log"), "S here");
    std::string log = Read("out.log");
    EXPECT_NE(log.find("a.log Processed\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("**Fatal** out.log Receives this run's output, not read\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("out.log Processed"), std::string::npos) << log;
    EXPECT_EQ(log.find('\0'), std::string::npos);
}

// A file closed after it was opened for writing looks written to every file
// watcher: only the file that changes may raise that event.
TEST_F(EndToEnd, OnlyChangedFilesLookWrittenToFileWatchers) {
    if (UnderLauncher()) GTEST_SKIP() << "Windows opens every file for reading and writing; that raises no event";
    Write("a.txt", "foo");
    Write("b.txt", "nothing to replace");
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CLOSE_WRITE), 0);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-src", "foo", "-dest", "bar", "*.txt"},
          std::vector<std::string>{"--dry-run", "-src", "bar", "-dest", "baz", "*.txt"},
          std::vector<std::string>{"*.txt"}})
        EXPECT_EQ(Run(arguments).Status, 0);
    std::vector<std::string> written;
    alignas(struct inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + got;) {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(at);
            written.push_back(event->name);
            at += sizeof *event + event->len;
        }
    close(watch);
    EXPECT_EQ(written, std::vector<std::string>{"a.txt"});
}

}  // namespace
