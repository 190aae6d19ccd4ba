// The journal, run by run: a run killed at any call of its writes leaves
// files that the next run puts back whole, and --undo takes a run back.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/program_run.h"
#include "tests/support/replace_rule.h"

namespace {

using Journaled = FakeSystemTest;


void Die() { raise(SIGKILL); }

// Runs the program in a child process that the kernel kills just before
// its nth call of that kind; true when it was killed there, false when the
// run ended before it made that many.
bool RunKilledAt(std::vector<std::string> arguments, fake::Call call, int nth) {
    pid_t child = fork();
    if (child == 0) {
        fake::Reset();
        fake::LimitTransfer(3u << 20);  // a window goes out in two parts, so that a kill can fall inside one
        fake::ActAt(call, nth, Die);
        ProgramArguments = std::move(arguments);
        ReceiveAndRun();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct FileState {
    std::string Bytes;
    ino_t Inode;
    nlink_t Links;
};

FileState StateOf(const std::string& name) {
    struct stat info = {};
    stat(name.c_str(), &info);
    return FileState{ReadBytes(name), info.st_ino, info.st_nlink};
}

// A file of two names, and one whose new content takes two windows.
const char* const Names[] = {"small.txt", "big.txt"};
const std::vector<std::string>& Originals() {
    static std::vector<std::string> originals;
    if (originals.empty()) {
        std::string small, big;
        for (int i = 0; i < 200; ++i) small += "a foo and a foo;\n";
        for (int i = 0; big.size() < (4u << 20) + 4096; ++i) big += "line " + std::to_string(i) + " foo\n";
        originals = {small, big};
    }
    return originals;
}

// Made anew rather than cut short: ext4 writes a file out at once when it
// is cut to nothing or renamed over, which would take most of the time
// here.
void MakeFiles() {
    for (const char* name : {"small.txt", "big.txt", "other-name.txt"}) unlink(name);
    for (int f = 0; f < 2; ++f) WriteBytes(Names[f], Originals()[f]);
    EXPECT_EQ(link("small.txt", "other-name.txt"), 0);
}

// In memory, where it can be had: the runs write some hundreds of MiB in
// all, which a disk would take its time over.
class KilledRun : public Journaled {
public:
    void SetUp() override {
        Journaled::SetUp();
        memoryDirectory = MakeTempDirInMemory();
        memoryJournal = MakeTempDirInMemory();
        setenv("BRELVAN_JOURNAL_DIR", memoryJournal.c_str(), 1);
        ASSERT_EQ(chdir(memoryDirectory.c_str()), 0);
    }
    void TearDown() override {
        Journaled::TearDown();
        RemoveTree(memoryDirectory);
        RemoveTree(memoryJournal);
    }
    std::string memoryDirectory, memoryJournal;
};

// A run killed before every write (the journal's records, done marks and
// the files' pieces), every new end and the journal's last rename it makes,
// in turn; then a run puts back what it left: each file is then its
// old content or its new one, whole, and still the same file.
TEST_F(KilledRun, LeavesNoFileTornForTheNextRun) {
    const char* kinds[] = {"same length", "longer", "shorter"};
    const std::string replacements[] = {"bar", "barbazqux", "f"};
    const fake::Call calls[] = {fake::Call::Write, fake::Call::Ftruncate, fake::Call::Rename};
    for (int k = 0; k < 3; ++k) {
        std::vector<std::string> changed;
        for (const std::string& original : Originals()) changed.push_back(ReplaceByRule(original, "foo", replacements[k]));
        for (fake::Call call : calls) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(kinds[k]) + ", call kind " + std::to_string(static_cast<int>(call)) +
                             ", killed before call " + std::to_string(nth));
                MakeFiles();
                FileState small = StateOf("small.txt"), big = StateOf("big.txt");
                bool killed = RunKilledAt({"brelvan", "--quiet", "-src", "foo", "-dest", replacements[k], "*.txt"},
                                          call, nth);
                fake::Reset();
                EXPECT_EQ(RunWith({"brelvan", "--recover", "--quiet"}), 0);
                const FileState* before[] = {&small, &big};
                for (int f = 0; f < 2; ++f) {
                    FileState now = StateOf(Names[f]);
                    EXPECT_TRUE(now.Bytes == Originals()[f] || now.Bytes == changed[f]) << Names[f] << " is torn";
                    EXPECT_EQ(now.Inode, before[f]->Inode) << Names[f];
                    EXPECT_EQ(now.Links, before[f]->Links) << Names[f];
                }
                if (!killed) break;
            }
        }
    }
}

}  // namespace

namespace {

// A killed run's file that another took the place of, or that was written
// since in a way no write of the run's could leave, is not touched: it is
// reported, its record is kept, and --recover, which takes kept records up
// again, reports it too.
TEST_F(Journaled, RecoveryLeavesAFileThatIsNoLongerTheOneRecorded) {
    const struct {
        const char* What;
        void (*Change)();
        const char* Said;
    } cases[] = {
        {"replaced by another file",
         [] {
             WriteBytes("new.txt", "another file");
             ASSERT_EQ(rename("new.txt", "a.txt"), 0);
         },
         "brelvan: not put back (no longer the same file): "},
        {"grown past what the run could leave",
         [] { WriteBytes("a.txt", std::string(5000, 'x')); },
         "brelvan: not put back (changed since): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes("a.txt", "a foo\n");
        // Killed before the write of the file's first piece, after the
        // journal's header and the file's records: the journal holds them,
        // the file its old bytes.
        ASSERT_TRUE(RunKilledAt({"brelvan", "--quiet", "-src", "foo", "-dest", "barbaz", "a.txt"}, fake::Call::Write,
                                3));
        c.Change();
        std::string before = ReadBytes("a.txt");
        fake::Reset();
        EXPECT_EQ(RunWith({"brelvan", "--quiet", "-src", "zzz", "-dest", "y", "*.none"}), 0);
        EXPECT_EQ(ReadBytes("a.txt"), before);
        std::string path = directory + "/a.txt";
        EXPECT_EQ(fake::ErrorOutput().find(c.Said + path), 0u) << fake::ErrorOutput();
        fake::Reset();
        EXPECT_EQ(RunWith({"brelvan", "--quiet", "--recover"}), 2);
        EXPECT_NE(fake::ErrorOutput().find(c.Said + path), std::string::npos) << fake::ErrorOutput();
        EXPECT_EQ(ReadBytes("a.txt"), before);
        RemoveTree(journalFolder);
        MakeDirectory(journalFolder);
    }
}

}  // namespace

namespace {

// A journal of another version of the program, which this one cannot
// read, is kept aside and named, never taken for one with nothing to put
// back and removed.
TEST_F(Journaled, AJournalOfAnotherVersionIsKeptAndNamed) {
    std::string header("BRELVJNL\x01\0\0\0\0\0\0\0", 16);
    WriteBytes(journalFolder + "/run-1-1.journal", header + std::string(16, '\x5A') + "records of that version");
    EXPECT_EQ(RunWith({"brelvan", "--quiet", "--recover"}), 2);
    EXPECT_NE(fake::ErrorOutput().find("brelvan: not put back (a journal of another version): " + journalFolder +
                                       "/run-1-1.journal"),
              std::string::npos)
        << fake::ErrorOutput();
    struct stat status;
    EXPECT_EQ(stat((journalFolder + "/kept-run-1-1.journal").c_str(), &status), 0);
}

}  // namespace
