// The long options, end to end, and the short switches' output that they
// must leave as it was.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tests/e2e/e2e_fixture.h"

namespace {

const std::string B = Banner;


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
    const std::string sub = UnderLauncher() ? "sub\\" : "sub/";  // named from the start directory
    EXPECT_EQ(result.Out, B + sub + "b.txt Would change, occurrences: 1\r\na.txt Would change, occurrences: 3\r\n");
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
    for (const char* option :
         {"--dry-run", "--diff", "--exclude", "--summary", "--quiet", "--strict", "--help", "--version"})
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

// A long option is read wherever it stands on the line: after the mask as
// before it.
TEST_F(Options, LongOptionsAfterTheMaskAreHonoured) {
    Mkdir(".git");
    Write(".git/HEAD", "foo\n");
    Write("a.txt", "foo\n");
    Age(".git/HEAD");
    Age("a.txt");
    Mark head = MarkOf(".git/HEAD"), a = MarkOf("a.txt");
    struct Case {
        std::vector<std::string> Arguments;
        std::string Out;
    } cases[] = {
        {{"-src", "foo", "-dest", "baz", "*.txt", "--dry-run"}, "a.txt Would change, occurrences: 1\r\n"},
        {{"-src", "foo", "-dest", "baz", "*.txt", "--diff", "--quiet"},
         "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-foo\n+baz\n"},
    };
    for (const Case& c : cases) {
        RunResult result = Run(c.Arguments);
        SCOPED_TRACE(c.Arguments[4]);
        bool quiet = c.Arguments.back() == "--quiet";
        EXPECT_EQ(result.Out, (quiet ? "" : B) + c.Out);
        EXPECT_EQ(result.Err, "");
        ExpectUnchanged(head, ".git/HEAD");
        ExpectUnchanged(a, "a.txt");
    }
    RunResult result = Run({"-R", "-src", "foo", "-dest", "baz", "*", "--exclude", ".git"});
    EXPECT_EQ(result.Out, B + "a.txt Processed\r\n");
    EXPECT_EQ(result.Err, "");
    ExpectUnchanged(head, ".git/HEAD");
    EXPECT_EQ(Read("a.txt"), "baz\n");
}

// A mask that matches no file says so on standard error, and names the way
// to the files in a directory; standard output and the status stay.
TEST_F(Options, MaskThatMatchesNoFileIsNoted) {
    Mkdir("sub");
    Write("sub/a.txt", "foo");
    const std::string Note = "brelvan: no file matches ";
    const std::string Hint = UnderLauncher() ? "write sub\\*.*\r\n" : "write 'sub/*'\r\n";
    struct Case {
        std::string Mask;
        std::string ErrStart;  // empty: nothing on standard error
        std::string ErrEnd;
    } cases[] = {
        {"*.c", Note + "*.c in ", "\r\n"},
        {"sub/*.c", Note + "*.c in ", "sub\r\n"},
        {"sub", Note + "sub in ", Hint},
        {"sub/*.txt", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mask);
        RunResult result = Run({"-src", "x", "-dest", "y", c.Mask});
        EXPECT_EQ(result.Out, B + (c.ErrStart.empty() ? "a.txt Processed\r\n" : ""));
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(result.Err.find(c.ErrStart), 0u) << result.Err;
        ASSERT_GE(result.Err.size(), c.ErrEnd.size());
        EXPECT_EQ(result.Err.substr(result.Err.size() - c.ErrEnd.size()), c.ErrEnd);
    }
    // A directory that cannot be entered is reported, and not noted again.
    RunResult result = Run({"-src", "x", "-dest", "y", "nodir/*.txt"});
    EXPECT_NE(result.Out.find(" Can't enter directory\r\n"), std::string::npos) << result.Out;
    EXPECT_EQ(result.Err, "");
}

// The dry run names a file by its path from the start directory, blanks and
// all; the " Processed" line keeps the bare name.
TEST_F(Options, OwnLinesNameFilesByTheirRelativePath) {
    Mkdir("my dir");
    Write("my dir/a b.txt", "foo");
    const std::string Separator = UnderLauncher() ? "\\" : "/";
    RunResult result = Run({"--dry-run", "-src", "foo", "-dest", "x", "my dir/*.txt"});
    EXPECT_EQ(result.Out, B + "my dir" + Separator + "a b.txt Would change, occurrences: 1\r\n");
    Mkdir("my dir/deep er");
    Write("my dir/deep er/c.txt", "foo");
    result = Run({"-R", "--dry-run", "-src", "foo", "-dest", "x", "my dir/*.txt"});
    EXPECT_EQ(result.Out, B + "my dir" + Separator + "deep er" + Separator + "c.txt Would change, occurrences: 1\r\n" +
                              "my dir" + Separator + "a b.txt Would change, occurrences: 1\r\n");
    result = Run({"-src", "foo", "-dest", "x", "my dir/*.txt"});
    EXPECT_EQ(result.Out, B + "a b.txt Processed\r\n");
}

// --quiet leaves out the banner and the " Processed" lines, never a report.
TEST_F(Options, QuietKeepsOnlyReports) {
    Write("a.txt", "foo");
    struct Case {
        std::vector<std::string> Arguments;
        std::string Out;
    } cases[] = {
        {{"--quiet", "-src", "foo", "-dest", "bar", "a.txt"}, ""},
        {{"-src", "bar", "-dest", "baz", "a.txt", "--quiet", "--summary"},
         "Summary: files read 1, rewritten 1, occurrences replaced 1, reports 0\r\n"},
        {{"--quiet", "-src", "baz", "-dest", "x", "."}, "**Fatal** . Invalid file mask\r\n"},
        {{"--quiet", "-?"}, Usage},
        {{"-src", "baz", "-dest", "x", "--quiet", "-x"}, "-x Invalid switch\r\n"},
    };
    for (const Case& c : cases) {
        RunResult result = Run(c.Arguments);
        SCOPED_TRACE(c.Arguments.back());
        EXPECT_EQ(result.Out, c.Out);
        EXPECT_EQ(result.Status != 0, c.Arguments.back() == "-x");
    }
    EXPECT_EQ(Read("a.txt"), "baz");
}

// 0 when a file changed or would change, 1 when none did, 2 after any
// report; without --strict a report leaves the status 0.
TEST_F(Options, StrictStatusTellsWhatHappened) {
    struct Case {
        std::vector<std::string> Arguments;
        int Status;
    } cases[] = {
        {{"--strict", "-src", "foo", "-dest", "bar", "*.txt"}, 0},
        {{"--strict", "-src", "foo", "-dest", "bar", "*.txt"}, 1},  // no occurrence left
        {{"--strict", "-src", "bar", "-dest", "x", "*.c"}, 1},      // no file matched
        {{"--strict", "--dry-run", "-src", "bar", "-dest", "x", "*.txt"}, 0},
        {{"--strict", "--diff", "-src", "zzz", "-dest", "x", "*.txt"}, 1},
        {{"--strict", "-src", "bar", "-dest", "x", "."}, 2},
        {{"-src", "bar", "-dest", "x", "."}, 0},
    };
    Write("a.txt", "foo");
    for (const Case& c : cases) {
        RunResult result = Run(c.Arguments);
        SCOPED_TRACE(c.Arguments[c.Arguments.size() - 2]);
        EXPECT_EQ(result.Status, c.Status);
    }
    EXPECT_EQ(Read("a.txt"), "bar");
}

// patch applied to the diff gives every text file the bytes a real run
// gives it; a binary file gets one line, and neither run of --diff writes.
TEST_F(Options, DiffAppliedWithPatchEqualsTheRealRun) {
    if (std::system("patch --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no patch program on this system";
    const std::pair<std::string, std::string> Files[] = {
        {"sub/plain.txt", "one\ntwo foo\n3\n4\n5\n6\n7\n8\n9\n10\n11\nfoo end"},
        {"sub/crlf file.txt", "a\r\nfoo\r\nb\r\n\r\nfoo\r\n"},
        {"sub/lines.txt", "x\nfoo\ny\nfoo\n"},
        {"sub/none.txt", "nothing here\n"},
    };
    const std::string Binary = std::string("foo\0foo", 7);
    for (const char* tree : {"real", "patched"}) {
        Mkdir(tree);
        Mkdir(std::string(tree) + "/sub");
        for (const auto& file : Files) Write(std::string(tree) + "/" + file.first, file.second);
        Write(std::string(tree) + "/sub/bin.dat", Binary);
    }
    // "foo" becomes a line end of its own in lines.txt's way: lines are added.
    const std::vector<std::string> Rule = {"-e", "-src", "foo", "-dest", "b\\nr"};
    std::vector<std::string> arguments = Rule;
    arguments.push_back("sub/*");
    arguments.push_back("--quiet");
    RunResult real = RunBrelvan(arguments, Path("real"));
    EXPECT_EQ(real.Out, "");
    arguments.push_back("--diff");
    RunResult diff = RunBrelvan(arguments, Path("patched"));
    EXPECT_NE(diff.Out.find("--- a/sub/crlf file.txt\t\n+++ b/sub/crlf file.txt\t\n"), std::string::npos) << diff.Out;
    EXPECT_NE(diff.Out.find("Binary file sub/bin.dat would change, occurrences: 2\n"), std::string::npos);
    for (const auto& file : Files) EXPECT_EQ(Read("patched/" + file.first), file.second) << file.first;
    Write("diff", diff.Out);
    ASSERT_EQ(std::system(("cd '" + Path("patched") + "' && patch -p1 -s < ../diff").c_str()), 0) << diff.Out;
    for (const auto& file : Files) {
        EXPECT_EQ(Read("patched/" + file.first), Read("real/" + file.first)) << file.first;
        EXPECT_EQ(Read("real/" + file.first) != file.second, file.second.find("foo") != std::string::npos);
    }
    EXPECT_EQ(Read("patched/sub/bin.dat"), Binary);
}

// The names of a directory, in byte order.
std::vector<std::string> NamesIn(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    if (!listing) return names;
    while (struct dirent* entry = readdir(listing))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// A name in a diff's header cannot forge the diff: one holding a line end
// and a header of its own, or a tab before another file's name, is quoted as
// git quotes it. patch -p1 and git apply, each on a copy of the tree, read
// every name back whole: the copy ends with exactly the real run's bytes,
// and no other file is touched or made.
TEST_F(Options, DiffNamesReadBackAsTheSameFiles) {
    if (UnderLauncher()) GTEST_SKIP() << "Windows names cannot hold control bytes, quotes or backslashes";
    const std::string Names[] = {
        "l\nf.txt", "t\tab.txt", "c\rr.txt", "q\"uote.txt", "back\\slash.txt", "non\xFFutf8.txt",
        "\xC3\x89t\xC3\xA9.txt", "bl ank.txt", " lead.txt", "trail .txt", "-minus.txt", "esc\x1b]0;t\x07.txt",
        "x\n+++ victim.txt\n@@ -1 +1 @@\n-old\n+new\n.txt", "t\tvictim.txt",
    };
    const std::vector<std::string> Rule = {"--quiet", "-src", "foo", "-dest", "bar", "sub/*.txt"};
    for (const char* tree : {"real", "patch", "git"}) {
        Mkdir(tree);
        Mkdir(std::string(tree) + "/sub");
        for (const std::string& name : Names) Write(std::string(tree) + "/sub/" + name, "a\nfoo\nb\n");
        for (const char* victim : {"/victim.txt", "/sub/victim.txt", "/sub/t"})
            Write(tree + std::string(victim), "old\n");
    }
    EXPECT_EQ(RunBrelvan(Rule, Path("real")).Out, "");
    std::vector<std::string> arguments = Rule;
    arguments.push_back("--diff");
    RunResult diff = RunBrelvan(arguments, Path("patch"));
    const std::string Forged = "--- \"a/sub/x\\n+++ victim.txt\\n@@ -1 +1 @@\\n-old\\n+new\\n.txt\"\t\n";
    EXPECT_NE(diff.Out.find(Forged), std::string::npos) << diff.Out;
    Write("diff", diff.Out);
    const struct {
        const char* Tree;
        const char* Tool;
        const char* Apply;
    } tools[] = {{"patch", "patch --version", "patch -p1 -s"}, {"git", "git --version", "git apply"}};
    int applied = 0;
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.Tree);
        if (std::system((std::string(tool.Tool) + " > /dev/null 2>&1").c_str()) != 0) continue;
        ++applied;
        const std::string command = "cd '" + Path(tool.Tree) + "' && " + tool.Apply + " < ../diff";
        ASSERT_EQ(std::system(command.c_str()), 0) << diff.Out;
        for (const char* sub : {"", "/sub"}) {
            EXPECT_EQ(NamesIn(Path(tool.Tree) + sub), NamesIn(Path("real") + sub));
            for (const std::string& name : NamesIn(Path("real") + sub)) {
                if (name == "sub") continue;
                EXPECT_EQ(Read(tool.Tree + (sub + ("/" + name))), Read("real" + (sub + ("/" + name)))) << name;
            }
        }
    }
    EXPECT_EQ(Read("real/sub/victim.txt"), "old\n");
    if (applied == 0) GTEST_SKIP() << "neither patch nor git is installed";
}

}  // namespace

namespace {

// --adjacent tests the byte after each replacement, as the pairs do;
// without it a run says how many occurrences its rule passed over.
TEST_F(Options, AdjacentTestsTheByteAfterEachReplacement) {
    const std::string Note = " that stood right after a replaced one (the byte after a replacement is not tested); "
                             "--adjacent replaces them too\r\n";
    const struct {
        std::vector<std::string> Arguments;
        std::string Input, Output, Err;
        int Status;
    } cases[] = {
        {{"-e", "-src", "\\t", "-dest", "    "}, "\t\tx\t", "    \tx    ",
         "brelvan: passed over 2 occurrences in 2 files" + Note, 0},
        {{"--adjacent", "-e", "-src", "\\t", "-dest", "    "}, "\t\tx\t", "        x    ", "", 0},
        {{"-e", "-src", "\\r\\n", "-dest", "\\n"}, "a\r\n\r\n\r\nb", "a\n\r\n\nb",
         "brelvan: passed over 2 occurrences in 2 files" + Note, 0},
        {{"-e", "-src", "\\r\\n", "-dest", "\\n", "--adjacent"}, "a\r\n\r\n\r\nb", "a\n\n\nb", "", 0},
        {{"-src", "a", "-dest", "b"}, "aaaa", "baba", "brelvan: passed over 4 occurrences in 2 files" + Note, 0},
        {{"--adjacent", "-src", "a", "-dest", "b"}, "aaaa", "bbbb", "", 0},
        {{"--dry-run", "-src", "a", "-dest", "b"}, "aaaa", "aaaa", "brelvan: would pass over 4 occurrences in 2 files" + Note,
         0},
        {{"-src", "ab", "-dest", "X"}, "ab ab", "X X", "", 0},
        {{"--adjacent=yes", "-src", "a", "-dest", "b"}, "aaaa", "aaaa", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " " + c.Input);
        Write("a.txt", c.Input);
        Write("b.txt", c.Input);
        std::vector<std::string> arguments = c.Arguments;
        arguments.push_back("*.txt");
        RunResult result = Run(arguments);
        EXPECT_EQ(result.Err, c.Err);
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(Read("a.txt"), c.Output);
        EXPECT_EQ(Read("b.txt"), c.Output);
    }
    // One occurrence in one file reads as such.
    Write("a.txt", "ababx");
    Write("b.txt", "none");
    EXPECT_EQ(Run({"-src", "ab", "-dest", "X", "*.txt"}).Err, "brelvan: passed over 1 occurrence in 1 file" + Note);
    EXPECT_EQ(Read("a.txt"), "Xabx");
}

}  // namespace

namespace {

// --strict ends with 2 only after a report of a file the run meant to read
// or write and could not; a file left alone by rule (a link, the run's own
// output or inputs, a directory in a list) leaves 0 or 1.
TEST_F(Options, StrictCountsFailuresNotFilesLeftAloneByRule) {
    if (UnderLauncher()) GTEST_SKIP() << "the links are made on the POSIX side, where Wine shows them otherwise";
    Mkdir("sub");
    ASSERT_EQ(symlink("a.txt", Path("link.txt").c_str()), 0);
    Write("list", "sub\nlink.txt\na.txt\n");
    const struct {
        std::vector<std::string> Arguments;
        int Status;
    } cases[] = {
        {{"-src", "foo", "-dest", "bar", "*.txt"}, 0},  // a.txt changes; link.txt is reported
        {{"-src", "zzz", "-dest", "y", "link.txt"}, 1},
        {{"-src", "bar", "-dest", "baz", "--files-from", "list"}, 0},
        {{"-src", "baz", "-dest", "x", "nodir/*.txt", "a.txt"}, 2},
    };
    Write("a.txt", "foo");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.back());
        std::vector<std::string> arguments = {"--strict"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        RunResult result = Run(arguments);
        EXPECT_NE(result.Out.find("**Fatal** "), std::string::npos) << result.Out;
        EXPECT_EQ(result.Status, c.Status);
    }
    EXPECT_EQ(Read("a.txt"), "x");
}

}  // namespace

namespace {

// --list-changed names each file that changed, by its path, in place of the
// Processed lines and the banner; reports stay.
TEST_F(Options, ListChangedNamesTheChangedFiles) {
    Mkdir("sub");
    const std::string Sub = UnderLauncher() ? "sub\\" : "sub/";
    const std::string Z(1, '\0');
    const struct {
        std::vector<std::string> Arguments;
        std::string Out;  // in any order of its lines or names
        int Status;
        std::string Contents;
    } cases[] = {
        {{"--list-changed"}, "a.txt\n" + Sub + "b c.txt\n", 0, "bar bar x"},
        {{"--list-changed", "--null"}, "a.txt" + Z + Sub + "b c.txt" + Z, 0, "bar bar x"},
        {{"--list-changed", "--dry-run"}, "a.txt\n" + Sub + "b c.txt\n", 0, "foo foo x"},
        {{"--list-changed", "--summary"},
         "a.txt\n" + Sub + "b c.txt\nSummary: files read 3, rewritten 2, occurrences replaced 2, reports 0\r\n", 0,
         "bar bar x"},
        {{"--list-changed", "--diff"}, "--list-changed Invalid with --diff: both would write to standard output\r\n", 1,
         "foo foo x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.back());
        Write("a.txt", "foo");
        Write("sub/b c.txt", "foo");
        Write("none.txt", "x");
        std::vector<std::string> arguments = c.Arguments;
        arguments.insert(arguments.end(), {"-R", "-src", "foo", "-dest", "bar", "*.txt"});
        RunResult result = Run(arguments);
        std::string sortedOut = result.Out, sortedExpected = c.Out;
        std::sort(sortedOut.begin(), sortedOut.end());
        std::sort(sortedExpected.begin(), sortedExpected.end());
        EXPECT_EQ(sortedOut, sortedExpected) << result.Out;
        EXPECT_EQ(result.Out.find("Search/Replace"), std::string::npos);
        EXPECT_EQ(result.Status != 0, c.Status != 0);
        EXPECT_EQ(Read("a.txt") + " " + Read("sub/b c.txt") + " " + Read("none.txt"), c.Contents);
    }
}

// The paths go to a shell's word splitting, and to xargs -0 with --null.
TEST_F(Options, ListChangedFeedsTheShell) {
    Write("a.txt", "foo");
    Write("b.txt", "none");
    Write("c d.txt", "foo");
    RunResult result = RunInShell("for f in $(brelvan --list-changed -src foo -dest bar -- *.txt); do echo \"[$f]\"; done",
                                  dir);
    EXPECT_EQ(result.Out, "[a.txt]\n[c]\n[d.txt]\n");
    result = RunInShell("brelvan --list-changed --null -src bar -dest baz '*.txt' | xargs -0 cat", dir);
    EXPECT_EQ(result.Out, "bazbaz");
}

// --skip-binary leaves alone every file that holds a zero byte, counts it
// in the summary and notes it once on standard error.
TEST_F(Options, SkipBinaryLeavesFilesWithAZeroByteAlone) {
    const std::string Binary("foo\0", 4);
    const struct {
        std::vector<std::string> Arguments;
        std::string Out;  // in any order of its lines
        std::string Err;
        std::string Contents;
    } cases[] = {
        {{}, "a.txt Processed\r\nbin.dat Processed\r\n", "", "bar bar"},
        {{"--skip-binary"}, "a.txt Processed\r\n", "brelvan: left alone 1 file that holds a zero byte (--skip-binary)\r\n",
         "bar foo"},
        {{"--skip-binary", "--summary", "--quiet"},
         "Summary: files read 2, rewritten 1, occurrences replaced 1, reports 0, binary files skipped 1\r\n",
         "brelvan: left alone 1 file that holds a zero byte (--skip-binary)\r\n", "bar foo"},
        {{"--skip-binary", "--dry-run"}, "a.txt Would change, occurrences: 1\r\n",
         "brelvan: left alone 1 file that holds a zero byte (--skip-binary)\r\n", "foo foo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.empty() ? "(none)" : c.Arguments.back());
        Write("a.txt", "foo");
        Write("bin.dat", Binary);
        std::vector<std::string> arguments = c.Arguments;
        arguments.insert(arguments.end(), {"--strict", "-src", "foo", "-dest", "bar", "*"});
        RunResult result = Run(arguments);
        bool quiet = std::find(c.Arguments.begin(), c.Arguments.end(), "--quiet") != c.Arguments.end();
        EXPECT_EQ(SortedLines(result.Out), SortedLines((quiet ? "" : B) + c.Out));
        EXPECT_EQ(result.Err, c.Err);
        EXPECT_EQ(result.Status, 0);
        std::string binary = Read("bin.dat");
        EXPECT_EQ(Read("a.txt") + " " + binary.substr(0, 3), c.Contents);
    }
}

}  // namespace
