// The journal end to end: --undo, the folder's checks, two runs at once, and
// runs killed at random moments.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/replace_rule.h"

namespace {

class Journal : public EndToEndWithJournal {
protected:
    std::vector<std::string> JournalFiles() const {
        std::vector<std::string> names;
        if (DIR* listing = opendir(folder.c_str())) {
            while (dirent* entry = readdir(listing))
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            closedir(listing);
        }
        return names;
    }
};

ino_t InodeOf(const std::string& path) {
    struct stat info = {};
    stat(path.c_str(), &info);
    return info.st_ino;
}

// --undo takes back the last run that changed files, keeping each file the
// same file; a second --undo takes the first back. A file written since
// that run is reported and left; the others are put back.
TEST_F(Journal, UndoPutsBackTheLastRunAndOnlyFilesItLeftAsTheyAre) {
    Write("a.txt", "a foo\n");
    Write("b.txt", "foofoo");
    Write("c.txt", "no match\n");
    ino_t inode = InodeOf(Path("a.txt"));
    ASSERT_EQ(Run({"--quiet", "-src", "foo", "-dest", "barbaz", "*.txt"}).Status, 0);
    ASSERT_EQ(Run({"--quiet", "-src", "zzz", "-dest", "y", "*.txt"}).Status, 0);  // changes nothing: kept
    RunResult undone = Run({"--quiet", "--undo"});
    EXPECT_EQ(undone.Status, 0) << undone.Out << undone.Err;
    EXPECT_EQ(Read("a.txt"), "a foo\n");
    EXPECT_EQ(Read("b.txt"), "foofoo");
    EXPECT_EQ(InodeOf(Path("a.txt")), inode);
    EXPECT_NE(undone.Out.find(AsTheProgramNamesIt(Path("a.txt")) + " Put back\r\n"), std::string::npos) << undone.Out;
    EXPECT_EQ(Run({"--quiet", "--undo"}).Status, 0);
    EXPECT_EQ(Read("a.txt"), "a barbaz\n");
    EXPECT_EQ(Read("b.txt"), "barbazfoo");

    Write("b.txt", "barbazfoo, edited");
    RunResult left = Run({"--quiet", "--undo"});
    EXPECT_EQ(left.Status, 2);
    EXPECT_EQ(Read("a.txt"), "a foo\n");
    EXPECT_EQ(Read("b.txt"), "barbazfoo, edited");
    EXPECT_NE(left.Out.find("**Fatal** " + AsTheProgramNamesIt(Path("b.txt")) +
                            " Changed since that run, not put back\r\n"),
              std::string::npos)
        << left.Out;
}

TEST_F(Journal, UndoShowsWhatItWouldPutBackAndWritesNothing) {
    Write("a.txt", "a foo\n");
    ASSERT_EQ(Run({"--quiet", "-src", "foo", "-dest", "bar", "a.txt"}).Status, 0);
    std::string path = AsTheProgramNamesIt(Path("a.txt"));
    EXPECT_EQ(Run({"--quiet", "--undo", "--dry-run"}).Out, path + " Would be put back\r\n");
    std::string shown = Path("a.txt").substr(1);  // on Windows too: no drive, and '/' between folders
    EXPECT_EQ(Run({"--quiet", "--undo", "--diff"}).Out,
              "--- a/" + shown + "\n+++ b/" + shown + "\n@@ -1 +1 @@\n-a bar\n+a foo\n");
    EXPECT_EQ(Read("a.txt"), "a bar\n");
    EXPECT_EQ(Run({"--quiet", "--undo", "a.txt"}).Status, 1);  // a mask makes no sense with it
}

// A folder another user could write, or a link, is never used: the run says
// so once and writes without a journal.
TEST_F(Journal, FolderThatIsALinkOrWritableByOthersIsNotUsed) {
    if (UnderLauncher())
        GTEST_SKIP() << "Windows cannot tell who may write a folder (that takes more than kernel32), and Wine "
                        "shows a link to a folder as a folder";
    const struct {
        const char* What;
        void (*Make)(const std::string& folder);
    } cases[] = {
        {"writable by others", [](const std::string& folder) { ASSERT_EQ(chmod(folder.c_str(), 0777), 0); }},
        {"a link",
         [](const std::string& folder) {
             ASSERT_EQ(rename(folder.c_str(), (folder + "-real").c_str()), 0);
             ASSERT_EQ(symlink((folder + "-real").c_str(), folder.c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        c.Make(folder);
        Write("a.txt", "foo");
        RunResult result = Run({"--quiet", "-src", "foo", "-dest", "bar", "a.txt"});
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(Read("a.txt"), "bar");
        EXPECT_NE(result.Err.find("files are written without a journal"), std::string::npos) << result.Err;
        EXPECT_EQ(Run({"--quiet", "--undo"}).Status, 2);
        EXPECT_EQ(Read("a.txt"), "bar");
        unlink(folder.c_str());
        RemoveTree(folder + "-real");
        RemoveTree(folder);
        MakeDirectory(folder);
    }
}

// Two runs at once: the one that starts while the other holds its journal
// keeps a journal of its own and leaves the other's alone. The first run
// waits, its journal open, on a full pipe of Processed lines.
TEST_F(Journal, TwoRunsAtOnceEachKeepTheirOwn) {
    if (UnderLauncher()) GTEST_SKIP() << "the run that waits on its output is a POSIX process's";
    Mkdir("one");
    Mkdir("two");
    for (int i = 0; i < 4000; ++i) Write("one/f" + std::to_string(i) + "-with-a-long-name-to-fill-the-pipe.txt", "foo");
    Write("two/a.txt", "foo");
    StartedProgram first = StartBrelvan({"-src", "foo", "-dest", "bar", "*.txt"}, Path("one"));
    for (int i = 0; i < 200 && JournalFiles().empty(); ++i) usleep(10000);
    std::vector<std::string> held = JournalFiles();
    ASSERT_EQ(held.size(), 1u) << "the first run should hold its journal by now";
    RunResult second = RunBrelvan({"--quiet", "-src", "foo", "-dest", "baz", "*.txt"}, Path("two"));
    EXPECT_EQ(second.Status, 0);
    EXPECT_EQ(second.Err, "");
    EXPECT_EQ(Read("two/a.txt"), "baz");
    std::vector<std::string> during = JournalFiles();
    EXPECT_NE(std::find(during.begin(), during.end(), held[0]), during.end()) << "the held journal was taken";
    RunResult done = FinishBrelvan(first);
    EXPECT_EQ(done.Status, 0);
    for (int i = 0; i < 4000; i += 999) EXPECT_EQ(Read("one/f" + std::to_string(i) + "-with-a-long-name-to-fill-the-pipe.txt"), "bar");
}

// Killed at random moments of a run over many files, then run again: no
// file is ever left neither old nor new.
// Under Wine a run takes far longer, so fewer runs of fewer files are
// killed there; killing the process ends the Windows program as
// TerminateProcess does.
TEST_F(Journal, RunsKilledAtRandomLeaveNoFileTorn) {
    const int kills = UnderLauncher() ? 8 : 100, files = UnderLauncher() ? 60 : 300;
    std::string small, big;
    for (int i = 0; i < 60; ++i) small += "a foo and a foo;\n";
    for (int i = 0; big.size() < (6u << 20); ++i) big += "line " + std::to_string(i) + " foo\n";
    const std::string changedSmall = ReplaceByRule(small, "foo", "barbaz"), changedBig = ReplaceByRule(big, "foo", "barbaz");
    std::mt19937 random(20261214);
    int torn = 0, killedMidway = 0;
    for (int k = 0; k < kills; ++k) {
        RemoveTree(Path("tree"));
        Mkdir("tree");
        for (int i = 0; i < files; ++i) Write("tree/f" + std::to_string(i) + ".txt", i % 100 == 0 ? big : small);
        StartedProgram run = StartBrelvan({"--quiet", "-src", "foo", "-dest", "barbaz", "*.txt"}, Path("tree"));
        usleep(std::uniform_int_distribution<int>(0, UnderLauncher() ? 1500000 : 150000)(random));
        kill(run.Process, SIGKILL);
        if (FinishBrelvan(run).Status == 128 + SIGKILL) ++killedMidway;
        EXPECT_EQ(Run({"--quiet", "--recover"}).Status, 0);
        for (int i = 0; i < files; ++i) {
            std::string bytes = Read("tree/f" + std::to_string(i) + ".txt");
            bool isBig = i % 100 == 0;
            if (bytes != (isBig ? big : small) && bytes != (isBig ? changedBig : changedSmall)) ++torn;
        }
    }
    EXPECT_EQ(torn, 0);
    RecordProperty("KilledMidway", killedMidway);
    std::printf("%d of %d runs were killed before their end\n", killedMidway, kills);
}

}  // namespace
