// The long options, end to end, and the short switches' output that they
// must leave as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/e2e/e2e_fixture.h"

namespace {

const std::string B = Banner;

// The lines of a run's output in byte order: the files of one directory
// come in the order the system lists them, which differs between builds.
std::vector<std::string> SortedLines(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < out.size(); start = end + 2) {
        end = out.find("\r\n", start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct Mark {
    std::string Bytes;
    struct timespec Modified;
};

class Options : public EndToEnd {
protected:
    Mark MarkOf(const std::string& relative) {
        struct stat info;
        EXPECT_EQ(stat(Path(relative).c_str(), &info), 0);
        return Mark{Read(relative), info.st_mtim};
    }
    void ExpectUnchanged(const Mark& mark, const std::string& relative) {
        Mark now = MarkOf(relative);
        EXPECT_EQ(now.Bytes, mark.Bytes) << relative;
        EXPECT_EQ(now.Modified.tv_sec, mark.Modified.tv_sec) << relative;
        EXPECT_EQ(now.Modified.tv_nsec, mark.Modified.tv_nsec) << relative;
    }
    // Gives a file a modification time well in the past, so that a rewrite
    // could not keep it by chance.
    void Age(const std::string& relative) {
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Path(relative).c_str(), times, 0), 0);
    }
};

TEST_F(Options, DryRunWritesNothingAndCountsWhatWouldChange) {
    Mkdir("sub");
    Write("a.txt", "foo foo foo");
    Write("sub/b.txt", "foofoo");  // the second is not replaced: the byte after a replacement is not tested
    Write("none.txt", "bar");
    Write("same.txt", "xx");  // a replacement by the same text changes nothing
    std::vector<Mark> marks;
    for (const char* name : {"a.txt", "sub/b.txt", "none.txt", "same.txt"}) {
        Age(name);
        marks.push_back(MarkOf(name));
    }
    RunResult result = Run({"-R", "--dry-run", "-src", "foo", "-dest", "foo!", "*.txt"});
    EXPECT_EQ(result.Out, B + "b.txt Would change, occurrences: 1\r\na.txt Would change, occurrences: 3\r\n");
    EXPECT_EQ(result.Status, 0);
    int i = 0;
    for (const char* name : {"a.txt", "sub/b.txt", "none.txt", "same.txt"}) ExpectUnchanged(marks[i++], name);

    result = Run({"--dry-run", "-src", "x", "-dest", "x", "same.txt"});
    EXPECT_EQ(result.Out, B);
    ExpectUnchanged(marks[3], "same.txt");
}

TEST_F(Options, ExcludedDirectoriesAreNeitherEnteredNorRewritten) {
    Mkdir(".git");
    Mkdir(".git/refs");
    Mkdir("src");
    Mkdir("src/.git");
    Write(".git/HEAD", "ref: refs/heads/master\n");
    Write(".git/refs/master", "master\n");
    Write("src/.git/config", "master\n");
    Write("src/main.c", "master\n");
    Write("README", "master\n");
    RunResult result = Run({"-R", "--exclude", ".git", "-src", "master", "-dest", "trunk", "*"});
    EXPECT_EQ(result.Out, B + "main.c Processed\r\nREADME Processed\r\n");
    EXPECT_EQ(Read(".git/HEAD"), "ref: refs/heads/master\n");
    EXPECT_EQ(Read(".git/refs/master"), "master\n");
    EXPECT_EQ(Read("src/.git/config"), "master\n");
    EXPECT_EQ(Read("src/main.c"), "trunk\n");
    EXPECT_EQ(Read("README"), "trunk\n");

    // Wildcards as in masks; a file of an excluded name is still handled.
    Write("src/.gitignore", "trunk\n");
    result = Run({"-R", "--exclude=.g*", "--exclude", "nothing", "-src", "trunk", "-dest", "main", "*"});
    EXPECT_EQ(SortedLines(result.Out), SortedLines(B + ".gitignore Processed\r\nmain.c Processed\r\nREADME Processed\r\n"));
    EXPECT_EQ(Read("src/.gitignore"), "main\n");
    EXPECT_EQ(Read(".git/refs/master"), "master\n");
}

TEST_F(Options, SummaryCountsFilesRewritesOccurrencesAndReports) {
    Mkdir("sub");
    Write("a.txt", "foo foo");
    Write("sub/b.txt", "foo");
    Write("none.txt", "bar");
    // A report: on the 32-bit Windows build a file past 4 GiB, sparse so
    // that it takes no room; elsewhere, where such a file is changed like any
    // other, a link, which is never followed.
    std::string report = "**Fatal** big.txt File too large\r\n";
    if (UnderLauncher()) {
        int fd = open(Path("big.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, (1LL << 32) + 1), 0);
        close(fd);
    } else {
        ASSERT_EQ(symlink("none.txt", Path("big.txt").c_str()), 0);
        report = "**Fatal** big.txt Link not followed\r\n";
    }
    struct Case {
        std::vector<std::string> Arguments;
        std::string Lines;  // in any order
        std::string Summary;
    } cases[] = {
        {{"-R", "--summary", "-src", "foo", "-dest", "x", "*.txt"},
         "b.txt Processed\r\na.txt Processed\r\n" + report + "none.txt Processed\r\n",
         "Summary: files read 3, rewritten 2, occurrences replaced 3, reports 1\r\n"},
        {{"--summary", "--dry-run", "-src", "x", "-dest", "yy", "*.txt"},
         "a.txt Would change, occurrences: 2\r\n" + report,
         "Summary: files read 2, would change 1, occurrences to replace 2, reports 1\r\n"},
    };
    for (const Case& c : cases) {
        RunResult result = Run(c.Arguments);
        SCOPED_TRACE(c.Summary);
        EXPECT_EQ(SortedLines(result.Out), SortedLines(B + c.Lines + c.Summary));
        ASSERT_GE(result.Out.size(), c.Summary.size());
        EXPECT_EQ(result.Out.substr(result.Out.size() - c.Summary.size()), c.Summary);
        EXPECT_EQ(result.Status, 0);
    }
}

TEST_F(Options, HelpAndVersionEndTheRun) {
    Write("a.txt", "foo");
    RunResult help = Run({"--help", "-src", "foo", "-dest", "bar", "a.txt"});
    EXPECT_EQ(help.Out.substr(0, B.size() + std::string(Usage).size()), B + Usage);
    for (const char* option : {"--dry-run", "--exclude", "--summary", "--help", "--version"})
        EXPECT_NE(help.Out.find("\r\n  " + std::string(option) + " "), std::string::npos) << option;
    EXPECT_EQ(help.Status, 0);
    RunResult version = Run({"--version", "-src", "foo", "-dest", "bar", "a.txt"});
    EXPECT_EQ(version.Out.rfind("Search/Replace utility  Version 1.2\r\n", 0), 0u);
    EXPECT_EQ(version.Out, B);  // the banner alone
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(Read("a.txt"), "foo");
}

// One command line for each short switch: the long options change nothing
// of what these print or do.
TEST_F(Options, ShortSwitchesKeepTheirOutput) {
    struct Case {
        std::vector<std::string> Arguments;
        std::string Out;
        std::string Content;
        bool Fails;
    } cases[] = {
        {{"-R", "-src", "foo", "-dest", "bar", "*.txt"}, "a.txt Processed\r\n", "bar!", false},
        {{"-e", "-src", "!", "-dest", "\\q", "a.txt"}, "a.txt Processed\r\n", "bar\"", false},
        {{"-h", "-src", "r", "-dest", "", "a.txt"}, std::string(Usage) + "a.txt Processed\r\n", "ba\"", false},
        {{"-?"}, Usage, "ba\"", false},
        {{"-src"}, "", "ba\"", false},
        {{"-dest", "x", "-x"}, "-x Invalid switch\r\n", "ba\"", true},
        {{"-help"}, Usage, "ba\"", false},
    };
    Write("a.txt", "foo!");
    for (const Case& c : cases) {
        RunResult result = Run(c.Arguments);
        SCOPED_TRACE(c.Arguments[0]);
        EXPECT_EQ(result.Out, B + c.Out);
        EXPECT_EQ(result.Status != 0, c.Fails);
        EXPECT_EQ(Read("a.txt"), c.Content);
    }
}

}  // namespace
