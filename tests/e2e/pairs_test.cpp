// Several replacements in one pass (--pairs), whole words and either case,
// end to end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/e2e_fixture.h"

namespace {

// The banner that each run without --quiet prints first, so every expected output in this file
// starts with it.
const std::string B = Banner;

using Pairs = EndToEnd;

// A swap shows that one pass replaces each occurrence once. Applied one after the other, alpha to
// beta and then beta to alpha would leave only alpha. The pairs file's CR LF endings are not
// carried into the replacements, or the text would gain extra CR bytes.
TEST_F(Pairs, SwapInOnePass) {
    Write("a.txt", "alpha beta\r\nbeta alpha\r\n");
    Write("p.tsv", "alpha\tbeta\r\nbeta\talpha\r\n");
    RunResult result = Run({"--pairs", "p.tsv", "*.txt"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Out, B + "a.txt Processed\r\n");
    EXPECT_EQ(Read("a.txt"), "beta alpha\r\nalpha beta\r\n");
}

// A value read from the file is not bound by the command line's 259 bytes.
TEST_F(Pairs, LongValuesFromTheFile) {
    // The angle brackets show that the bytes on either side of the match are kept.
    const std::string search(400, 's'), replacement(600, 'r');
    Write("a.txt", "<" + search + ">");
    Write("p.tsv", search + "\t" + replacement);
    EXPECT_EQ(Run({"--quiet", "--pairs", "p.tsv", "*.txt"}).Status, 0);
    EXPECT_EQ(Read("a.txt"), "<" + replacement + ">");
}

TEST_F(Pairs, RefusedPairsFileWritesNothing) {
    Write("a.txt", "one two");
    Write("p.tsv", "one\t1\ntwo 2\n");
    RunResult result = Run({"--pairs", "p.tsv", "*.txt"});
    EXPECT_NE(result.Status, 0);
    EXPECT_EQ(result.Out, B + "p.tsv line 2 Invalid pair: no tab after the search text\r\n");
    EXPECT_EQ(Read("a.txt"), "one two");
    // A pairs file that cannot be read refuses the run even when -src is also given.
    result = Run({"--pairs", "missing.tsv", "-src", "one", "*.txt"});
    EXPECT_NE(result.Status, 0);
    EXPECT_EQ(result.Out, B + "missing.tsv Can't read pairs file\r\n");
    EXPECT_EQ(Read("a.txt"), "one two");
}

// The pairs file is only read: it is read wherever its name leads, through
// a link, or from a FIFO as a shell's <(...) gives it.
TEST_F(Pairs, PairsFileThroughALinkOrAPipe) {
    if (UnderLauncher()) GTEST_SKIP() << "links and FIFOs are made here by POSIX calls";
    Write("p.tsv", "one\t1\n");
    ASSERT_EQ(symlink("p.tsv", Path("link.tsv").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo.tsv").c_str(), 0644), 0);
    // The child's open of the FIFO for writing waits until some reader opens it. It exits 0 only
    // if all 6 bytes went through.
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(Path("fifo.tsv").c_str(), O_WRONLY);
        _exit(fd >= 0 && write(fd, "two\t2\n", 6) == 6 ? 0 : 1);
    }
    Write("a.txt", "one two");
    // link.tsv turns "one two" into "1 two", then fifo.tsv turns that into "1 2", which is the
    // text checked below.
    for (const char* pairs : {"link.tsv", "fifo.tsv"}) {
        RunResult result = Run({"--quiet", "--pairs", pairs, "*.txt"});
        EXPECT_EQ(result.Status, 0) << pairs;
        EXPECT_EQ(result.Out, "") << pairs;
    }
    int reader = open(Path("fifo.tsv").c_str(), O_RDONLY | O_NONBLOCK);  // frees a writer the run left waiting
    int status = -1;
    waitpid(writer, &status, 0);
    close(reader);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Read("a.txt"), "1 2");
    // Reading through the link left its target as it was.
    EXPECT_EQ(Read("p.tsv"), "one\t1\n");
}

// The input holds "id", "ids", "Id_", "(id)" and "ID". With --word, "ids" and "Id_" are not whole
// words, so the underscore counts as part of a word. With --ignore-case, every one is replaced,
// inside words too.
TEST_F(Pairs, WholeWordsAndEitherCase) {
    const struct {
        std::vector<std::string> Arguments;
        std::string Output;
    } cases[] = {
        {{"-src", "id", "-dest", "key", "--word"}, "key ids Id_ (key) ID"},
        {{"-src", "id", "-dest", "key", "--ignore-case"}, "key keys key_ (key) key"},
        {{"-src", "id", "-dest", "key", "--word", "--ignore-case"}, "key ids Id_ (key) key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Output);
        // Written again for each case, because the previous case rewrote it.
        Write("a.txt", "id ids Id_ (id) ID");
        std::vector<std::string> arguments = c.Arguments;
        arguments.push_back("a.txt");
        EXPECT_EQ(Run(arguments).Status, 0);
        EXPECT_EQ(Read("a.txt"), c.Output);
    }
}

TEST_F(Pairs, DryRunDiffAndSummary) {
    Write("a.txt", "one two\nthree\n");
    Write("b.txt", "none\n");
    Write("p.tsv", "one\t1\n\ntwo\t2\n");
    RunResult result = Run({"--dry-run", "--summary", "--quiet", "--pairs", "p.tsv", "--word", "*.txt"});
    EXPECT_EQ(result.Status, 0);
    // With --word, "none" holds no whole word "one", so only a.txt would change. Neither file is
    // written.
    EXPECT_EQ(result.Out,
              "a.txt Would change, occurrences: 2\r\n"
              "Summary: files read 2, would change 1, occurrences to replace 2, reports 0\r\n"
              "  line 1: occurrences to replace 1\r\n  line 3: occurrences to replace 1\r\n");
    // Without --word, "none" becomes "n1". --diff shows this but still writes nothing, as the
    // checks below confirm.
    result = Run({"--diff", "--quiet", "--pairs", "p.tsv", "*.txt"});
    EXPECT_EQ(result.Out, "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n-one two\n+1 2\n three\n"
                          "--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-none\n+n1\n");
    EXPECT_EQ(Read("a.txt"), "one two\nthree\n");
    EXPECT_EQ(Read("b.txt"), "none\n");
    result = Run({"--summary", "--quiet", "--pairs", "p.tsv", "a.txt"});
    EXPECT_EQ(result.Out,
              "Summary: files read 1, rewritten 1, occurrences replaced 2, reports 0\r\n"
              "  line 1: occurrences replaced 1\r\n  line 3: occurrences replaced 1\r\n");
    EXPECT_EQ(Read("a.txt"), "1 2\nthree\n");
}

}  // namespace
