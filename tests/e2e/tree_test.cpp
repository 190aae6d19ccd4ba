// Masks and directory trees, end to end.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include "tests/e2e/e2e_fixture.h"

using namespace std::string_literals;

namespace {

const std::string B = Banner;

class Tree : public EndToEnd {
protected:
    // The order example: a.txt at the top, sub1 with b.txt and deep/c.txt,
    // sub2 with d.txt.
    void SetUp() override {
        EndToEnd::SetUp();
        Write("a.txt", "foo");
        Mkdir("sub1");
        Write("sub1/b.txt", "foo");
        Mkdir("sub1/deep");
        Write("sub1/deep/c.txt", "foo");
        Mkdir("sub2");
        Write("sub2/d.txt", "foo");
    }
    RunResult Replace(const std::string& mask, bool recursive) {
        std::vector<std::string> arguments = {"-src", "foo", "-dest", "bar", mask};
        if (recursive) arguments.insert(arguments.begin(), "-R");
        return Run(arguments);
    }
    std::string Lines(std::initializer_list<const char*> names) {
        std::string out = B;
        for (const char* name : names) out += std::string(name) + " Processed\r\n";
        return out;
    }
    // Replaces foo in the tree with sub1 in mode, as a process without the
    // permission override; false, and nothing run, when refused shows that
    // the mode refuses nothing here. sub1 gets its mode back either way.
    bool RunWithSub1InMode(mode_t mode, bool (*refused)(const std::string&), RunResult* result);
};

TEST_F(Tree, RecursiveWalkHandlesSubdirectoriesFirst) {
    RunResult result = Replace("*.txt", true);
    EXPECT_EQ(result.Out, Lines({"c.txt", "b.txt", "d.txt", "a.txt"}));
    EXPECT_EQ(result.Status, 0);
    for (const char* name : {"a.txt", "sub1/b.txt", "sub1/deep/c.txt", "sub2/d.txt"}) EXPECT_EQ(Read(name), "bar");
}

TEST_F(Tree, WithoutRecursionOnlyTheStartDirectory) {
    EXPECT_EQ(Replace("*.txt", false).Out, Lines({"a.txt"}));
    EXPECT_EQ(Read("sub1/b.txt"), "foo");
}

TEST_F(Tree, MasksNameTheStartDirectoryAndPattern) {
    Write("sub1/x.c", "foo");
    Write("sub1/deep/y.c", "foo");
    struct Case {
        std::string Mask;
        bool Recursive;
        std::string Out;
    } cases[] = {
        {"sub1/*.c", false, Lines({"x.c"})},
        {dir + "/sub1/*.c", true, Lines({"y.c", "x.c"})},
        {"b.txt", true, Lines({"b.txt"})},  // a plain name: every file of that name below
        {"deep", true, Lines({})},           // a directory's name: nothing is rewritten
        {"sub2/*.none", false, Lines({})},
    };
    for (const Case& c : cases) EXPECT_EQ(Replace(c.Mask, c.Recursive).Out, c.Out) << c.Mask;
    EXPECT_EQ(Read("sub1/x.c"), "bar");
    EXPECT_EQ(Read("sub1/deep/y.c"), "bar");
    EXPECT_EQ(Read("a.txt"), "foo");
}

TEST_F(Tree, DirectoryNamedLikeThePatternIsWalkedNotProcessed) {
    Mkdir("x.txt");
    Write("x.txt/inner.txt", "foo");
    EXPECT_EQ(Replace("*.txt", true).Out, Lines({"c.txt", "b.txt", "d.txt", "inner.txt", "a.txt"}));
}

TEST_F(Tree, TypicalRunRewritesEveryByteAsExpected) {
    Write("notes.txt", "foo\r\nfoofoo\r\nafoob\0foo"s);
    Write("keep.dat", "foo");
    RunResult result = Replace("*.txt", true);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("notes.txt"), "bar\r\nbarfoo\r\nabarb\0bar"s);
    EXPECT_EQ(Read("keep.dat"), "foo");
}

TEST_F(Tree, UnusableMasksAreReportedAndTouchNothing) {
    struct Case {
        std::string Mask;
        std::string Out;
    } cases[] = {
        {"", B + "**Fatal**  Invalid file mask\r\n"},
        {"sub1/", B + "**Fatal** sub1/ Invalid file mask\r\n"},
        {".", B + "**Fatal** . Invalid file mask\r\n"},
        {"..", B + "**Fatal** .. Invalid file mask\r\n"},
    };
    for (const Case& c : cases) {
        RunResult result = Replace(c.Mask, true);
        EXPECT_EQ(result.Out, c.Out) << c.Mask;
        EXPECT_EQ(result.Status, 0);
    }
    EXPECT_EQ(Read("a.txt"), "foo");
}

// "." in odd/x once stood for the pattern x in odd, and rewrote odd/other/x.
TEST_F(Tree, DotMasksNeverReachTheParent) {
    Mkdir("odd");
    Mkdir("odd/x");
    Mkdir("odd/other");
    Write("odd/other/x", "foo");
    Write("odd/x/x", "foo");
    for (const char* mask : {".", "..", "../x/."}) {
        RunResult result = RunBrelvan({"-R", "-src", "foo", "-dest", "bar", mask}, Path("odd/x"));
        EXPECT_EQ(result.Out, B + "**Fatal** " + mask + " Invalid file mask\r\n") << mask;
    }
    EXPECT_EQ(Read("odd/other/x"), "foo");
    EXPECT_EQ(Read("odd/x/x"), "foo");
}

TEST_F(Tree, MissingStartDirectoryTouchesNothing) {
    RunResult result = Replace("nowhere/*.txt", true);
    EXPECT_NE(result.Out.find(" Can't enter directory\r\n"), std::string::npos);
    EXPECT_EQ(result.Out.rfind("**Fatal** ", B.size()), B.size());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("a.txt"), "foo");
    EXPECT_EQ(Read("sub1/b.txt"), "foo");
}

// Root enters any directory whatever its mode; without the two capabilities
// that override file permissions it is refused like anybody else.
void GiveUpPermissionOverride() {
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

// Whether a process started as the program will be fails the shell
// command: the cases below prove nothing otherwise.
bool RefusedWithoutOverride(const std::string& command) {
    pid_t child = fork();
    if (child == 0) {
        GiveUpPermissionOverride();
        execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 127;
}

bool EntryIsRefused(const std::string& path) { return RefusedWithoutOverride("cd '" + path + "'"); }
bool ListingIsRefused(const std::string& path) { return RefusedWithoutOverride("ls '" + path + "'"); }

bool Tree::RunWithSub1InMode(mode_t mode, bool (*refused)(const std::string&), RunResult* result) {
    std::string sub1 = Path("sub1");
    if (chmod(sub1.c_str(), mode) != 0) return false;
    bool effective = refused(sub1);
    if (effective) *result = Run({"-R", "-src", "foo", "-dest", "bar", "*.txt"}, GiveUpPermissionOverride);
    chmod(sub1.c_str(), 0755);
    return effective;
}

TEST_F(Tree, UnenterableSubdirectoryIsReportedAndSkipped) {
    RunResult result{-1, "", ""};
    if (!RunWithSub1InMode(0, EntryIsRefused, &result))
        GTEST_SKIP() << "cannot make a directory unenterable here";
    EXPECT_EQ(result.Out, B + "**Fatal** sub1 Can't enter directory\r\n" + "d.txt Processed\r\na.txt Processed\r\n");
    EXPECT_EQ(Read("sub1/b.txt"), "foo");
    EXPECT_EQ(Read("sub2/d.txt"), "bar");
}

TEST_F(Tree, DirectoryThatCannotBeListedIsReported) {
    if (UnderLauncher())
        GTEST_SKIP() << "Wine opens a directory only when its Unix mode lets it be read: one that can be "
                        "searched but not read cannot even be entered there";
    RunResult result{-1, "", ""};
    if (!RunWithSub1InMode(0311, ListingIsRefused, &result))
        GTEST_SKIP() << "cannot make a directory unreadable here";
    EXPECT_EQ(result.Out, B + "**Fatal** sub1 Can't read directory\r\n" + "d.txt Processed\r\na.txt Processed\r\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read("sub1/b.txt"), "foo");
    EXPECT_EQ(Read("sub1/deep/c.txt"), "foo");
}

// A link is reported when it matches the mask and never written through;
// a link to a directory is not entered.
TEST_F(Tree, LinksLeadNowhereOutsideTheTree) {
    if (UnderLauncher())
        GTEST_SKIP() << "the test makes POSIX symbolic links, which Wine does not show as Windows links";
    std::string outside = MakeTempDir();
    WriteBytes(outside + "/secret.txt", "foo");
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), Path("link.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), Path("sub2/outside.txt").c_str()), 0);  // matches, gets no line
    ASSERT_EQ(symlink("nowhere", Path("sub1/dangling.txt").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", Path("twice.txt").c_str()), 0);
    RunResult result = Replace("*.txt", true);
    EXPECT_EQ(result.Out, B + "c.txt Processed\r\nb.txt Processed\r\n**Fatal** dangling.txt Link not followed\r\n" +
                              "d.txt Processed\r\na.txt Processed\r\n**Fatal** link.txt Link not followed\r\n" +
                              "**Fatal** twice.txt Link not followed\r\n");
    EXPECT_EQ(ReadBytes(outside + "/secret.txt"), "foo");
    EXPECT_EQ(Read("a.txt"), "bar");  // once, not through twice.txt again
    RemoveTree(outside);
}

// A Windows working directory holds at most 259 bytes; POSIX allows far
// more.
TEST_F(Tree, LongWorkingDirectoryWorks) {
    if (UnderLauncher()) GTEST_SKIP() << "a Windows working directory holds at most 259 bytes";
    std::string deep = dir;
    while (deep.size() < 300) {
        deep += "/" + std::string(50, 'd');
        MakeDirectory(deep);
    }
    WriteBytes(deep + "/e.txt", "foo");
    RunResult result = RunBrelvan({"-R", "-src", "foo", "-dest", "bar", "*.txt"}, deep);
    EXPECT_EQ(result.Out, Lines({"e.txt"}));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(ReadBytes(deep + "/e.txt"), "bar");
    EXPECT_EQ(RunBrelvan({"-x"}, deep).Status, 1);  // no error left behind by the long path
}

// As ls does: a terminal would take ESC, or a C1 control such as CSI (C2 9B
// in UTF-8, or 9B alone), as the start of a command; valid UTF-8 letters
// stay.
TEST_F(Tree, ControlCharactersInNamesReachOnlyPipes) {
    if (UnderLauncher()) GTEST_SKIP() << "Windows names cannot hold control bytes";
    const struct {
        std::string Name;
        std::string Shown;
    } cases[] = {
        {"a\x1b]0;owned\x07.txt", "a?]0;owned?.txt"},
        {"c1\xC2\x9B" "31m.txt", "c1?31m.txt"},
        {"raw\x9B" "31m.txt", "raw?31m.txt"},
        {"cut\xE2\x82.txt", "cut\xE2?.txt"},  // a lead byte shown, its lone continuation not
        {"\xC3\x89t\xC3\xA9.txt", "\xC3\x89t\xC3\xA9.txt"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        const std::string top = "case" + std::to_string(++number);
        Mkdir(top);
        Write(top + "/" + c.Name, "foo");
        const std::vector<std::string> arguments = {"-src", "foo", "-dest", "bar", top + "/*.txt"};
        EXPECT_EQ(RunBrelvanOnTerminal(arguments, dir).Out, B + c.Shown + " Processed\r\n");
        EXPECT_EQ(Run(arguments).Out, B + c.Name + " Processed\r\n");
        EXPECT_EQ(Read(top + "/" + c.Name), "bar");
    }
}

// Standard error shows names as standard output does: masked on a
// terminal, byte for byte into a pipe.
TEST_F(Tree, ControlCharactersInNamesOnStandardError) {
    if (UnderLauncher()) GTEST_SKIP() << "Windows names cannot hold control bytes";
    const std::string Csi = "\xC2\x9B";
    const struct {
        std::vector<std::string> Arguments;
        std::string Raw;
        std::string Shown;
    } cases[] = {
        {{"-src", "x", "none\x1b]0;t\x07" + Csi + "*.c"}, "no file matches none\x1b]0;t\x07" + Csi + "*.c in ",
         "no file matches none?]0;t??*.c in "},
        {{"-src", "x", "extra", "m\x1b[2J.c"}, "no file matches m\x1b[2J.c in ", "no file matches m?[2J.c in "},
        {{"-src", "\"\x1b]0;t\x07"}, "the argument '\"\x1b]0;t\x07' cannot", "the argument '\"?]0;t?' cannot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        RunResult onTerminal = RunBrelvanOnTerminal(c.Arguments, dir, true);
        EXPECT_NE(onTerminal.Err.find(c.Shown), std::string::npos) << onTerminal.Err;
        EXPECT_EQ(onTerminal.Err.find('\x1b'), std::string::npos);
        EXPECT_NE(Run(c.Arguments).Err.find(c.Raw), std::string::npos);
    }
}

TEST_F(Tree, LinkLoopEndsAndFifoDoesNotHang) {
    if (UnderLauncher()) GTEST_SKIP() << "links and FIFOs do not exist on Windows";
    ASSERT_EQ(symlink(".", Path("loop").c_str()), 0);
    ASSERT_EQ(symlink("..", Path("sub1/up").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("sub2/pipe.txt").c_str(), 0644), 0);
    RunResult result = Replace("*.txt", true);
    EXPECT_EQ(result.Out, Lines({"c.txt", "b.txt", "d.txt", "a.txt"}));
    EXPECT_EQ(Read("sub2/d.txt"), "bar");
}

// A chain of directories, each named d inside the one before, the top one
// included, each holding the file f<level>.txt with foo. It is built and
// read by descriptors, one level from the next: its deepest paths are longer
// than any path the system takes.
int OpenDirectoryAt(int at, const char* name) { return openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

std::string LevelFile(int level) { return "f" + std::to_string(level) + ".txt"; }

void WriteAtLevel(int at, int level) {
    int fd = openat(at, LevelFile(level).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "foo", 3), 3);
    close(fd);
}

std::string ReadAtLevel(int at, int level) {
    int fd = openat(at, LevelFile(level).c_str(), O_RDONLY | O_CLOEXEC);
    char bytes[16];
    ssize_t got = fd < 0 ? -1 : read(fd, bytes, sizeof bytes);
    if (fd >= 0) close(fd);
    return got < 0 ? "(unreadable)" : std::string(bytes, static_cast<size_t>(got));
}

void BuildChain(const std::string& top, int levels) {
    MakeDirectory(top);
    int at = OpenDirectoryAt(AT_FDCWD, top.c_str());
    ASSERT_GE(at, 0);
    for (int level = 0; level < levels; ++level) {
        WriteAtLevel(at, level);
        if (level + 1 == levels) break;
        ASSERT_EQ(mkdirat(at, "d", 0755), 0);
        int next = OpenDirectoryAt(at, "d");
        ASSERT_GE(next, 0);
        close(at);
        at = next;
    }
    close(at);
}

// The levels whose file does not hold bar.
int LevelsNotRewritten(const std::string& top, int levels) {
    int missed = 0;
    int at = OpenDirectoryAt(AT_FDCWD, top.c_str());
    for (int level = 0; level < levels && at >= 0; ++level) {
        if (ReadAtLevel(at, level) != "bar") ++missed;
        int next = level + 1 < levels ? OpenDirectoryAt(at, "d") : -1;
        close(at);
        at = next;
    }
    return missed;
}

// Removes the chain from the bottom up, which a removal by paths cannot.
void RemoveChain(const std::string& top, int levels) {
    int at = OpenDirectoryAt(AT_FDCWD, top.c_str());
    for (int level = 1; level < levels && at >= 0; ++level) {
        int next = OpenDirectoryAt(at, "d");
        close(at);
        at = next;
    }
    for (int level = levels - 1; level > 0 && at >= 0; --level) {
        unlinkat(at, LevelFile(level).c_str(), 0);
        int up = OpenDirectoryAt(at, "..");
        close(at);
        at = up;
        unlinkat(at, "d", AT_REMOVEDIR);
    }
    if (at >= 0) close(at);
    RemoveTree(top);
}

// The order of the walk: a directory's subdirectories before its own files,
// so the deepest file comes first.
std::string DeepestFirst(int levels) {
    std::string out = B;
    for (int level = levels - 1; level >= 0; --level) out += LevelFile(level) + " Processed\r\n";
    return out;
}

const rlim_t DescriptorLimit = 64;

void LimitDescriptors() { SetLimit(RLIMIT_NOFILE, DescriptorLimit); }

// The walk holds no descriptor for the levels above the one it is in, so
// a tree far deeper than the descriptors a process may hold is walked whole.
TEST_F(Tree, TreeDeeperThanTheDescriptorLimitIsWalkedWhole) {
    if (UnderLauncher()) GTEST_SKIP() << "a Windows working directory holds at most 259 bytes";
    const int levels = 300;
    std::string top = Path("chain");
    BuildChain(top, levels);
    RunResult result = RunBrelvan({"-R", "-src", "foo", "-dest", "bar", "*.txt"}, top, LimitDescriptors);
    ASSERT_NE(result.Status, LimitNotSet) << "cannot set a descriptor limit here";
    EXPECT_EQ(result.Out, DeepestFirst(levels));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(LevelsNotRewritten(top, levels), 0);
    RemoveChain(top, levels);
}

void LimitStack() { SetLimit(RLIMIT_STACK, 256 * 1024); }

// The levels live in memory of the walk's own, not on the program stack: a
// walk that recursed would need far more than 256 KiB of stack for 5,000
// levels.
TEST_F(Tree, DeepTreeIsWalkedInOrderOnASmallStack) {
    if (UnderLauncher()) GTEST_SKIP() << "a Windows working directory holds at most 259 bytes";
    const int levels = 5000;
    std::string top = Path("chain");
    BuildChain(top, levels);
    RunResult result = RunBrelvan({"-R", "-src", "foo", "-dest", "bar", "*.txt"}, top, LimitStack);
    ASSERT_NE(result.Status, LimitNotSet) << "cannot set a stack limit here";
    EXPECT_TRUE(result.Out == DeepestFirst(levels)) << result.Out.substr(0, 400);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(LevelsNotRewritten(top, levels), 0);
    RemoveChain(top, levels);
}

}  // namespace
