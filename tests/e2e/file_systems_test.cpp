// File systems that bend the rules the write relies on: a /proc that is not
// the proc file system, and an overlay that copies a file up when it is
// written. Both need a root that may mount; elsewhere they are skipped.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/e2e_fixture.h"

namespace {

const char NoMount[] = "mounting needs a root that may mount, and the POSIX build";

std::string Victim;

// In a mount namespace of its own, /proc becomes an ordinary directory whose
// self/fd/N leads to another file of the same size, for every N a
// descriptor of the program could have.
void ProcThatLeadsElsewhere() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0 || mkdir("/proc/self", 0755) != 0 ||
        mkdir("/proc/self/fd", 0755) != 0)
        _exit(LimitNotSet);
    for (int fd = 3; fd < 64; ++fd)
        if (symlink(Victim.c_str(), ("/proc/self/fd/" + std::to_string(fd)).c_str()) != 0) _exit(LimitNotSet);
}

TEST_F(EndToEnd, ReopenThroughAProcThatIsNotProcIsRefused) {
    if (UnderLauncher() || geteuid() != 0) GTEST_SKIP() << NoMount;
    Write("a.txt", "foo");
    Write("victim.txt", "xyz");
    Victim = Path("victim.txt");
    RunResult result = RunBrelvan({"--quiet", "--no-journal", "-src", "foo", "-dest", "bar", "a.txt"}, dir,
                                  ProcThatLeadsElsewhere);
    if (result.Status == LimitNotSet) GTEST_SKIP() << NoMount;
    EXPECT_EQ(result.Out, "**Fatal** a.txt Can't open file for writing, not written\r\n");
    EXPECT_EQ(Read("a.txt"), "foo");
    EXPECT_EQ(Read("victim.txt"), "xyz");
}

// Writing a lower file of an overlay copies it up into a new file; its
// other name still names the lower one, which is yet to be written: both
// names end changed.
TEST_F(EndToEnd, BothNamesOfALowerFileOfAnOverlayAreChanged) {
    if (UnderLauncher() || geteuid() != 0) GTEST_SKIP() << NoMount;
    for (const char* folder : {"lower", "upper", "work", "merged"}) Mkdir(folder);
    Write("lower/a.txt", "foo");
    ASSERT_EQ(link(Path("lower/a.txt").c_str(), Path("lower/b.txt").c_str()), 0);
    std::string options = "lowerdir=" + Path("lower") + ",upperdir=" + Path("upper") + ",workdir=" + Path("work");
    if (mount("overlay", Path("merged").c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "an overlay cannot be mounted here";
    RunResult result = RunBrelvan({"--quiet", "--strict", "-src", "foo", "-dest", "bar", "*.txt"}, Path("merged"));
    std::string a = Read("merged/a.txt"), b = Read("merged/b.txt");
    umount(Path("merged").c_str());
    EXPECT_EQ(result.Status, 0) << result.Out;
    EXPECT_EQ(a, "bar");
    EXPECT_EQ(b, "bar");
}

}  // namespace
