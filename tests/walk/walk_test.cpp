#include "walk/walk.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "tests/support/fake_test.h"

namespace {

class Walk : public FakeSystemTest {
protected:
    void SetUp() override {
        FakeSystemTest::SetUp();
        // The order example: a.txt at the top, sub1 with b.txt and deep/c.txt,
        // sub2 with d.txt.
        WriteBytes("a.txt", "foo");
        MakeDirectory("sub1");
        WriteBytes("sub1/b.txt", "foo");
        MakeDirectory("sub1/deep");
        WriteBytes("sub1/deep/c.txt", "foo");
        MakeDirectory("sub2");
        WriteBytes("sub2/d.txt", "foo");
        SetTexts(search, replace);
    }
    // Resolves mask and walks from it, as the driver does, in a run of its
    // own: the table of rewritten files starts empty.
    void Run(const std::string& mask) {
        ReleaseRewrittenFiles(&Rewritten);
        char start[DirectoryBufferSize];
        if (ResolveTarget(mask.c_str(), start)) WalkDirectory(start, State.DirectoryBuffer, FakeSystemTest::RunContext());
    }
    std::string Cwd() {
        char buffer[4096];
        return getcwd(buffer, sizeof buffer) ? buffer : "";
    }
    std::string search = "foo", replace = "bar";
};

struct TargetCase {
    std::string Mask;
    std::string Directory;  // relative to the test directory, or absolute when it begins with '/'
    std::string Pattern;
    std::string Start;  // the path the walk opens
};

TEST_F(Walk, ResolvesMasksIntoDirectoryAndPattern) {
    std::string parent = directory.substr(0, directory.rfind('/'));
    const TargetCase cases[] = {
        {"*.txt", "", "*.txt", "."},
        {"sub1/*.c", "sub1", "*.c", "sub1"},
        {"sub1", "", "sub1", "."},
        {"/a?.log", "/", "a?.log", "/"},  // the root keeps its separator
        {"/etc/*.conf", "/etc", "*.conf", "/etc"},
        {"...", "", "...", "."},  // a name like any other
        // folded as the full path folds them, without looking at the tree
        {"a/../sub1/*.c", "sub1", "*.c", "sub1"},
        {"./sub1//deep/./*.c", "sub1/deep", "*.c", "sub1/deep"},
        {"sub1/../../x/*.c", parent + "/x", "*.c", "../x"},
        {"../*.c", parent, "*.c", ".."},
        {"/etc/../tmp/*", "/tmp", "*", "/tmp"},
    };
    for (const TargetCase& c : cases) {
        char start[DirectoryBufferSize];
        ASSERT_TRUE(ResolveTarget(c.Mask.c_str(), start)) << c.Mask;
        std::string expected = c.Directory.rfind("/", 0) == 0 ? c.Directory
                               : c.Directory.empty()         ? directory
                                                             : directory + "/" + c.Directory;
        EXPECT_EQ(std::string(State.DirectoryBuffer), expected) << c.Mask;
        EXPECT_EQ(std::string(State.PatternBuffer), c.Pattern) << c.Mask;
        EXPECT_EQ(std::string(start), c.Start) << c.Mask;
    }
    EXPECT_EQ(fake::ConsoleOutput(), "");
}

void ExpectInvalidMask(const std::string& mask) {
    fake::Reset();
    char start[DirectoryBufferSize];
    EXPECT_FALSE(ResolveTarget(mask.c_str(), start)) << mask;
    EXPECT_EQ(fake::ConsoleOutput(), "**Fatal** " + mask + " Invalid file mask\r\n");
}

TEST_F(Walk, UnusableMasksAreReported) {
    // "." and ".." would fold into the name of the directory they stand for.
    for (const char* mask : {"", "sub1/", ".", "..", "sub1/.", "sub1/..", "/.."}) ExpectInvalidMask(mask);
}

// Builds directories below top, each name 50 bytes long, until the path is
// at least pathLength bytes long, and enters the last one.
std::string EnterDeepDirectory(const std::string& top, size_t pathLength) {
    std::string path = top;
    while (path.size() < pathLength) {
        path += "/" + std::string(50, 'd');
        MakeDirectory(path);
    }
    EXPECT_EQ(chdir(path.c_str()), 0);
    return path;
}

TEST_F(Walk, LongWorkingDirectoryResolvesUpToTheLongestPath) {
    std::string deep = EnterDeepDirectory(directory, 300);
    WriteBytes("a.txt", "foo");
    State.Recursive = 1;
    Run("*.txt");
    EXPECT_EQ(std::string(State.DirectoryBuffer), deep);
    EXPECT_EQ(fake::ConsoleOutput(), "a.txt Processed\r\n");
    // A mask that fits the command line, but not once the working directory
    // is put before it.
    EnterDeepDirectory(deep, sys::LongestPath - 250);
    ExpectInvalidMask(std::string(250, 'x') + "/*.txt");
}

// Each directory is read once: its subdirectories and its files come from
// the one listing.
TEST_F(Walk, SubdirectoriesComeBeforeTheirParentsFiles) {
    State.Recursive = 1;
    Run("*.txt");
    EXPECT_EQ(fake::ConsoleOutput(), "c.txt Processed\r\nb.txt Processed\r\nd.txt Processed\r\na.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("sub1/deep/c.txt"), "bar");
    EXPECT_EQ(Cwd(), directory);
    EXPECT_EQ(fake::CallCount(fake::Call::Opendir), 4);
}

TEST_F(Walk, WithoutRecursionOnlyTheStartDirectory) {
    Run("*.txt");
    EXPECT_EQ(fake::ConsoleOutput(), "a.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("sub1/b.txt"), "foo");
}

TEST_F(Walk, MissingStartDirectoryTouchesNothing) {
    State.Recursive = 1;
    Run("nowhere/*.txt");
    EXPECT_EQ(fake::ConsoleOutput(), "**Fatal** " + directory + "/nowhere Can't enter directory\r\n");
    EXPECT_EQ(ReadBytes("a.txt"), "foo");
    Run("a.txt/*.txt");  // a file where a directory should be
    EXPECT_EQ(ReadBytes("a.txt"), "foo");
    EXPECT_EQ(Cwd(), directory);
}

TEST_F(Walk, UnenterableSubdirectoryIsSkippedAndTheWalkStaysInPlace) {
    State.Recursive = 1;
    fake::FailCall(fake::Call::Fchdir, 2, EACCES);  // the first is the start directory: sub1 fails
    Run("*.txt");
    EXPECT_EQ(fake::ConsoleOutput(),
              "**Fatal** sub1 Can't enter directory\r\nd.txt Processed\r\na.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("sub1/b.txt"), "foo");
    EXPECT_EQ(Cwd(), directory);
}

TEST_F(Walk, LinksToDirectoriesAreNotEntered) {
    State.Recursive = 1;
    ASSERT_EQ(symlink(".", "loop"), 0);
    ASSERT_EQ(symlink("sub2", "alias"), 0);
    ASSERT_EQ(symlink("a.txt", "link.txt"), 0);
    Run("*.txt");
    // d.txt is rewritten once, through sub2 only; a.txt once, not again
    // through link.txt.
    EXPECT_EQ(fake::ConsoleOutput(),
              "c.txt Processed\r\nb.txt Processed\r\nd.txt Processed\r\na.txt Processed\r\n"
              "**Fatal** link.txt Link not followed\r\n");
    EXPECT_EQ(ReadBytes("a.txt"), "bar");
    EXPECT_EQ(Cwd(), directory);
}

// Actions run from inside the fake's call table, between two of the walk's
// calls; they work on the test directory and a directory outside it.
std::string Top, Outside;

void SwapSub2ForALinkOutside() {
    ASSERT_EQ(rename((Top + "/sub2").c_str(), (Top + "/sub2.old").c_str()), 0);
    ASSERT_EQ(symlink(Outside.c_str(), (Top + "/sub2").c_str()), 0);
}

void SwapSub2ForAnotherDirectory() {
    ASSERT_EQ(rename((Top + "/sub2").c_str(), (Top + "/sub2.old").c_str()), 0);
    MakeDirectory(Top + "/sub2");
    WriteBytes(Top + "/sub2/e.txt", "foo");
}

void MoveSub1Outside() { ASSERT_EQ(rename((Top + "/sub1").c_str(), (Outside + "/moved").c_str()), 0); }

void SwapATxtForALinkOutside() {
    ASSERT_EQ(unlink((Top + "/a.txt").c_str()), 0);
    ASSERT_EQ(symlink((Outside + "/victim.txt").c_str(), (Top + "/a.txt").c_str()), 0);
}

class WalkRace : public Walk {
protected:
    void SetUp() override {
        Walk::SetUp();
        Top = directory;
        Outside = MakeTempDir();
        WriteBytes(Outside + "/victim.txt", "foo");
    }
    void TearDown() override {
        RemoveTree(Outside);
        Walk::TearDown();
    }
};

void SwapSub1ForALinkOutside() {
    ASSERT_EQ(rename((Top + "/sub1").c_str(), (Top + "/sub1.old").c_str()), 0);
    ASSERT_EQ(symlink(Outside.c_str(), (Top + "/sub1").c_str()), 0);
}

// The working directory's path was read (for reports) before the swap; the
// walk opens the directory from the working directory itself, so the link
// put in its path's place leads nowhere.
TEST_F(WalkRace, WorkingDirectorySwappedForALinkIsNotFollowed) {
    MakeDirectory(Outside + "/deep");
    WriteBytes(Outside + "/deep/c.txt", "foo");
    struct Case {
        std::string Mask;
        std::string Out;
    } cases[] = {
        {"*.txt", "c.txt Processed\r\nb.txt Processed\r\n"},
        {"deep/*.txt", "c.txt Processed\r\n"},
    };
    for (const Case& c : cases) {
        fake::Reset();
        WriteBytes(Top + "/sub1/deep/c.txt", "foo");
        ASSERT_EQ(chdir((Top + "/sub1").c_str()), 0);
        State.Recursive = 1;
        fake::ActAt(fake::Call::Open, 1, SwapSub1ForALinkOutside);  // the start directory's
        Run(c.Mask);
        EXPECT_EQ(fake::ConsoleOutput(), c.Out) << c.Mask;
        EXPECT_EQ(ReadBytes(Top + "/sub1.old/deep/c.txt"), "bar") << c.Mask;
        EXPECT_EQ(ReadBytes(Outside + "/deep/c.txt"), "foo") << c.Mask;
        EXPECT_EQ(ReadBytes(Outside + "/victim.txt"), "foo") << c.Mask;
        ASSERT_EQ(unlink((Top + "/sub1").c_str()), 0);
        ASSERT_EQ(rename((Top + "/sub1.old").c_str(), (Top + "/sub1").c_str()), 0);
    }
}

// The listings, in order: the start directory's (1), sub1's (2), deep's
// (3), sub2's (4).
TEST_F(WalkRace, SubdirectorySwappedAfterTheListingIsNotEntered) {
    for (void (*swap)() : {SwapSub2ForALinkOutside, SwapSub2ForAnotherDirectory}) {
        fake::Reset();
        RemoveTree(Top + "/sub2");
        RemoveTree(Top + "/sub2.old");
        MakeDirectory(Top + "/sub2");
        WriteBytes(Top + "/sub2/d.txt", "foo");
        State.Recursive = 1;
        fake::ActAt(fake::Call::Opendir, 2, swap);
        Run("*.txt");
        EXPECT_EQ(fake::ConsoleOutput(),
                  "c.txt Processed\r\nb.txt Processed\r\n**Fatal** sub2 Can't enter directory\r\na.txt Processed\r\n");
        EXPECT_EQ(ReadBytes(Outside + "/victim.txt"), "foo");
        EXPECT_EQ(ReadBytes(Top + "/sub2.old/d.txt"), "foo");
        EXPECT_EQ(Cwd(), directory);
    }
    EXPECT_EQ(ReadBytes("sub2/e.txt"), "foo");
}

TEST_F(WalkRace, FileSwappedForALinkAfterTheListingIsNotOpened) {
    fake::ActAt(fake::Call::Open, 2, SwapATxtForALinkOutside);  // after the start directory's
    Run("*.txt");
    EXPECT_EQ(fake::ConsoleOutput(), "**Fatal** a.txt Can't open file\r\n");
    EXPECT_EQ(ReadBytes(Outside + "/victim.txt"), "foo");
}

void WalkFromTheTestDirectory() {
    WalkDirectory(Top.c_str(), Top.c_str(), FakeSystemTest::RunContext());
    ADD_FAILURE() << "the walk went on after a failed return";
}

// The walk ends the process while each level holds its search.
bool WalkUntilExit(int* status) { return RunUntilProcessEnd(WalkFromTheTestDirectory, status); }

TEST_F(Walk, FailedReturnEndsTheRunAtOnce) {
    Top = directory;
    CopyBounded("*.txt", State.PatternBuffer, PathBufferSize);
    State.Recursive = 1;
    // The first way back: from deep to sub1.
    fake::FailCall(fake::Call::Chdir, 1, EACCES);
    int status = 0;
    ASSERT_TRUE(WalkUntilExit(&status));
    EXPECT_EQ(status, static_cast<int>(sys::ErrorAccessDenied));
    EXPECT_EQ(fake::ConsoleOutput(), "c.txt Processed\r\nsub1 Can't return to directory, run stopped\r\n");
    EXPECT_EQ(Cwd(), directory + "/sub1/deep");  // where the run ended
    EXPECT_EQ(ReadBytes(directory + "/sub1/deep/c.txt"), "bar");
    EXPECT_EQ(ReadBytes(directory + "/sub1/b.txt"), "foo");
    EXPECT_EQ(ReadBytes(directory + "/a.txt"), "foo");
}

// The way back to a parent is "..", checked against the parent's identity:
// from a directory moved elsewhere it leads to the new parent, whose files
// are not the tree's, and the run stops there. sub1 is moved as the walk
// comes back to it from deep, before its files.
TEST_F(WalkRace, CurrentDirectoryMovedAwayEndsTheRunOnTheWayBack) {
    WriteBytes(Outside + "/x.txt", "foo");
    CopyBounded("*.txt", State.PatternBuffer, PathBufferSize);
    State.Recursive = 1;
    fake::ActAt(fake::Call::Chdir, 1, MoveSub1Outside);
    int status = 0;
    ASSERT_TRUE(WalkUntilExit(&status));
    EXPECT_EQ(status, static_cast<int>(sys::ErrorPathNotFound));
    EXPECT_EQ(fake::ConsoleOutput(),
              "c.txt Processed\r\nb.txt Processed\r\n" + Top + " Can't return to directory, run stopped\r\n");
    EXPECT_EQ(ReadBytes(Outside + "/moved/b.txt"), "bar");  // the directory the walk was in
    EXPECT_EQ(ReadBytes(Outside + "/x.txt"), "foo");        // its new parent's files are not the tree's
    EXPECT_EQ(ReadBytes(Outside + "/victim.txt"), "foo");
    EXPECT_EQ(ReadBytes(Top + "/sub2/d.txt"), "foo");
    EXPECT_EQ(Cwd(), Outside);  // where the way back led, and the run ended
}

TEST_F(Walk, UnreadableDirectoryIsReportedOnce) {
    struct Case {
        bool Recursive;
        int Nth;    // the first search to fail
        int Times;  // how many in a row
        std::string Out;
    } cases[] = {
        // sub1's listing, then also the search its files then need of their own
        {true, 2, 1,
         "**Fatal** sub1 Can't read directory\r\nb.txt Processed\r\nd.txt Processed\r\na.txt Processed\r\n"},
        {true, 2, 2, "**Fatal** sub1 Can't read directory\r\nd.txt Processed\r\na.txt Processed\r\n"},
        // the start directory's files; its path is the subject
        {false, 1, 1, "**Fatal** " + directory + " Can't read directory\r\n"},
    };
    for (const Case& c : cases) {
        fake::Reset();
        State.Recursive = c.Recursive;
        fake::FailCall(fake::Call::Opendir, c.Nth, EACCES, c.Times);
        Run("*.txt");
        EXPECT_EQ(fake::ConsoleOutput(), c.Out) << c.Nth << " " << c.Times;
        EXPECT_EQ(Cwd(), directory);
    }
    fake::Reset();
    Run("*.none");  // no match is no failure
    EXPECT_EQ(fake::ConsoleOutput(), "");
}

// A lack of descriptors or memory is named in the report, since the user
// can lift either; the walk goes on with the next directory.
TEST_F(Walk, LackOfDescriptorsOrMemoryIsNamed) {
    const std::string rest = "d.txt Processed\r\na.txt Processed\r\n";
    struct Case {
        fake::Call Call;  // the second: sub1's open, or its listing
        int Errno;
        std::string Out;
    } cases[] = {
        {fake::Call::Open, EMFILE, "**Fatal** sub1 Can't enter directory: too many open files\r\n" + rest},
        {fake::Call::Open, ENOMEM, "**Fatal** sub1 Can't enter directory: out of memory\r\n" + rest},
        {fake::Call::Opendir, ENFILE,
         "**Fatal** sub1 Can't read directory: too many open files\r\nb.txt Processed\r\n" + rest},
        {fake::Call::Opendir, ENOMEM, "**Fatal** sub1 Can't read directory: out of memory\r\nb.txt Processed\r\n" + rest},
    };
    for (const Case& c : cases) {
        fake::Reset();
        State.Recursive = 1;
        fake::FailCall(c.Call, 2, c.Errno);
        Run("*.txt");
        EXPECT_EQ(fake::ConsoleOutput(), c.Out) << c.Errno;
        EXPECT_EQ(Cwd(), directory);
    }
}

// Excluded subdirectories are found with one search per pattern and
// directory: the entries read grow with the number of subdirectories, not
// with its square, as they did when each subdirectory searched its parent.
TEST_F(Walk, ExclusionsListEachDirectoryOncePerPattern) {
    State.Recursive = 1;
    const char pattern[] = ".git";
    Options.ExcludePatterns = pattern;
    Options.ExcludeLength = sizeof pattern;
    const int subdirectories[] = {10, 40};
    int entriesRead[2] = {};
    for (int i = 0; i < 2; ++i) {
        std::string top = directory + "/many" + std::to_string(subdirectories[i]);
        MakeDirectory(top);
        for (int d = 0; d < subdirectories[i]; ++d) MakeDirectory(top + "/d" + std::to_string(d));
        MakeDirectory(top + "/.git");
        WriteBytes(top + "/.git/HEAD.txt", "foo");
        fake::Reset();
        Run(top + "/*.txt");
        entriesRead[i] = fake::CallCount(fake::Call::Readdir);
        EXPECT_EQ(ReadBytes(top + "/.git/HEAD.txt"), "foo");
        EXPECT_EQ(fake::ConsoleOutput(), "");
    }
    EXPECT_LT(entriesRead[1], 5 * entriesRead[0]);
}

TEST_F(Walk, PlainNameIsFoundThroughoutTheTree) {
    State.Recursive = 1;
    WriteBytes("sub2/b.txt", "foo");
    Run("b.txt");
    EXPECT_EQ(fake::ConsoleOutput(), "b.txt Processed\r\nb.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("a.txt"), "foo");
}

TEST_F(Walk, DirectoryNameAsMaskRewritesNothingThere) {
    State.Recursive = 1;
    MakeDirectory("sub1/sub2");
    WriteBytes("sub1/sub2/x.txt", "foo");
    Run("sub2");
    EXPECT_EQ(fake::ConsoleOutput(), "");
}

}  // namespace
