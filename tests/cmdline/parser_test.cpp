#include "cmdline/parser.h"

#include <algorithm>

#include "cmdline/command_line.h"
#include "cmdline/values.h"

#include "console/messages.h"

#include "tests/support/fake_test.h"

namespace {

const std::string U = UsageText;

struct ParseCase {
    std::string Line;
    bool Work;
    std::string Mask;
    uint8_t Recursive;
    uint8_t Escapes;
    std::string Search;
    std::string Replace;
    std::string Console;
    int Status;  // -1: the parse returned
    std::string More;  // the masks after the first, each followed by '|'
};

const std::string Z(1, '\0');
const std::string After = MessageSwitchAfterMask;

const ParseCase ParseCases[] = {
    {"", false, "", 0, 0, "", "", "", -1, ""},
    {"   ", false, "", 0, 0, "", "", "", -1, ""},
    {"brelvan", false, "", 0, 0, "", "", U, -1, ""},
    {"brelvan  \t", false, "", 0, 0, "", "", U, -1, ""},
    {"\"C:\\Program Files\\brelvan.exe\" -R *.c", true, "*.c", 1, 0, "", "", "", -1, ""},
    {"\"C:\\Program Files\\brelvan.exe -R *.c", false, "", 0, 0, "", "", U, -1, ""},
    {"brelvan -R -src foo -dest bar *.txt", true, "*.txt", 1, 0, "foo", "bar", "", -1, ""},
    {"brelvan -src \"Vasia Pupkin\" -dest \"Old Nick\" *.txt", true, "*.txt", 0, 0, "Vasia Pupkin", "Old Nick", "",
     -1, ""},
    {"brelvan -h", false, "", 0, 0, "", "", U, -1, ""},
    {"brelvan -? x", true, "x", 0, 0, "", "", U, -1, ""},
    {"brelvan -h x", true, "x", 0, 0, "", "", U, -1, ""},
    {"brelvan -help", true, "elp", 0, 0, "", "", U, -1, ""},  // prefix match, then the rest is the mask
    {"brelvan -Rx", true, "x", 1, 0, "", "", "", -1, ""},
    // A mistyped switch: -R and the mask "ecursive", after which -src cannot stand.
    {"brelvan -Recursive -src a x", false, "", 1, 0, "", "", "-src" + After, 1, ""},
    {"brelvan -destination new x", true, "new", 0, 0, "", "ination", "", -1, "x|"},
    {"brelvan -r x", false, "", 0, 0, "", "", "-r Invalid switch\r\n", 1, ""},
    {"brelvan -E x", false, "", 0, 0, "", "", "-E Invalid switch\r\n", 1, ""},
    {"brelvan -d x", false, "", 0, 0, "", "", "-d Invalid switch\r\n", 1, ""},
    {"brelvan -R -xyz\tmore", false, "", 1, 0, "", "", "-xyz Invalid switch\r\n", 1, ""},
    {"brelvan -", false, "", 0, 0, "", "", "- Invalid switch\r\n", 1, ""},
    {"brelvan -src -dest x", true, "x", 0, 0, "-dest", "", "", -1, ""},
    {"brelvan -srcabc x", true, "x", 0, 0, "abc", "", "", -1, ""},
    {"brelvan -src a -src b x", true, "x", 0, 0, "b", "", "", -1, ""},
    {"brelvan -R -R x", true, "x", 1, 0, "", "", "", -1, ""},
    {"brelvan -src", false, "", 0, 0, "", "", "", -1, ""},
    {"brelvan -src a -R", false, "", 1, 0, "a", "", "", -1, ""},
    {"brelvan -e -src \\r\\n -dest \\0 x", true, "x", 0, 1, "\r\n", Z, "", -1, ""},
    {"brelvan -src \\n -e -dest \\n x", true, "x", 0, 1, "\\n", "\n", "", -1, ""},  // -e acts on later values
    {"brelvan -e -src a\\qb -dest \"\\\\\" x", true, "x", 0, 1, "a\"b", "\\", "", -1, ""},
    {"brelvan -e -src \"x\\\" -dest y m", true, "m", 0, 1, "x", "y", "", -1, ""},
    {"brelvan -src a -dest \"\" x", true, "x", 0, 0, "a", "", "", -1, ""},
    {"brelvan -src \"a\"b x", true, "b", 0, 0, "a", "", "", -1, "x|"},
    {"brelvan -src \"abc x", false, "", 0, 0, "", "", U, -1, ""},
    {"brelvan -src a -dest \"b\rc\" x", false, "", 0, 0, "a", "", U, -1, ""},
    {"brelvan \"*.txt", false, "", 0, 0, "", "", U, -1, ""},
    // Every word after the mask is one more mask; a switch there ends the run.
    {"brelvan \"my files/*.txt\" -R", false, "", 0, 0, "", "", "-R" + After, 1, ""},
    {"brelvan a.txt b.txt \"c d.txt\"", true, "a.txt", 0, 0, "", "", "", -1, "b.txt|c d.txt|"},
    {"brelvan a.txt -src x", false, "", 0, 0, "", "", "-src" + After, 1, ""},
    {"brelvan a.txt -e", false, "", 0, 0, "", "", "-e" + After, 1, ""},
    {"brelvan a.txt -x", false, "", 0, 0, "", "", "-x" + After, 1, ""},
    {"brelvan -h a.txt -R", false, "", 0, 0, "", "", U + "-R" + After, 1, ""},
    {"brelvan a.txt \"b", false, "", 0, 0, "", "", U, -1, ""},
    // After "--" every word is a mask, also one that begins with a minus.
    {"brelvan -src a -- -x.txt -R", true, "-x.txt", 0, 0, "a", "", "", -1, "-R|"},
    {"brelvan a.txt -- -x.txt -- --summary", true, "a.txt", 0, 0, "", "", "", -1, "-x.txt|--|--summary|"},
    {"brelvan -R--", false, "", 1, 0, "", "", "", -1, ""},
    {"brelvan a.txt   ", true, "a.txt", 0, 0, "", "", "", -1, ""},
    {"brelvan a.txt --summary", true, "a.txt", 0, 0, "", "", "", -1, ""},
    {"brelvan a.txt --summary -R", false, "", 0, 0, "", "", "-R" + After, 1, ""},
    {"brelvan \"\"", true, "", 0, 0, "", "", "", -1, ""},
    // On POSIX "/?" is a mask; on Windows, as the first word, the usage
    // screen (shown end to end).
    {"brelvan /?", true, "/?", 0, 0, "", "", "", -1, ""},
    {"brelvan -R /?", true, "/?", 1, 0, "", "", "", -1, ""},
};

std::string Line;
ParseResult Result;
void ParseLine() {
    ASSERT_TRUE(TakeCommandLine(Line.c_str(), Line.c_str()));
    Result = ParseCommandLine(State.CommandBuffer, &FakeSystemTest::Options);
}

// The masks after the first, each followed by '|'.
std::string MoreMasks() {
    std::string more;
    uint32_t cursor = 0;
    while (const char* mask = NextMask(&cursor)) more += std::string(mask) + "|";
    return more;
}

std::string Bytes(const TextValue& value) { return value.Length ? std::string(value.Start, value.Length) : ""; }

using Parser = FakeSystemTest;

// Parses line from a fresh state: the status of its fatal end, or -1 when
// the parse returned.
int ParseFresh(const std::string& line) {
    memset(&State, 0, sizeof State);
    FakeSystemTest::Options = {};
    State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
    fake::Reset();
    Line = line;
    int status = 0;
    return fake::RunUntilExit(ParseLine, &status) ? status : -1;
}

// What a parse that returned found: work with its mask, or nothing to do.
void ExpectResult(int status, bool work, const std::string& mask) {
    if (status != -1) return;
    EXPECT_EQ(Result == ParseResult::WorkToDo, work);
    if (work && !mask.empty()) {
        EXPECT_EQ(std::string(State.NameBuffer), mask);
    }
}

TEST_F(Parser, ReadsEachLineOfTheTable) {
    for (const ParseCase& c : ParseCases) {
        int status = ParseFresh(c.Line);
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(status, c.Status);
        EXPECT_EQ(fake::ConsoleOutput(), c.Console);
        EXPECT_EQ(State.Recursive, c.Recursive);
        EXPECT_EQ(State.ProcessEscapes, c.Escapes);
        EXPECT_EQ(Bytes(State.SearchText), c.Search);
        EXPECT_EQ(Bytes(State.ReplaceText), c.Replace);
        EXPECT_EQ(fake::ErrorOutput(), "");
        ExpectResult(status, c.Work, c.Mask);
        if (status == -1) {
            EXPECT_EQ(MoreMasks(), c.More);
        }
    }
}

struct LongOptionCase {
    std::string Line;
    bool Work;
    std::string Mask;
    std::string Flags;     // the long options set, in table order
    std::string Excludes;  // the kept patterns, each followed by '|'
    std::string Console;
    int Status;  // -1: the parse returned
};

const std::string Help = U + LongOptionsText;

const LongOptionCase LongOptionCases[] = {
    {"brelvan --dry-run -src a x", true, "x", "dry-run", "", "", -1},
    {"brelvan --summary x", true, "x", "summary", "", "", -1},
    {"brelvan --exclude .git --exclude=node* -R x", true, "x", "", ".git|node*|", "", -1},
    {"brelvan --exclude \"my dir\" x", true, "x", "", "my dir|", "", -1},
    {"brelvan --exclude -R x", true, "x", "", "-R|", "", -1},  // a value, like -src's
    {"brelvan --help -R x", false, "", "", "", Help, -1},
    {"brelvan --version x", false, "", "", "", "", -1},
    {"brelvan --utf8 x", true, "x", "utf8", "", "", -1},
    {"brelvan --utf8=yes x", false, "", "", "", "--utf8=yes Invalid switch\r\n", 1},
    {"brelvan -h --version", false, "", "", "", U, -1},
    {"brelvan --dry x", false, "", "", "", "--dry Invalid switch\r\n", 1},
    {"brelvan --dry-runs x", false, "", "", "", "--dry-runs Invalid switch\r\n", 1},
    {"brelvan --dry-run=yes x", false, "", "", "", "--dry-run=yes Invalid switch\r\n", 1},
    {"brelvan --Help", false, "", "", "", "--Help Invalid switch\r\n", 1},
    {"brelvan -- x", true, "x", "", "", "", -1},
    {"brelvan --- x", false, "", "", "", "--- Invalid switch\r\n", 1},
    {"brelvan --exclude", false, "", "", "", std::string("--exclude") + MessageInvalidExcludePattern, 1},
    {"brelvan --exclude= x", false, "", "", "", std::string("--exclude=") + MessageInvalidExcludePattern, 1},
    {"brelvan --exclude a/b x", false, "", "", "", std::string("--exclude") + MessageInvalidExcludePattern, 1},
    {"brelvan --exclude \"a", false, "", "", "", U, -1},
    // Long options after the mask are read as well; other words are skipped.
    {"brelvan -src a x --dry-run", true, "x", "dry-run", "", "", -1},
    {"brelvan x y --exclude .git --summary", true, "x", "summary", ".git|", "", -1},
    {"brelvan --quiet --strict --diff x", true, "x", "quiet strict diff", "", "", -1},
    {"brelvan --quiet -h x", true, "x", "quiet", "", U, -1},
    {"brelvan x --quiet=1", false, "", "", "", "--quiet=1 Invalid switch\r\n", 1},
    {"brelvan x --dryrun", false, "", "", "", "--dryrun Invalid switch\r\n", 1},
    {"brelvan x --help", false, "", "", "", Help, -1},
    {"brelvan x --version -R", false, "", "", "", "", -1},
    {"brelvan --pairs p.tsv --word --ignore-case x", true, "x", "word ignore-case pairs=p.tsv", "", "", -1},
    {"brelvan --pairs=\"my pairs.tsv\" x", true, "x", "pairs=my pairs.tsv", "", "", -1},
    {"brelvan --pairs -R x", true, "x", "pairs=-R", "", "", -1},  // a value, like -src's
    {"brelvan x --pairs a --pairs b", true, "x", "pairs=b", "", "", -1},
    {"brelvan --pairs= x", false, "", "", "", std::string("--pairs=") + MessagePairsFileNameMissing, 1},
    {"brelvan x --pairs", false, "", "", "", std::string("--pairs") + MessagePairsFileNameMissing, 1},
    {"brelvan --pairs \"a x", false, "", "", "", U, -1},
    {"brelvan --word=1 x", false, "", "", "", "--word=1 Invalid switch\r\n", 1},
    {"brelvan --words x", false, "", "", "", "--words Invalid switch\r\n", 1},
    {"brelvan --ignore x", false, "", "", "", "--ignore Invalid switch\r\n", 1},
    {"brelvan --adjacent --skip-binary x", true, "x", "adjacent skip-binary", "", "", -1},
    {"brelvan --list-changed --null x", true, "x", "list-changed null", "", "", -1},
    {"brelvan --list-changed --diff x", false, "", "diff list-changed", "",
     std::string("--list-changed") + MessageListChangedWithDiff, 1},
    {"brelvan --adjacent=1 x", false, "", "", "", "--adjacent=1 Invalid switch\r\n", 1},
    // A file list stands in for the masks.
    {"brelvan --files-from list.txt -src a", true, "", "list=list.txt", "", "", -1},
    {"brelvan -src a --files0-from=-", true, "", "list0=-", "", "", -1},
    {"brelvan --files0-from a --files-from b", true, "", "list=b", "", "", -1},
    {"brelvan --files-from \"\" -src a", false, "", "", "", std::string("--files-from") + MessageFileListNameMissing,
     1},
    {"brelvan --files-from l x.txt", false, "", "list=l", "", std::string("x.txt") + MessageFileListWithMask, 1},
    {"brelvan -R --files-from l", false, "", "list=l", "", std::string("-R") + MessageFileListWithRecursive, 1},
    {"brelvan --files-from l --help", false, "", "list=l", "", Help, -1},
};

std::string FlagsSet() {
    const RunOptions& o = FakeSystemTest::Options;
    std::string flags;
    const std::pair<uint8_t, const char*> named[] = {
        {o.DryRun, "dry-run"},         {o.ShowSummary, "summary"},   {o.Quiet, "quiet"},
        {o.Strict, "strict"},          {o.ShowDiff, "diff"},         {o.Utf8, "utf8"},
        {o.WholeWord, "word"},         {o.IgnoreCase, "ignore-case"}, {o.Adjacent, "adjacent"},
        {o.SkipBinary, "skip-binary"}, {o.ListChanged, "list-changed"}, {o.NullEnded, "null"}};
    for (const auto& flag : named)
        if (flag.first) flags += (flags.empty() ? "" : " ") + std::string(flag.second);
    if (o.PairsFile) flags += (flags.empty() ? "pairs=" : " pairs=") + std::string(o.PairsFile);
    if (o.FileList)
        flags += (flags.empty() ? "" : " ") + std::string(o.FileListNulSeparated ? "list0=" : "list=") + o.FileList;
    return flags;
}

std::string KeptExcludes() {
    std::string kept;
    const RunOptions& options = FakeSystemTest::Options;
    for (uint32_t i = 0; i < options.ExcludeLength; ++i)
        kept += options.ExcludePatterns[i] == '\0' ? '|' : options.ExcludePatterns[i];
    return kept;
}

TEST_F(Parser, ReadsLongOptionsAsWholeWords) {
    for (const LongOptionCase& c : LongOptionCases) {
        int status = ParseFresh(c.Line);
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(status, c.Status);
        EXPECT_EQ(fake::ConsoleOutput(), c.Console);
        EXPECT_EQ(FlagsSet(), c.Flags);
        EXPECT_EQ(KeptExcludes(), c.Excludes);
        ExpectResult(status, c.Work, c.Mask);
    }
}

TEST_F(Parser, ValuesPointIntoTheCommandBuffer) {
    Line = "brelvan -src foo -dest \"b r\" x";
    int status;
    ASSERT_FALSE(fake::RunUntilExit(ParseLine, &status));
    EXPECT_EQ(State.SearchText.Start, State.CommandBuffer + 13);
    EXPECT_EQ(State.ReplaceText.Start, State.CommandBuffer + 24);
}

// On Windows the ANSI line loses what its code page lacks, or puts a
// look-alike in its place; the same line in UTF-8 keeps every character.
// The mask comes from the UTF-8 line; a value from the ANSI line must be the
// text the UTF-8 line has there, or the run ends, the value named as typed.
struct TwoLineCase {
    std::string Ansi;
    std::string Utf8;
    bool Work;
    std::string Mask;
    std::string Search;
    std::string Replace;
    std::string Console;
    int Status;  // -1: the parse returned
    std::string More;  // the masks after the first, each followed by '|'
};

const std::string NotInCodePage = MessageValueNotInCodePage;
// The refusal's status, as a POSIX exit status keeps it: its low byte.
const int Refused = sys::ErrorNoUnicodeTranslation & 0xFF;

const TwoLineCase TwoLineCases[] = {
    {"brelvan ???*.txt", "brelvan 日本語*.txt", true, "日本語*.txt", "", "", "", -1, ""},
    {"brelvan -R ??\\*.txt x", "brelvan -R 資料\\*.txt x", true, "資料\\*.txt", "", "", "", -1, "x|"},
    {"brelvan a ??.txt", "brelvan a 日本.txt", true, "a", "", "", "", -1, "日本.txt|"},
    {"brelvan -src ab -dest é x?", "brelvan -src ab -dest é xγ", true, "xγ", "ab", "é", "", -1, ""},
    {"brelvan -src ?? -dest é x", "brelvan -src αβ -dest é x", false, "", "", "", "αβ" + NotInCodePage, Refused, ""},
    {"brelvan -src a -dest l x", "brelvan -src a -dest ł x", false, "", "a", "", "ł" + NotInCodePage, Refused, ""},
    {"brelvan -src \"plain l\" x", "brelvan -src \"plain ł\" x", false, "", "", "", "\"plain ł\"" + NotInCodePage,
     Refused, ""},
    {"brelvan -srcl x", "brelvan -srcł x", false, "", "", "", "ł" + NotInCodePage, Refused, ""},
    // Compared as typed, before -e decodes them.
    {"brelvan -e -src a\\t? x", "brelvan -e -src a\\tα x", false, "", "", "", "a\\tα" + NotInCodePage, Refused, ""},
    {"brelvan --utf8 -src ?? -dest \"? ?\" x", "brelvan --utf8 -src αβ -dest \"γ δ\" x", true, "x", "αβ", "γ δ", "",
     -1, ""},
    {"brelvan -e --utf8 -src a\\t? -dest \\0 m", "brelvan -e --utf8 -src a\\tα -dest \\0 m", true, "m", "a\tα",
     std::string(1, '\0'), "", -1, ""},
    // --utf8 acts on the values after it only.
    {"brelvan -src ? --utf8 -dest ? x", "brelvan -src α --utf8 -dest β x", false, "", "", "", "α" + NotInCodePage,
     Refused, ""},
    // A fullwidth quote that the code page turned into '"' quotes nothing.
    {"brelvan \"a b\"", "brelvan ＂a b＂", true, "＂a", "", "", "", -1, ""},
    {"brelvan -src \"a b\" x", "brelvan -src ＂a b＂ x", false, "", "", "", "＂a" + NotInCodePage, Refused, ""},
    {"brelvan -src \"a\" x", "brelvan -src \"a＂ x", false, "", "", "", "\"a＂" + NotInCodePage, Refused, ""},
};

const TwoLineCase* Lines;
void ParseTwoLines() {
    ASSERT_TRUE(TakeCommandLine(Lines->Ansi.c_str(), Lines->Utf8.c_str()));
    Result = ParseCommandLine(State.CommandBuffer, &FakeSystemTest::Options);
}

TEST_F(Parser, ReadsTheMaskFromTheUtf8LineAndRefusesValuesTheAnsiLineChanged) {
    for (const TwoLineCase& c : TwoLineCases) {
        SCOPED_TRACE(c.Ansi);
        memset(&State, 0, sizeof State);
        State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
        fake::Reset();
        Options = {};
        Lines = &c;
        int status = 0;
        EXPECT_EQ(fake::RunUntilExit(ParseTwoLines, &status) ? status : -1, c.Status);
        EXPECT_EQ(fake::ConsoleOutput(), c.Console);
        ExpectResult(c.Status, c.Work, c.Mask);
        EXPECT_EQ(Bytes(State.SearchText), c.Search);
        EXPECT_EQ(Bytes(State.ReplaceText), c.Replace);
        EXPECT_EQ(MoreMasks(), c.More);
    }
}

// The limit of 259 bytes is for the line without its long options and the
// masks after the first: a line of many excludes and masks is read whole.
TEST_F(Parser, LongOptionsAndLaterMasksDoNotCountTowardTheLimit) {
    std::string excludes, masks;
    for (int i = 0; i < 12; ++i) excludes += " --exclude=directory_" + std::to_string(i);
    for (int i = 0; i < 30; ++i) masks += " file_" + std::to_string(i) + ".txt";
    const std::string specified = "brelvan -src a -dest " + std::string(259 - 31, 'x') + " first.txt";
    ASSERT_EQ(specified.size(), 259u);
    Line = specified + excludes + " --summary" + masks + " --quiet";
    ASSERT_EQ(ParseFresh(Line), -1);
    EXPECT_EQ(Result, ParseResult::WorkToDo);
    EXPECT_EQ(std::string(State.NameBuffer), "first.txt");
    EXPECT_EQ(Bytes(State.ReplaceText), std::string(259 - 31, 'x'));
    EXPECT_EQ(FlagsSet(), "summary quiet");
    EXPECT_EQ(KeptExcludes().size(), excludes.size() - 12 * std::string(" --exclude=").size() + 12);
    const std::string more = MoreMasks();
    EXPECT_EQ(more.substr(0, 11), "file_0.txt|");
    EXPECT_EQ(std::count(more.begin(), more.end(), '|'), 30);
    // One byte more in the specified part is too long, wherever it stands.
    for (const std::string& line : {"brelvan -R -src a -dest " + std::string(259 - 31, 'x') + " first.txt" + masks,
                                    specified + "x" + excludes}) {
        SCOPED_TRACE(line.substr(0, 40));
        EXPECT_FALSE(TakeCommandLine(line.c_str(), line.c_str()));
    }
}

// A long option is applied at the place it stood among the switches: --utf8
// reads the values after it, and a usage screen or an invalid switch before
// a long option comes first.
TEST_F(Parser, LongOptionsApplyInTheirPlace) {
    const struct {
        std::string Line;
        std::string Console;
        int Status;
    } cases[] = {
        {"brelvan -h --exclude a/b x", U + "--exclude" + MessageInvalidExcludePattern, 1},
        {"brelvan --exclude a/b -h x", std::string("--exclude") + MessageInvalidExcludePattern, 1},
        {"brelvan -x --help", "-x Invalid switch\r\n", 1},
        {"brelvan -h --help -x", U + U + LongOptionsText, -1},
        {"brelvan a.txt -R --dry", "-R" + After, 1},
        {"brelvan a.txt --dry -R", "--dry Invalid switch\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(ParseFresh(c.Line), c.Status);
        EXPECT_EQ(fake::ConsoleOutput(), c.Console);
    }
}

TEST_F(Parser, ExcludedNamesComeFromTheUtf8Line) {
    memset(&State, 0, sizeof State);
    State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
    ASSERT_TRUE(TakeCommandLine("brelvan --exclude ? --exclude=?? -R x", "brelvan --exclude é --exclude=日本 -R x"));
    EXPECT_EQ(ParseCommandLine(State.CommandBuffer, &Options), ParseResult::WorkToDo);
    EXPECT_EQ(KeptExcludes(), "é|日本|");
    EXPECT_EQ(State.Recursive, 1);
    EXPECT_EQ(std::string(State.NameBuffer), "x");
}

}  // namespace
