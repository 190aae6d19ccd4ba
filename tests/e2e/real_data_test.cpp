// Real data: a copy of C and C++ headers that Debian installs, rewritten by
// the program, every file compared with the rule applied in the test.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/replace_rule.h"

namespace fs = std::filesystem;

namespace {

// Any directory that is missing is skipped when copying.
const char* const Sources[] = {"/usr/include/linux", "/usr/include/c++", "/usr/include/x86_64-linux-gnu"};

// Copies regular files and directories only: a link could lead the run out
// of the copy and into the system's own files.
size_t CopyTree(const fs::path& from, const fs::path& to) {
    // is_directory follows a link, so recursion is turned off for a link to a directory. Links of
    // any kind are neither copied nor counted. The result is the number of regular files copied.
    size_t files = 0;
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        fs::path target = to / fs::relative(it->path(), from);
        if (it->is_symlink()) {
            if (it->is_directory()) it.disable_recursion_pending();
        } else if (it->is_directory()) {
            fs::create_directories(target);
        } else if (it->is_regular_file()) {
            fs::copy_file(it->path(), target);
            ++files;
        }
    }
    return files;
}

// The launcher runs the Windows build, whose names match without regard to case.
bool NameMatches(const std::string& name, const std::string& suffix) {
    // Each suffix is written in lower case. An empty suffix matches every name.
    if (name.size() < suffix.size()) return false;
    std::string tail = name.substr(name.size() - suffix.size());
    if (UnderLauncher())
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == suffix;
}

// Maps each regular file's full path to its bytes.
std::map<std::string, std::string> ReadTree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[entry.path().string()] = ReadBytes(entry.path().string());
    return files;
}

struct RealCase {
    std::vector<std::string> Switches;
    // The -e case passes "\\n" on the command line, while the rule is given the real LF.
    std::string Search, Replacement;  // decoded
    std::string Suffix;               // the mask is "*" + Suffix
};

TEST_F(EndToEnd, RealHeadersMatchTheRuleFileByFile) {
    size_t copied = 0;
    for (const char* source : Sources)
        if (fs::is_directory(source)) copied += CopyTree(source, Path("tree") + source);
    if (copied < 1000) GTEST_SKIP() << "too few system headers to copy (" << copied << ")";

    // The cases run in turn on the same tree. Each one starts from what the one before it left.
    // The empty suffix makes the mask "*", so "const " is removed from every file.
    const RealCase cases[] = {
        {{"-src", "struct", "-dest", "STRUCT"}, "struct", "STRUCT", ".h"},
        {{"-src", "const ", "-dest", ""}, "const ", "", ""},
        {{"-src", "int", "-dest", "integer_type"}, "int", "integer_type", ".h"},
        {{"-e", "-src", "\\n", "-dest", "\\r\\n"}, "\n", "\r\n", ".h"},
    };
    for (const RealCase& c : cases) {
        std::map<std::string, std::string> before = ReadTree(Path("tree"));
        std::vector<std::string> arguments = {"-R"};
        arguments.insert(arguments.end(), c.Switches.begin(), c.Switches.end());
        arguments.push_back("*" + c.Suffix);
        RunResult result = RunBrelvan(arguments, Path("tree"));
        ASSERT_EQ(result.Status, 0) << c.Search;
        size_t matching = 0;
        for (const auto& [path, bytes] : before) {
            bool matches = NameMatches(fs::path(path).filename().string(), c.Suffix);
            matching += matches;
            // A file shorter than the search text is expected to stay as it was.
            std::string expected = matches && bytes.size() >= c.Search.size()
                                       ? ReplaceByRule(bytes, c.Search, c.Replacement)
                                       : bytes;
            ASSERT_EQ(ReadBytes(path), expected) << path << " after replacing " << c.Search;
        }
        size_t lines = 0;
        // Every file that matches the mask must be reported as Processed exactly once, whether or
        // not it changed.
        for (size_t at = 0; (at = result.Out.find(" Processed\r\n", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, matching) << c.Search;
    }
}

}  // namespace
