// The command line, end to end: output bytes and exit status.
#include "tests/e2e/e2e_fixture.h"

namespace {

const std::string B = Banner;

// The status of a fatal end that no failed system call came before: the
// last error, and 1 in its place when there is none. On Windows the
// banner's console write into the test's pipe fails (ERROR_INVALID_HANDLE)
// before its bytes go through WriteFile, and that error is the last one; on
// POSIX standard output takes the write and nothing fails.
int StatusWithNoEarlierFailure() { return UnderLauncher() ? 6 : 1; }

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

TEST_F(EndToEnd, WordsAfterTheMaskAreIgnoredWithAWarning) {
    Write("a.txt", "foo");
    Write("b.txt", "foo");
    RunResult result = Run({"-src", "foo", "-dest", "bar", "a.txt", "b.txt"});  // as a shell expands *.txt
    EXPECT_EQ(result.Out, B + "a.txt Processed\r\n");
    EXPECT_NE(result.Err.find("the file mask is \"a.txt\""), std::string::npos);
    if (UnderLauncher())
        EXPECT_EQ(result.Err.find('\''), std::string::npos);  // no quote character to cmd.exe
    else
        EXPECT_NE(result.Err.find("'*.txt'"), std::string::npos);
    EXPECT_EQ(Read("b.txt"), "foo");
    EXPECT_EQ(Run({"-src", "foo", "-dest", "bar", "b.txt"}).Err, "");
}

TEST_F(EndToEnd, AMistypedSwitchIsShownAsTheMask) {
    Write("a.txt", "foo");
    RunResult result = Run({"-Recursive", "-src", "foo", "-dest", "bar", "a.txt"});
    EXPECT_EQ(result.Out, B);  // -R, then the mask "ecursive", which matches nothing
    EXPECT_NE(result.Err.find("the file mask is \"ecursive\""), std::string::npos);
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
