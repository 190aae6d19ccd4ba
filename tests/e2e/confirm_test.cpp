// --confirm end to end, on a pseudo-terminal: a person's answers decide
// which files are written; and --color, on a terminal and into a pipe.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "tests/e2e/e2e_fixture.h"

namespace {

const char Choices[] = " [y]es [n]o [a]ll [q]uit (Enter: no) ";

// Wine's console, drawn on the pseudo-terminal, takes keys from it and
// shows what the program writes, but not in every way a terminal does.
#define SKIP_UNDER_WINE(why) \
    if (UnderLauncher()) GTEST_SKIP() << "under Wine, " why

class Confirm : public EndToEndWithJournal {
protected:
    void MakeTree() {
        Write("a.txt", "foo\n");
        Mkdir("sub");
        Write("sub/b.txt", "x\nfoo\n");
        Write("sub/c.txt", "foo foo\n");
    }
};

// Answers each question, in the order asked, with the next key; gives the
// paths asked about, in that order.
std::vector<std::string> Answer(TerminalRun* run, const std::string& keys) {
    std::vector<std::string> asked;
    size_t from = 0;
    while (ShowsOnTerminal(run, Choices, from)) {
        size_t end = run->Shown.find(Choices, from);
        size_t start = run->Shown.rfind("Write ", end) + 6;
        std::string path = run->Shown.substr(start, end - start - 1);  // without the '?'
        std::replace(path.begin(), path.end(), '\\', '/');            // as Windows names it
        asked.push_back(path);
        if (asked.size() <= keys.size()) TypeOnTerminal(*run, keys.substr(asked.size() - 1, 1));
        from = end + 1;
    }
    return asked;
}

// The terminal shows each LF as CR LF.
std::string OnTerminal(std::string text) {
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
    return text;
}

const std::vector<std::string> TreeFiles = {"a.txt", "sub/b.txt", "sub/c.txt"};

std::string Replaced(const std::string& before) {
    std::string after = before;
    for (size_t at; (at = after.find("foo")) != std::string::npos;) after.replace(at, 3, "bar");
    return after;
}

// The files come in the order the system lists them: each answer is
// checked on the file it was given for. After all, no more questions; after
// quit, no file more is read. --undo puts back what was written.
TEST_F(Confirm, EachAnswerDecidesItsFile) {
    struct Case {
        const char* Keys;
        const char* WrittenByOrder;  // of the files asked about, '1' where written
        int Written;
        int Read;
        int Declined;
    };
    const Case cases[] = {
        {"yny", "101", 2, 3, 1}, {"\r\r\r", "000", 0, 3, 3}, {"na", "01", 2, 3, 1},
        {"yq", "10", 1, 2, 1},   {"q", "0", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Keys);
        RemoveTree(dir);
        dir = MakeTempDir();
        MakeTree();
        std::map<std::string, std::string> before;
        for (const std::string& file : TreeFiles) before[file] = Read(file);
        TerminalRun run = StartOnTerminal({"-R", "--confirm", "--summary", "-src", "foo", "-dest", "bar", "*.txt"}, dir);
        std::vector<std::string> asked = Answer(&run, c.Keys);
        RunResult result = FinishOnTerminal(&run);
        EXPECT_EQ(result.Status, 0) << result.Out;
        ASSERT_EQ(asked.size(), strlen(c.WrittenByOrder)) << result.Out;
        int written = 0;
        for (const std::string& file : TreeFiles) {
            bool changed = Read(file) != before[file];
            written += changed;
            auto place = std::find(asked.begin(), asked.end(), file);
            if (place != asked.end()) {
                EXPECT_EQ(changed, c.WrittenByOrder[place - asked.begin()] == '1') << file;
            }
            if (changed) {
                EXPECT_EQ(Read(file), Replaced(before[file])) << file;
            }
        }
        EXPECT_EQ(written, c.Written);
        EXPECT_NE(result.Out.find("Summary: files read " + std::to_string(c.Read) + ", rewritten " +
                                  std::to_string(c.Written)),
                  std::string::npos)
            << result.Out;
        EXPECT_NE(result.Out.find(", declined " + std::to_string(c.Declined) + "\r\r\n"), std::string::npos);
        if (written == 0) continue;
        ASSERT_EQ(Run({"--undo"}).Status, 0);
        for (const std::string& file : TreeFiles) EXPECT_EQ(Read(file), before[file]) << file;
    }
}

// The question shows the diff as --diff does.
TEST_F(Confirm, TheQuestionShowsTheDiff) {
    SKIP_UNDER_WINE("the console echoes the first key typed");
    Write("a.txt", "foo\n");
    TerminalRun run = StartOnTerminal({"--confirm", "--color=never", "-src", "foo", "-dest", "bar", "a.txt"}, dir);
    ASSERT_TRUE(ShowsOnTerminal(&run, Choices));
    TypeOnTerminal(run, "y");
    RunResult result = FinishOnTerminal(&run);
    EXPECT_EQ(result.Out, OnTerminal(std::string(Banner) + "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-foo\n+bar\n" +
                                     "Write a.txt?" + Choices + "yes\r\na.txt Processed\r\n"));
}

// The question and the diff go to the terminal, standard output keeps its
// own lines; the keys come from the terminal while standard input carries
// the file list.
TEST_F(Confirm, OutputAndInputRedirectedLeaveTheQuestionOnTheTerminal) {
    SKIP_UNDER_WINE("the console takes no keys from the terminal while standard input is a pipe");
    MakeTree();
    TerminalStreams streams = {true, std::string("a.txt\0sub/b.txt\0", 16)};
    TerminalRun run = StartOnTerminal({"--confirm", "--quiet", "--list-changed", "--files0-from", "-", "-src", "foo",
                                       "-dest", "bar"},
                                      dir, streams);
    ASSERT_TRUE(ShowsOnTerminal(&run, "Write a.txt?" + std::string(Choices)));
    TypeOnTerminal(run, "n");
    ASSERT_TRUE(ShowsOnTerminal(&run, "Write sub/b.txt?" + std::string(Choices)));
    TypeOnTerminal(run, "y");
    RunResult result = FinishOnTerminal(&run);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Out, "sub/b.txt\n");
    EXPECT_NE(result.Err.find("--- a/sub/b.txt"), std::string::npos) << result.Err;
    EXPECT_EQ(Read("a.txt"), "foo\n");
    EXPECT_EQ(Read("sub/b.txt"), "x\nbar\n");
}

// A file another program writes while the question waits is never
// written from what was shown.
TEST_F(Confirm, FileChangedBeforeTheAnswerIsLeft) {
    Write("a.txt", "foo\n");
    TerminalRun run = StartOnTerminal({"--confirm", "-src", "foo", "-dest", "bar", "a.txt"}, dir);
    ASSERT_TRUE(ShowsOnTerminal(&run, Choices));
    Write("a.txt", "foo, then more\n");
    TypeOnTerminal(run, "y");
    RunResult result = FinishOnTerminal(&run);
    EXPECT_NE(result.Out.find("**Fatal** a.txt File changed since it was read, not written\r\r\n"), std::string::npos)
        << result.Out;
    EXPECT_EQ(Read("a.txt"), "foo, then more\n");
}

void LeaveTheTerminal() { setsid(); }

// A process without a terminal cannot be asked: nothing is touched.
TEST_F(Confirm, NoTerminalRefusesTheRun) {
    Write("a.txt", "foo\n");
    RunResult result = Run({"--confirm", "-src", "foo", "-dest", "bar", "a.txt"}, LeaveTheTerminal);
    EXPECT_NE(result.Status, 0);
    EXPECT_EQ(result.Out, std::string(Banner) + "--confirm Needs a terminal to ask on; no file was touched\r\n");
    EXPECT_EQ(Read("a.txt"), "foo\n");
}

// Without line input and echo while it asks, the terminal gets its mode
// back when Ctrl-C ends the run there, and the file stays as it was.
TEST_F(Confirm, CtrlCAtTheQuestionPutsTheTerminalBack) {
    SKIP_UNDER_WINE("the console keeps the terminal in a mode of its own, and the launcher ends with 0");
    Write("a.txt", "foo\n");
    TerminalRun run = StartOnTerminal({"--confirm", "-src", "foo", "-dest", "bar", "a.txt"}, dir);
    ASSERT_TRUE(ShowsOnTerminal(&run, Choices));
    struct termios asking = {};
    ASSERT_EQ(tcgetattr(run.Terminal, &asking), 0);
    EXPECT_EQ(asking.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(asking.c_lflag & ISIG, 0u);
    TypeOnTerminal(run, "\x03");
    RunResult result = FinishOnTerminal(&run);
    EXPECT_EQ(result.Status, 128 + SIGINT);
    EXPECT_EQ(run.ModeLeft & (ICANON | ECHO), static_cast<unsigned long>(ICANON | ECHO));
    EXPECT_EQ(Read("a.txt"), "foo\n");
}

// With pairs, whole words in either case, every byte tested and a
// directory excluded, only the files accepted are written, and the counts
// by pair are theirs.
TEST_F(Confirm, PairsAndWordsCountOnlyWhatWasWritten) {
    Write("pairs.tsv", "foo\tbar\n");
    Write("a.txt", "Foo foo food\n");
    Mkdir("sub");
    Write("sub/b.txt", "foo\n");
    Mkdir("skip");
    Write("skip/c.txt", "foo\n");
    TerminalRun run = StartOnTerminal({"-R", "--confirm", "--summary", "--pairs", "pairs.tsv", "--word",
                                       "--ignore-case", "--adjacent", "--exclude", "skip", "*.txt"},
                                      dir);
    ASSERT_TRUE(ShowsOnTerminal(&run, "b.txt?"));  // on Windows sub\b.txt
    TypeOnTerminal(run, "n");
    ASSERT_TRUE(ShowsOnTerminal(&run, "Write a.txt?"));
    TypeOnTerminal(run, "y");
    RunResult result = FinishOnTerminal(&run);
    EXPECT_EQ(Read("a.txt"), "bar bar food\n");
    EXPECT_EQ(Read("sub/b.txt"), "foo\n");
    EXPECT_EQ(Read("skip/c.txt"), "foo\n");
    EXPECT_NE(result.Out.find("rewritten 1, occurrences replaced 2, reports 0, declined 1\r\r\n"
                              "  line 1: occurrences replaced 2\r\r\n"),
              std::string::npos)
        << result.Out;
}

const char ColouredDiff[] =
    "\x1b[1m--- a/a.txt\x1b[m\n\x1b[1m+++ b/a.txt\x1b[m\n\x1b[36m@@ -1,2 +1,2 @@\x1b[m\n x\n"
    "\x1b[31m-foo\x1b[m\n\x1b[32m+bar\x1b[m\n";
const char PlainDiff[] = "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n x\n-foo\n+bar\n";

// Into a pipe, auto gives the diff of --color=never byte for byte.
TEST_F(Confirm, ColourIntoAPipeOnlyWhenAlways) {
    Write("a.txt", "x\nfoo\n");
    const std::vector<std::string> diff = {"--diff", "--quiet", "-src", "foo", "-dest", "bar", "a.txt"};
    struct Case {
        const char* Choice;
        const char* Out;
    };
    for (const Case& c : {Case{nullptr, PlainDiff}, Case{"--color=auto", PlainDiff},
                          Case{"--color=never", PlainDiff}, Case{"--color=always", ColouredDiff}}) {
        std::vector<std::string> arguments = diff;
        if (c.Choice) arguments.insert(arguments.begin(), c.Choice);
        SCOPED_TRACE(c.Choice ? c.Choice : "none");
        RunResult result = Run(arguments);
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(result.Out, c.Out);
    }
}

// Wine's console ends every line by CR LF itself, the terminal adds its
// own CR to that: the lines are compared as they look.
std::string OneCrALine(std::string text) {
    for (size_t at; (at = text.find("\r\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// On a terminal, --diff and the question are coloured where colour is
// asked for, but not where NO_COLOR is set to auto.
TEST_F(Confirm, ColourOnATerminalUnlessDeclined) {
    Write("a.txt", "x\nfoo\n");
    struct Case {
        std::vector<std::string> Arguments;
        std::vector<std::string> Environment;
        bool Coloured;
    };
    const Case cases[] = {
        {{"--diff"}, {}, false},
        {{"--diff", "--color=auto"}, {}, true},
        {{"--diff", "--color=auto"}, {"NO_COLOR=1"}, false},
        {{"--diff", "--color=auto"}, {"NO_COLOR="}, true},
        {{"--diff", "--color=never"}, {}, false},
        {{"--diff", "--color=always"}, {"NO_COLOR=1"}, true},
        {{"--confirm"}, {}, false},
        {{"--confirm", "--color=auto"}, {}, true},
        {{"--confirm", "--color=auto"}, {"NO_COLOR=1"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.Arguments;
        for (const char* word : {"--quiet", "-src", "foo", "-dest", "bar", "a.txt"}) arguments.push_back(word);
        SCOPED_TRACE(arguments[0] + (c.Environment.empty() ? "" : " " + c.Environment[0]));
        TerminalRun run = StartOnTerminal(arguments, dir, {}, c.Environment);
        if (c.Arguments[0] == "--confirm" && ShowsOnTerminal(&run, Choices)) TypeOnTerminal(run, "n");
        RunResult result = FinishOnTerminal(&run);
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(OneCrALine(result.Out.substr(0, result.Out.find("Write"))),
                  OneCrALine(OnTerminal(c.Coloured ? ColouredDiff : PlainDiff)));
    }
    EXPECT_EQ(Read("a.txt"), "x\nfoo\n");
}

// What cannot be asked, or asked for, ends the run before any file is
// touched.
TEST_F(Confirm, RefusedOptionsTouchNothing) {
    Write("a.txt", "foo\n");
    struct Case {
        std::vector<std::string> Options;
        const char* Line;
    };
    const char Writes[] =
        "--confirm Invalid with --dry-run, --diff, --undo or --recover: it asks before each file the run writes\r\n";
    const char Colour[] = " Invalid value: give auto, always or never\r\n";
    const Case cases[] = {
        {{"--confirm", "--dry-run"}, Writes},
        {{"--diff", "--confirm"}, Writes},
        {{"--color=blue"}, Colour},
        {{"--color", "sometimes"}, Colour},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.Options;
        for (const char* word : {"-src", "foo", "-dest", "bar", "a.txt"}) arguments.push_back(word);
        SCOPED_TRACE(c.Options[0]);
        RunResult result = Run(arguments);
        EXPECT_NE(result.Status, 0);
        EXPECT_NE(result.Out.find(c.Line), std::string::npos) << result.Out;
    }
    RunResult undo = Run({"--undo", "--confirm"});
    EXPECT_NE(undo.Status, 0);
    EXPECT_NE(undo.Out.find(Writes), std::string::npos) << undo.Out;
    EXPECT_EQ(Read("a.txt"), "foo\n");
}

}  // namespace
