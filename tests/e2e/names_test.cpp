// Names beyond ASCII and paths beyond Windows' MAX_PATH, end to end. The
// Windows build meets them in UTF-16 and hands them on in UTF-8; the POSIX
// build takes the bytes as they are, and both must show the same.
#include <stdlib.h>
#include <unistd.h>

#include <map>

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

// Code pages and the bytes each gives the values it holds. Under Wine a
// program's code page follows the locale it runs in: C.UTF-8 gives 1252, and
// the others are made by .ci/windows in the folder BRELVAN_LOCALES names.
// POSIX has no code page: every value is its bytes as given.
struct CodePage {
    const char* Name;
    const char* Locale;  // null: the locale the tests run in
    std::map<std::string, std::string> Holds;
};

const std::vector<std::string> CodePageValues = {"ł", "日本", "\U0001F600", "€", "é"};

const CodePage WindowsCodePages[] = {
    {"1252", nullptr, {{"€", "\x80"}, {"é", "\xE9"}}},
    {"1250", "pl_PL.UTF-8", {{"ł", "\xB3"}, {"€", "\x80"}, {"é", "\xE9"}}},
    {"932", "ja_JP.UTF-8", {{"日本", "\x93\xFA\x96\x7B"}}},
    {"1253", "el_GR.UTF-8", {{"€", "\x80"}}},
};

CodePage BytesAsGiven() {
    CodePage page = {"bytes as given", nullptr, {}};
    for (const std::string& value : CodePageValues) page.Holds[value] = value;
    return page;
}

std::string Environment(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// The locale the program is started in, by UseChildLocale.
const char* ChildLocale;

void UseChildLocale() {
    if (!ChildLocale) return;
    setenv("LOCPATH", Environment("BRELVAN_LOCALES").c_str(), 1);
    setenv("LC_ALL", ChildLocale, 1);
}

// The code pages these tests can run in, and those they cannot, by name.
std::vector<CodePage> CodePagesAtHand(std::string* missing) {
    if (!UnderLauncher()) return {BytesAsGiven()};
    std::vector<CodePage> pages;
    const std::string folder = Environment("BRELVAN_LOCALES");
    for (const CodePage& page : WindowsCodePages) {
        if (!page.Locale || (!folder.empty() && access((folder + "/" + page.Locale).c_str(), F_OK) == 0))
            pages.push_back(page);
        else
            *missing += std::string(missing->empty() ? "" : ", ") + page.Name;
    }
    return pages;
}

// Without --utf8 a value is the code page's bytes, so that a file saved in
// that code page matches; a value the code page cannot hold would be
// another text (a look-alike, or '?'), so it ends the run before any file
// is touched. With --utf8 every value is its UTF-8 bytes, exactly.
TEST_F(Names, ValueTheCodePageLacksIsRefusedAndWithUtf8ReplacedExactly) {
    const int Refused = 1113 % 256;  // ERROR_NO_UNICODE_TRANSLATION, as a Unix status keeps it
    const std::string Message = " Value not in the ANSI code page: give --utf8 before it\r\n";
    std::string missing;
    for (const CodePage& page : CodePagesAtHand(&missing)) {
        ChildLocale = page.Locale;
        for (const std::string& value : CodePageValues) {
            auto held = page.Holds.find(value);
            const std::string inCodePage = held == page.Holds.end() ? "" : held->second;
            const bool twoFiles = !inCodePage.empty() && inCodePage != value;
            for (bool utf8 : {false, true}) {
                SCOPED_TRACE(std::string(page.Name) + ", " + value + (utf8 ? ", --utf8" : ""));
                Write("utf8.txt", "<" + value + ">");
                if (twoFiles) Write("cp.txt", "<" + inCodePage + ">");
                std::vector<std::string> arguments = {"-src", value, "-dest", "[" + value + "]", "*.txt"};
                if (utf8) arguments.insert(arguments.begin(), "--utf8");
                RunResult result = Run(arguments, UseChildLocale);
                const std::string matched = utf8 ? value : inCodePage;
                if (matched.empty()) {
                    EXPECT_EQ(result.Status, Refused);
                    EXPECT_EQ(result.Out.substr(0, B.size()), B);
                    EXPECT_TRUE(result.Out.size() > Message.size() &&
                                result.Out.substr(result.Out.size() - Message.size()) == Message)
                        << result.Out;
                    EXPECT_EQ(Read("utf8.txt"), "<" + value + ">");
                    continue;
                }
                EXPECT_EQ(result.Status, 0);
                EXPECT_EQ(Read("utf8.txt"), matched == value ? "<[" + value + "]>" : "<" + value + ">");
                if (twoFiles) {
                    EXPECT_EQ(Read("cp.txt"), matched == inCodePage ? "<[" + inCodePage + "]>" : "<" + inCodePage + ">");
                }
            }
        }
    }
    ChildLocale = nullptr;
    if (!missing.empty()) GTEST_SKIP() << "no locale for the code pages " << missing << " (see BRELVAN_LOCALES)";
}

// An excluded name may hold any character, and keeps the walk out of that
// directory alone: on Windows the ANSI line would give ?? for the two
// Japanese characters, which excludes every name of two, and for é a byte
// that matches no name.
TEST_F(Names, ExcludedNamesInAnyScriptKeepOnlyTheirDirectoryOut) {
    const std::string excluded[] = {"é", "日本"}, walked[] = {"e", "ab"};
    for (const std::string& name : {excluded[0], excluded[1], walked[0], walked[1]}) {
        Mkdir(name);
        Write(name + "/a.txt", "foo");
    }
    RunResult result = Run({"-R", "--exclude", "é", "--exclude=日本", "-src", "foo", "-dest", "bar", "*.txt"});
    EXPECT_EQ(result.Status, 0);
    for (const std::string& name : excluded) EXPECT_EQ(Read(name + "/a.txt"), "foo") << name;
    for (const std::string& name : walked) EXPECT_EQ(Read(name + "/a.txt"), "bar") << name;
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
