#include "walk/walk.h"

#include <errno.h>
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
    // Resolves mask and walks from it, as the driver does.
    void Run(const std::string& mask) {
        CopyBounded(mask.c_str(), State.PatternBuffer, PathBufferSize);
        if (ResolveTarget()) WalkDirectory(State.DirectoryBuffer);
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
};

TEST_F(Walk, ResolvesMasksIntoDirectoryAndPattern) {
    const TargetCase cases[] = {
        {"*.txt", "", "*.txt"},
        {"sub1/*.c", "sub1", "*.c"},
        {"sub1", "", "sub1"},
        {"/a?.log", "/", "a?.log"},  // the root keeps its separator
        {"/etc/*.conf", "/etc", "*.conf"},
        {"...", "", "..."},  // a name like any other
    };
    for (const TargetCase& c : cases) {
        CopyBounded(c.Mask.c_str(), State.PatternBuffer, PathBufferSize);
        ASSERT_TRUE(ResolveTarget()) << c.Mask;
        std::string expected = c.Directory.rfind("/", 0) == 0 ? c.Directory
                               : c.Directory.empty()         ? directory
                                                             : directory + "/" + c.Directory;
        EXPECT_EQ(std::string(State.DirectoryBuffer), expected) << c.Mask;
        EXPECT_EQ(std::string(State.PatternBuffer), c.Pattern) << c.Mask;
    }
    EXPECT_EQ(fake::ConsoleOutput(), "");
}

void ExpectInvalidMask(const std::string& mask) {
    fake::Reset();
    CopyBounded(mask.c_str(), State.PatternBuffer, PathBufferSize);
    EXPECT_FALSE(ResolveTarget()) << mask;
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

TEST_F(Walk, SubdirectoriesComeBeforeTheirParentsFiles) {
    State.Recursive = 1;
    Run("*.txt");
    EXPECT_EQ(fake::ConsoleOutput(), "c.txt Processed\r\nb.txt Processed\r\nd.txt Processed\r\na.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("sub1/deep/c.txt"), "bar");
    EXPECT_EQ(Cwd(), directory);
}

TEST_F(Walk, WithoutRecursionOnlyTheStartDirectory) {
    Run("*.txt");
    EXPECT_EQ(fake::ConsoleOutput(), "a.txt Processed\r\n");
    EXPECT_EQ(ReadBytes("sub1/b.txt"), "foo");
    EXPECT_EQ(fake::CallCount(fake::Call::Fchdir), 1);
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
