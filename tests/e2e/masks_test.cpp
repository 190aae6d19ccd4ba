// Several masks, end to end: every word after the first mask is one more
// mask, as a POSIX shell leaves an unquoted *.txt; a switch after the mask
// ends the run before any file is touched.
#include <algorithm>

#include "tests/e2e/e2e_fixture.h"

namespace {

const std::string B = Banner;
const std::string After = " Invalid switch after the mask: put switches before the mask, and -- before a mask that "
                          "begins with a minus\r\n";

class Masks : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        Mkdir("sub");
        Write("a.txt", "foo");
        Write("b.txt", "foo");
        Write("c.h", "foo");
        Write("sub/d.txt", "foo");
        Write("-x.txt", "foo");
    }
    // The files' contents in a fixed order, for the table.
    std::string Contents() {
        std::string contents;
        for (const char* name : {"a.txt", "b.txt", "c.h", "sub/d.txt", "-x.txt"}) contents += Read(name) + " ";
        return contents;
    }
};


TEST_F(Masks, EachWordAfterTheMaskIsOneMoreMask) {
    const struct {
        std::vector<std::string> Arguments;
        std::string Out;  // after the banner, in the order of the masks
        std::string Err;  // the start of standard error, or "" for none
        int Status;
        std::string Contents;
    } cases[] = {
        {{"a.txt", "c.h"}, "a.txt Processed\r\nc.h Processed\r\n", "", 0, "bar! foo bar! foo foo "},
        // Handled in turn exactly as the first, with -R too.
        {{"-R", "c.h", "*.txt"},
         "c.h Processed\r\nd.txt Processed\r\n-x.txt Processed\r\na.txt Processed\r\nb.txt Processed\r\n", "", 0,
         "bar! bar! bar! bar! bar! "},
        // A file that two masks reach is rewritten once; the second gets its line.
        {{"*.txt", "a.txt"}, "-x.txt Processed\r\na.txt Processed\r\nb.txt Processed\r\na.txt Processed\r\n", "", 0,
         "bar! bar! foo foo bar! "},
        // A mask that matches nothing is noted, and the others go on.
        {{"none.c", "c.h"}, "c.h Processed\r\n", "brelvan: no file matches none.c in ", 0, "foo foo bar! foo foo "},
        // A mask that begins with a minus follows "--".
        {{"--", "-x.txt", "c.h"}, "-x.txt Processed\r\nc.h Processed\r\n", "", 0, "foo foo bar! foo bar! "},
        {{"c.h", "--", "-x.txt"}, "c.h Processed\r\n-x.txt Processed\r\n", "", 0, "foo foo bar! foo bar! "},
        // A switch after the mask ends the run before any file is touched.
        {{"a.txt", "-R"}, "-R" + After, "", 1, "foo foo foo foo foo "},
        {{"a.txt", "b.txt", "-x.txt"}, "-x.txt" + After, "", 1, "foo foo foo foo foo "},
        {{"a.txt", "--dry"}, "--dry Invalid switch\r\n", "", 1, "foo foo foo foo foo "},
        // Long options are read wherever they stand.
        {{"a.txt", "--dry-run", "c.h"}, "a.txt Would change, occurrences: 1\r\nc.h Would change, occurrences: 1\r\n",
         "", 0, "foo foo foo foo foo "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " " + c.Arguments[1]);
        for (const char* name : {"a.txt", "b.txt", "c.h", "sub/d.txt", "-x.txt"}) Write(name, "foo");
        std::vector<std::string> arguments = {"-src", "foo", "-dest", "bar!"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        RunResult result = Run(arguments);
        EXPECT_EQ(SortedLines(result.Out), SortedLines(B + c.Out));
        // The first mask's files come first.
        std::string first = c.Out.substr(0, c.Out.find("\r\n") + 2);
        EXPECT_EQ(result.Out.substr(0, B.size() + first.size()), B + first);
        EXPECT_EQ(c.Err.empty() ? result.Err : result.Err.substr(0, c.Err.size()), c.Err);
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(Contents(), c.Contents);
    }
}

// A mask whose directory cannot be entered is reported, and the masks
// after it are handled from the start directory all the same.
TEST_F(Masks, MaskWhoseDirectoryIsMissingIsReportedAndTheRunGoesOn) {
    RunResult result = Run({"-src", "foo", "-dest", "bar", "nodir/*.c", "sub/*.txt", "c.h"});
    EXPECT_EQ(result.Out.rfind(B + "**Fatal** ", 0), 0u) << result.Out;
    EXPECT_NE(result.Out.find(" Can't enter directory\r\nd.txt Processed\r\nc.h Processed\r\n"), std::string::npos)
        << result.Out;
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("sub/d.txt"), "bar");
    EXPECT_EQ(Read("c.h"), "bar");
}

// As a user types it in a POSIX shell: the unquoted mask reaches the
// program as the names the shell expanded, and every one is handled. A name
// that begins with a minus would be a switch, which "--" prevents.
TEST_F(Masks, UnquotedMaskExpandedByTheShellChangesEveryFile) {
    RunResult result = RunInShell("brelvan -src foo -dest bar *.txt", dir);
    EXPECT_EQ(result.Out, B + "-x.txt Invalid switch\r\n");
    EXPECT_NE(result.Status, 0);
    EXPECT_EQ(Contents(), "foo foo foo foo foo ");
    result = RunInShell("brelvan -src foo -dest bar -- *.txt", dir);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Out, B + "-x.txt Processed\r\na.txt Processed\r\nb.txt Processed\r\n");
    EXPECT_EQ(Contents(), "bar bar foo foo bar ");
    // Many names: the masks after the first do not count toward the 259 bytes.
    for (int i = 0; i < 100; ++i) Write("many_files_" + std::to_string(i) + ".txt", "foo");
    result = RunInShell("brelvan --quiet --summary -src foo -dest baz -- *.txt", dir);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Out, "Summary: files read 103, rewritten 100, occurrences replaced 100, reports 0\r\n");
    EXPECT_EQ(Read("many_files_99.txt"), "baz");
}

// The limit of 259 bytes holds for the specified part of the line alone:
// long options and their values, and the masks after the first, do not
// count; --quiet keeps the banner out when the line is too long.
TEST_F(Masks, LongOptionsDoNotCountTowardTheLimit) {
    std::vector<std::string> arguments;
    for (int i = 0; i < 8; ++i) arguments.push_back("--exclude=directory_name_" + std::to_string(i));
    arguments.insert(arguments.end(), {"-R", "-src", "foo", "-dest", "bar", dir + "/*.txt"});
    RunResult result = Run(arguments);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Out.rfind(B, 0), 0u);
    EXPECT_EQ(Read("sub/d.txt"), "bar");
    Write("a.txt", "foo");
    for (bool quiet : {false, true}) {
        std::vector<std::string> tooLong = {"-src", "foo", "-dest", std::string(260, 'x'), "a.txt"};
        if (quiet) tooLong.push_back("--quiet");
        result = Run(tooLong);
        EXPECT_EQ(result.Out, (quiet ? "" : B) + " Command line too long\r\n");
        EXPECT_NE(result.Status, 0);
        EXPECT_EQ(Read("a.txt"), "foo");
    }
}

}  // namespace
