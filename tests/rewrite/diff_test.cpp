#include "rewrite/diff.h"

#include "tests/support/fake_test.h"

namespace {

struct DiffCase {
    std::string Before;
    std::string After;
    std::string Hunks;
};

const std::string Ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";

const DiffCase DiffCases[] = {
    {"same\n", "same\n", ""},
    {"a\nfoo\nc\n", "a\nbar\nc\n", "@@ -1,3 +1,3 @@\n a\n-foo\n+bar\n c\n"},
    // Three lines of context, taken from the shared prefix and suffix.
    {Ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n", "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
    // Changes seven lines apart make two hunks, six apart one.
    {Ten, "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n",
     "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+ten\n"},
    {Ten, "1\ntwo\n3\n4\n5\n6\n7\n8\nnine\n10\n",
     "@@ -1,10 +1,10 @@\n 1\n-2\n+two\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+nine\n 10\n"},
    // A change that adds or removes lines.
    {"a\nb\nc\n", "a\nx\ny\nc\n", "@@ -1,3 +1,4 @@\n a\n-b\n+x\n+y\n c\n"},
    {"a\r\nb\r\nc\r\n", "a\r\nbc\r\n", "@@ -1,3 +1,2 @@\n a\r\n-b\r\n-c\r\n+bc\r\n"},
    {"a\nb\nc\nd\n", "a\nc\nd\n", "@@ -1,4 +1,3 @@\n a\n-b\n c\n d\n"},
    // A CR of the content's own stays in its line.
    {"x\r\nfoo\r\n", "x\r\nbar\r\n", "@@ -1,2 +1,2 @@\n x\r\n-foo\r\n+bar\r\n"},
    // A last line without LF, on either side or both.
    {"a\nfoo", "a\nbar",
     "@@ -1,2 +1,2 @@\n a\n-foo\n\\ No newline at end of file\n+bar\n\\ No newline at end of file\n"},
    {"a\nfoo", "a\nfoo\n", "@@ -1,2 +1,2 @@\n a\n-foo\n\\ No newline at end of file\n+foo\n"},
    {"foo\nz", "bar\nz", "@@ -1,2 +1,2 @@\n-foo\n+bar\n z\n\\ No newline at end of file\n"},
    {"foo", "", "@@ -1 +0,0 @@\n-foo\n\\ No newline at end of file\n"},
};

using Diff = FakeSystemTest;

TEST_F(Diff, PrintsHunksAsGitDoes) {
    for (const DiffCase& c : DiffCases) {
        SCOPED_TRACE(c.Before + " -> " + c.After);
        fake::Reset();
        PrintDiffHunks({reinterpret_cast<const uint8_t*>(c.Before.data()), static_cast<uint32_t>(c.Before.size())},
                       {reinterpret_cast<const uint8_t*>(c.After.data()), static_cast<uint32_t>(c.After.size())});
        EXPECT_EQ(fake::ConsoleOutput(), c.Hunks);
    }
}

// Far more changed lines than the line-by-line search follows: the span is
// shown removed and added whole, and still gives the new content.
TEST_F(Diff, ManyEditsShowTheSpanWhole) {
    std::string before, after, expected = "@@ -1,1500 +1,1501 @@\n";
    for (int i = 0; i < 1500; ++i) {
        before += "a" + std::to_string(i) + "\n";
        after += "b" + std::to_string(i) + "\n";
    }
    after += "end\n";
    for (int i = 0; i < 1500; ++i) expected += "-a" + std::to_string(i) + "\n";
    for (int i = 0; i < 1500; ++i) expected += "+b" + std::to_string(i) + "\n";
    expected += "+end\n";
    PrintDiffHunks({reinterpret_cast<const uint8_t*>(before.data()), static_cast<uint32_t>(before.size())},
                   {reinterpret_cast<const uint8_t*>(after.data()), static_cast<uint32_t>(after.size())});
    EXPECT_EQ(fake::ConsoleOutput(), expected);
}

}  // namespace
