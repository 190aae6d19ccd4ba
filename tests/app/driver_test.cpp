#include "app/driver.h"

#include <errno.h>
#include <string.h>

#include "console/console.h"
#include "tests/support/program_run.h"

namespace {

using Driver = FakeSystemTest;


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

// One search text that holds 223 byte values, 1.2 million bytes long: its
// matcher would need about 1.1 GiB.
std::string PairTooLargeToMatch() {
    std::string text(1200000, ' ');
    for (size_t i = 0; i < text.size(); ++i) {
        char byte = static_cast<char>(0x20 + (i * 5) % 224);
        text[i] = byte == '\\' ? 'x' : byte;
    }
    return text + "\tx\n";
}

// A pairs file is read from the start directory before the walk; whatever
// it holds, a refused one leaves every file as it was.
TEST_F(Driver, RefusedPairsFileEndsTheRunUntouched) {
    const struct {
        std::vector<std::string> Arguments;
        std::string Pairs;
        std::string Out;
        int Status;
    } cases[] = {
        // The status is the system's error code, as Windows numbers it.
        {{"--pairs", "none.tsv"}, "", "none.tsv Can't read pairs file\r\n", 2},
        {{"--pairs", "dir"}, "", "dir Can't read pairs file\r\n", 5},
        {{"--pairs", "p.tsv"}, "a\tb\nxyz\n", "p.tsv line 2 Invalid pair: no tab after the search text\r\n", 1},
        {{"--pairs", "p.tsv"}, "a\tb\n\r\n\\\tx\n", "p.tsv line 3 Invalid pair: empty search text\r\n", 1},
        {{"--pairs", "p.tsv"}, "a\tb\n\nc\td\na\te\n",
         "p.tsv line 1 and line 4 Invalid pairs: the same search text twice\r\n", 1},
        // Compared after decoding.
        {{"--pairs", "p.tsv"}, "\\x\tb\nx\tc\n",
         "p.tsv line 1 and line 2 Invalid pairs: the same search text twice\r\n", 1},
        {{"--pairs", "p.tsv", "-src", "c", "-dest", "z"}, "a\tb\nc\td\n",
         "p.tsv line 2 and -src Invalid pairs: the same search text twice\r\n", 1},
        {{"--pairs", "p.tsv", "--ignore-case"}, "ab\t1\nAb\t2\n",
         "p.tsv line 1 and line 2 Invalid pairs: the same search text twice, in either case\r\n", 1},
        {{"--pairs", "p.tsv"}, "a\tb\rc\td\r", std::string("p.tsv") + MessagePairsLinesEndInCr, 1},
        // Refused as memory that cannot be had.
        {{"--pairs", "p.tsv"}, PairTooLargeToMatch(), std::string("p.tsv") + MessagePairsTooLargeToMatch, 8},
    };
    MakeDirectory("dir");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Out);
        fake::Reset();
        WriteBytes("a.txt", "a c ab");
        WriteBytes("p.tsv", c.Pairs);
        std::vector<std::string> arguments{"brelvan", "--quiet"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        arguments.push_back("*.txt");
        EXPECT_EQ(RunWith(arguments), c.Status);
        EXPECT_EQ(fake::ConsoleOutput(), c.Out);
        EXPECT_EQ(ReadBytes("a.txt"), "a c ab");
        EXPECT_EQ(fake::CallCount(fake::Call::Write), 0);
    }
}

TEST_F(Driver, PairsFileThatFailsToReadEndsTheRunUntouched) {
    WriteBytes("a.txt", "a");
    WriteBytes("p.tsv", "a\tb\n");
    fake::FailCall(fake::Call::Read, 1, EIO);
    EXPECT_NE(RunWith({"brelvan", "--quiet", "--pairs", "p.tsv", "*.txt"}), 0);
    EXPECT_EQ(fake::ConsoleOutput(), "p.tsv Can't read pairs file\r\n");
    EXPECT_EQ(ReadBytes("a.txt"), "a");
}

TEST_F(Driver, PairsFileComesFromTheStartDirectoryAndJoinsTheSearchText) {
    MakeDirectory("sub");
    WriteBytes("sub/a.txt", "one two three");
    WriteBytes("p.tsv", "one\t1\r\n\r\ntwo\t2\r\n");
    EXPECT_EQ(RunWith({"brelvan", "--quiet", "--summary", "--pairs", "p.tsv", "-src", "three", "-dest", "3", "-R",
                       "sub/*.txt"}),
              0);
    EXPECT_EQ(ReadBytes("sub/a.txt"), "1 2 3");
    EXPECT_EQ(fake::ConsoleOutput(),
              "Summary: files read 1, rewritten 1, occurrences replaced 3, reports 0\r\n"
              "  line 1: occurrences replaced 1\r\n  line 3: occurrences replaced 1\r\n"
              "  -src: occurrences replaced 1\r\n");
}

// A byte order mark that an editor put at the start is dropped, and
// standard error says so; the pairs file is never taken for one of the
// files to rewrite, which its own pairs would change (a swap, reversed).
TEST_F(Driver, PairsFileLosesItsByteOrderMarkAndIsNotRewritten) {
    WriteBytes("a.txt", "one two");
    WriteBytes("pairs.txt", "\xEF\xBB\xBFone\ttwo\ntwo\tone\n");
    // The pairs file is left alone by rule, which --strict does not count.
    EXPECT_EQ(RunWith({"brelvan", "--quiet", "--strict", "--pairs", "pairs.txt", "*.txt"}), 0);
    EXPECT_EQ(ReadBytes("a.txt"), "two one");
    EXPECT_EQ(ReadBytes("pairs.txt"), "\xEF\xBB\xBFone\ttwo\ntwo\tone\n");
    EXPECT_EQ(fake::ConsoleOutput(), std::string("**Fatal** pairs.txt") + MessageRunsOwnPairsFile);
    EXPECT_EQ(fake::ErrorOutput(), "brelvan: pairs.txt: the UTF-8 byte order mark at its start was dropped\r\n");
}

// A pairs file with no pair and no -src leaves nothing to search for: the
// files are only listed, as without -src.
TEST_F(Driver, EmptyPairsFileOnlyListsTheFiles) {
    WriteBytes("a.txt", "a");
    WriteBytes("p.tsv", "\n\r\n");
    EXPECT_EQ(RunWith({"brelvan", "--pairs", "p.tsv", "*.txt"}), 0);
    EXPECT_EQ(fake::ConsoleOutput(), std::string(BannerText) + "a.txt Processed\r\n");
}

}  // namespace
