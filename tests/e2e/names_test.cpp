// Names beyond ASCII and paths beyond Windows' MAX_PATH, end to end. The
// Windows build meets them in UTF-16 and hands them on in UTF-8; the POSIX
// build takes the bytes as they are, and both must show the same.
#include "tests/e2e/e2e_fixture.h"

namespace {

const std::string B = Banner;

std::string Processed(std::initializer_list<std::string> names) {
    std::string out = B;
    for (const std::string& name : names) out += name + " Processed\r\n";
    return out;
}

struct NameCase {
    const char* What;
    std::string Name;
};

const NameCase NameCases[] = {
    {"Greek", "Ελληνικά"},
    {"Japanese", "日本語"},
    {"an emoji beyond the 16-bit range", "\U0001F600"},
    {"a combining accent", "e\xCC\x81t\xC3\xA9"},  // e and U+0301, then U+00E9
};

using Names = EndToEnd;

// Each name as a file and as the directory above a file of that name; with
// --utf8 a pipe takes the names in UTF-8 on Windows too.
TEST_F(Names, FilesAndDirectoriesNamedInAnyScriptAreFoundChangedAndReported) {
    int number = 0;
    for (const NameCase& c : NameCases) {
        SCOPED_TRACE(c.What);
        const std::string top = "case" + std::to_string(++number);
        const std::string file = c.Name + ".txt";
        Mkdir(top);
        Write(top + "/" + file, "foo");
        Mkdir(top + "/" + c.Name);
        Write(top + "/" + c.Name + "/" + file, "foo");
        RunResult result = Run({"--utf8", "-R", "-src", "foo", "-dest", "bar", top + "/*.txt"});
        EXPECT_EQ(result.Out, Processed({file, file}));
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(Read(top + "/" + file), "bar");
        EXPECT_EQ(Read(top + "/" + c.Name + "/" + file), "bar");
    }
}

// A mask may name any character, in its pattern and its directory part;
// it never matches a name it does not spell.
TEST_F(Names, MasksInAnyScriptMatchOnlyWhatTheyName) {
    Write("日本語.txt", "foo");
    Write("abc.txt", "foo");
    Write("Ελληνικά.txt", "foo");
    Mkdir("資料");
    Write("資料/表.txt", "foo");
    struct Case {
        std::string Mask;
        std::string File;
    } cases[] = {
        {"日本語*.txt", "日本語.txt"},
        {"資料/*.txt", "表.txt"},
        {"*ληνικά.txt", "Ελληνικά.txt"},
    };
    for (const Case& c : cases) {
        RunResult result = Run({"--utf8", "-src", "foo", "-dest", "bar", c.Mask});
        EXPECT_EQ(result.Out, Processed({c.File})) << c.Mask;
        EXPECT_EQ(result.Status, 0) << c.Mask;
    }
    EXPECT_EQ(Read("abc.txt"), "foo");
}

// Without --utf8 a pipe takes the names in the ANSI code page on Windows,
// '?' for each character it lacks (no single-byte code page has Japanese);
// POSIX passes the bytes on.
TEST_F(Names, WithoutUtf8APipeTakesNamesInTheCodePage) {
    Write("日本語.txt", "foo");
    RunResult result = Run({"-src", "foo", "-dest", "bar", "*.txt"});
    EXPECT_EQ(result.Out, Processed({UnderLauncher() ? "???.txt" : "日本語.txt"}));
    EXPECT_EQ(Read("日本語.txt"), "bar");
}

// A value keeps the bytes of the ANSI command line, so that a file saved in
// the code page (1252 under the Wine of these tests) matches é as its one
// byte; with --utf8 the value is UTF-8, as most files are today. POSIX takes
// every argument's bytes as they are, with or without --utf8.
TEST_F(Names, ValuesAreTheCodePagesBytesOrWithUtf8UnicodesBytes) {
    if (!UnderLauncher()) GTEST_SKIP() << "POSIX takes every argument's bytes as they are";
    const std::string codePage = "caf\xE9 here", utf8 = "caf\xC3\xA9 here";
    struct Case {
        bool Utf8;
        std::string CodePageAfter, Utf8After;
    } cases[] = {{false, "tea here", utf8}, {true, codePage, "tea here"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Utf8 ? "--utf8" : "the code page");
        Write("cp1252.txt", codePage);
        Write("utf8.txt", utf8);
        std::vector<std::string> arguments = {"-src", "café", "-dest", "tea", "*.txt"};
        if (c.Utf8) arguments.insert(arguments.begin(), "--utf8");
        EXPECT_EQ(Run(arguments).Status, 0);
        EXPECT_EQ(Read("cp1252.txt"), c.CodePageAfter);
        EXPECT_EQ(Read("utf8.txt"), c.Utf8After);
    }
}

// 40 levels whose deepest file lies 800 characters below the start folder,
// three times what MAX_PATH holds: the walk reaches every level, and comes
// back to handle the start folder's own file.
TEST_F(Names, TreeFarDeeperThanMaxPathIsWalkedWhole) {
    std::string path = "";
    std::vector<std::string> expected;
    for (int level = 1; level <= 40; ++level) {
        std::string name = "directory_level_" + std::to_string(level);
        path += name + std::string(19 - name.size(), '_') + "/";
        Mkdir(path);
        Write(path + "f.txt", "foo");
        expected.insert(expected.begin(), "f.txt");
    }
    ASSERT_EQ((path + "f.txt").size(), 805u);
    Write("top.txt", "foo");
    expected.push_back("top.txt");
    RunResult result = Run({"-R", "-src", "foo", "-dest", "bar", "*.txt"});
    std::string out = B;
    for (const std::string& name : expected) out += name + " Processed\r\n";
    EXPECT_EQ(result.Out, out);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Read(path + "f.txt"), "bar");
    EXPECT_EQ(Read("top.txt"), "bar");
}

}  // namespace
