// File lists, end to end: --files-from and --files0-from name the files to
// handle in place of a mask, from a file or from standard input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/e2e_fixture.h"

namespace {

const std::string B = Banner;

class FileLists : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        Mkdir("sub");
        Mkdir("my dir");
        for (const char* name : Names) Write(name, "foo");
    }
    // The files' contents in a fixed order, for the table.
    std::string Contents() {
        std::string contents;
        for (const char* name : Names) contents += Read(name) + " ";
        return contents;
    }
    const char* const Names[4] = {"a.txt", "b.txt", "sub/c.txt", "my dir/d e.txt"};
};

std::string Native(std::string path) {
    if (UnderLauncher())
        for (char& c : path)
            if (c == '/') c = '\\';
    return path;
}

TEST_F(FileLists, EachListedNameIsHandledAsGiven) {
    const std::string Z(1, '\0');
    const struct {
        std::vector<std::string> Arguments;  // before the list's option
        bool Nul;
        std::string List;
        std::string Out;  // after the banner
        int Status;       // with --strict
        std::string Contents;
    } cases[] = {
        {{}, false, "a.txt\nsub/c.txt\n", "a.txt Processed\r\nc.txt Processed\r\n", 0, "bar foo bar foo "},
        {{}, false, "a.txt\r\n\r\nmy dir/d e.txt", "a.txt Processed\r\nd e.txt Processed\r\n", 0, "bar foo foo bar "},
        {{}, true, "b.txt" + Z + "my dir/d e.txt" + Z, "b.txt Processed\r\nd e.txt Processed\r\n", 0,
         "foo bar foo bar "},
        // A file named twice is rewritten once.
        {{}, false, "a.txt\n./a.txt\n", "a.txt Processed\r\na.txt Processed\r\n", 0, "bar foo foo foo "},
        // Missing files are failures; a directory is left alone by rule.
        {{}, false, "none.txt\nb.txt\n", "**Fatal** none.txt No such file\r\nb.txt Processed\r\n", 2,
         "foo bar foo foo "},
        {{}, false, "sub\n./\nb.txt\n",
         "**Fatal** sub Is a directory, not a file\r\n**Fatal** ./ Is a directory, not a file\r\nb.txt Processed\r\n", 0,
         "foo bar foo foo "},
        {{}, false, "nodir/x.txt\n", "**Fatal** ", 2, "foo foo foo foo "},
        // The own lines name a file by its path as given.
        {{"--dry-run"}, false, "./a.txt\nsub/c.txt\n",
         Native("./a.txt") + " Would change, occurrences: 1\r\n" + Native("sub/c.txt") + " Would change, occurrences: 1\r\n", 0,
         "foo foo foo foo "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.List);
        for (const char* name : Names) Write(name, "foo");
        Write("list", c.List);
        std::vector<std::string> arguments = c.Arguments;
        arguments.insert(arguments.end(),
                         {"--strict", c.Nul ? "--files0-from" : "--files-from", "list", "-src", "foo", "-dest", "bar"});
        RunResult result = Run(arguments);
        if (c.Out == "**Fatal** ")
            EXPECT_NE(result.Out.find(" Can't enter directory\r\n"), std::string::npos) << result.Out;
        else
            EXPECT_EQ(result.Out, B + c.Out);
        EXPECT_EQ(result.Err, "");
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(Contents(), c.Contents);
        EXPECT_EQ(Read("list"), c.List);
    }
}

// Each refusal ends the run before any file is touched.
TEST_F(FileLists, RefusedListsTouchNothing) {
    Write("list", "a.txt\n");
    const struct {
        std::vector<std::string> Arguments;
        std::string Out;
    } cases[] = {
        {{"--files-from", "none"}, "none Can't read file list\r\n"},
        {{"--files-from", "sub"}, "sub Can't read file list\r\n"},
        {{"--files-from", ""}, "--files-from File list name missing\r\n"},
        {{"-R", "--files-from", "list"}, "-R Invalid with a file list: the list names every file itself\r\n"},
        {{"--files-from", "list", "b.txt"}, "b.txt Invalid with a file list: give masks or a file list, not both\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Out);
        std::vector<std::string> arguments = {"-src", "foo", "-dest", "bar"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        RunResult result = Run(arguments);
        EXPECT_EQ(result.Out, B + c.Out);
        EXPECT_NE(result.Status, 0);
        EXPECT_EQ(Contents(), "foo foo foo foo ");
    }
}

// A link is never followed, a special file never read, and a name holding
// wildcards stands for itself alone; none of these is a failure.
TEST_F(FileLists, LinksSpecialFilesAndWildcardsAreTakenAsNamed) {
    if (UnderLauncher()) GTEST_SKIP() << "Windows names hold no wildcards, and Wine shows no FIFO";
    ASSERT_EQ(symlink("a.txt", Path("link.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    Write("*.txt", "foo");
    Write("list", "link.txt\nfifo\n*.txt\n");
    RunResult result = Run({"--strict", "--files-from", "list", "-src", "foo", "-dest", "bar"});
    EXPECT_EQ(result.Out, B + "**Fatal** link.txt Link not followed\r\n**Fatal** fifo Is no regular file, not read\r\n"
                              "*.txt Processed\r\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("*.txt"), "bar");
    EXPECT_EQ(Contents(), "foo foo foo foo ");
}

// As a user types it: a list on standard input, from find or git.
TEST_F(FileLists, ListOnStandardInputThroughAShell) {
    RunResult result =
        RunInShell("find . -name '*.txt' -print0 | brelvan --quiet --summary --files0-from - -src foo -dest bar", dir);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, "Summary: files read 4, rewritten 4, occurrences replaced 4, reports 0\r\n");
    EXPECT_EQ(Contents(), "bar bar bar bar ");
    result = RunInShell("printf 'b.txt\\r\\nmy dir/d e.txt\\r\\n' | brelvan --files-from - -src bar -dest baz", dir);
    EXPECT_EQ(result.Out, B + "b.txt Processed\r\nd e.txt Processed\r\n");
    EXPECT_EQ(Contents(), "bar baz bar baz ");
}

// The list file and the pairs file are the run's own: never rewritten,
// though a list may name them.
TEST_F(FileLists, TheRunsOwnFilesAreLeftAlone) {
    Write("pairs", "foo\tbar\n");
    Write("list", "a.txt\nlist\npairs\n");
    RunResult result = Run({"--strict", "--files-from", "list", "--pairs", "pairs"});
    EXPECT_EQ(result.Out, B + "a.txt Processed\r\n**Fatal** list Is this run's file list, not read\r\n"
                              "**Fatal** pairs Is this run's pairs file, not read\r\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("a.txt"), "bar");
    EXPECT_EQ(Read("pairs"), "foo\tbar\n");
    EXPECT_EQ(Read("list"), "a.txt\nlist\npairs\n");
}

}  // namespace
