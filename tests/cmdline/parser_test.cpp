#include "cmdline/parser.h"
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
    bool Warns;
};

const std::string Z(1, '\0');

const ParseCase ParseCases[] = {
    {"", false, "", 0, 0, "", "", "", -1, false},
    {"   ", false, "", 0, 0, "", "", "", -1, false},
    {"brelvan", false, "", 0, 0, "", "", U, -1, false},
    {"brelvan  \t", false, "", 0, 0, "", "", U, -1, false},
    {"\"C:\\Program Files\\brelvan.exe\" -R *.c", true, "*.c", 1, 0, "", "", "", -1, false},
    {"\"C:\\Program Files\\brelvan.exe -R *.c", false, "", 0, 0, "", "", U, -1, false},
    {"brelvan -R -src foo -dest bar *.txt", true, "*.txt", 1, 0, "foo", "bar", "", -1, false},
    {"brelvan -src \"Vasia Pupkin\" -dest \"Old Nick\" *.txt", true, "*.txt", 0, 0, "Vasia Pupkin", "Old Nick", "",
     -1, false},
    {"brelvan -h", false, "", 0, 0, "", "", U, -1, false},
    {"brelvan -? x", true, "x", 0, 0, "", "", U, -1, false},
    {"brelvan -h x", true, "x", 0, 0, "", "", U, -1, false},
    {"brelvan -help", true, "elp", 0, 0, "", "", U, -1, false},  // prefix match, then the rest is the mask
    {"brelvan -Rx", true, "x", 1, 0, "", "", "", -1, false},
    {"brelvan -Recursive -src a x", true, "ecursive", 1, 0, "", "", "", -1, true},  // a mistyped switch
    {"brelvan -destination new x", true, "new", 0, 0, "", "ination", "", -1, true},
    {"brelvan -r x", false, "", 0, 0, "", "", "-r Invalid switch\r\n", 1, false},
    {"brelvan -E x", false, "", 0, 0, "", "", "-E Invalid switch\r\n", 1, false},
    {"brelvan -d x", false, "", 0, 0, "", "", "-d Invalid switch\r\n", 1, false},
    {"brelvan -R -xyz\tmore", false, "", 1, 0, "", "", "-xyz Invalid switch\r\n", 1, false},
    {"brelvan -", false, "", 0, 0, "", "", "- Invalid switch\r\n", 1, false},
    {"brelvan -src -dest x", true, "x", 0, 0, "-dest", "", "", -1, false},
    {"brelvan -srcabc x", true, "x", 0, 0, "abc", "", "", -1, false},
    {"brelvan -src a -src b x", true, "x", 0, 0, "b", "", "", -1, false},
    {"brelvan -R -R x", true, "x", 1, 0, "", "", "", -1, false},
    {"brelvan -src", false, "", 0, 0, "", "", "", -1, false},
    {"brelvan -src a -R", false, "", 1, 0, "a", "", "", -1, false},
    {"brelvan -e -src \\r\\n -dest \\0 x", true, "x", 0, 1, "\r\n", Z, "", -1, false},
    {"brelvan -src \\n -e -dest \\n x", true, "x", 0, 1, "\\n", "\n", "", -1, false},  // -e acts on later values
    {"brelvan -e -src a\\qb -dest \"\\\\\" x", true, "x", 0, 1, "a\"b", "\\", "", -1, false},
    {"brelvan -e -src \"x\\\" -dest y m", true, "m", 0, 1, "x", "y", "", -1, false},
    {"brelvan -src a -dest \"\" x", true, "x", 0, 0, "a", "", "", -1, false},
    {"brelvan -src \"a\"b x", true, "b", 0, 0, "a", "", "", -1, true},
    {"brelvan -src \"abc x", false, "", 0, 0, "", "", U, -1, false},
    {"brelvan -src a -dest \"b\rc\" x", false, "", 0, 0, "a", "", U, -1, false},
    {"brelvan \"*.txt", false, "", 0, 0, "", "", U, -1, false},
    {"brelvan \"my files/*.txt\" -R", true, "my files/*.txt", 0, 0, "", "", "", -1, true},
    {"brelvan a.txt b.txt", true, "a.txt", 0, 0, "", "", "", -1, true},
    {"brelvan a.txt   ", true, "a.txt", 0, 0, "", "", "", -1, false},
    {"brelvan a.txt --summary", true, "a.txt", 0, 0, "", "", "", -1, false},
    {"brelvan a.txt --summary -R", true, "a.txt", 0, 0, "", "", "", -1, true},
    {"brelvan \"\"", true, "", 0, 0, "", "", "", -1, false},
    // On POSIX "/?" is a mask; on Windows, as the first word, the usage
    // screen (shown end to end).
    {"brelvan /?", true, "/?", 0, 0, "", "", "", -1, false},
    {"brelvan -R /?", true, "/?", 1, 0, "", "", "", -1, false},
};

std::string Line;
ParseResult Result;
void ParseLine() {
    CopyBounded(Line.c_str(), State.CommandBuffer, PathBufferSize);
    TakeUtf8CommandLine(Line.c_str());
    Result = ParseCommandLine(State.CommandBuffer, &FakeSystemTest::Options);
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
    if (work) {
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
        EXPECT_EQ(!fake::ErrorOutput().empty(), c.Warns);
        ExpectResult(status, c.Work, c.Mask);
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
    {"brelvan -- x", false, "", "", "", "-- Invalid switch\r\n", 1},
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
};

std::string FlagsSet() {
    const RunOptions& o = FakeSystemTest::Options;
    std::string flags;
    const std::pair<uint8_t, const char*> named[] = {
        {o.DryRun, "dry-run"}, {o.ShowSummary, "summary"}, {o.Quiet, "quiet"},
        {o.Strict, "strict"},  {o.ShowDiff, "diff"},       {o.Utf8, "utf8"},
        {o.WholeWord, "word"}, {o.IgnoreCase, "ignore-case"}};
    for (const auto& flag : named)
        if (flag.first) flags += (flags.empty() ? "" : " ") + std::string(flag.second);
    if (o.PairsFile[0] != '\0') flags += (flags.empty() ? "pairs=" : " pairs=") + std::string(o.PairsFile);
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
};

const std::string NotInCodePage = MessageValueNotInCodePage;
// The refusal's status, as a POSIX exit status keeps it: its low byte.
const int Refused = sys::ErrorNoUnicodeTranslation & 0xFF;

const TwoLineCase TwoLineCases[] = {
    {"brelvan ???*.txt", "brelvan 日本語*.txt", true, "日本語*.txt", "", "", "", -1},
    {"brelvan -R ??\\*.txt x", "brelvan -R 資料\\*.txt x", true, "資料\\*.txt", "", "", "", -1},
    {"brelvan -src ab -dest é x?", "brelvan -src ab -dest é xγ", true, "xγ", "ab", "é", "", -1},
    {"brelvan -src ?? -dest é x", "brelvan -src αβ -dest é x", false, "", "", "", "αβ" + NotInCodePage, Refused},
    {"brelvan -src a -dest l x", "brelvan -src a -dest ł x", false, "", "a", "", "ł" + NotInCodePage, Refused},
    {"brelvan -src \"plain l\" x", "brelvan -src \"plain ł\" x", false, "", "", "", "\"plain ł\"" + NotInCodePage,
     Refused},
    {"brelvan -srcl x", "brelvan -srcł x", false, "", "", "", "ł" + NotInCodePage, Refused},
    // Compared as typed, before -e decodes them.
    {"brelvan -e -src a\\t? x", "brelvan -e -src a\\tα x", false, "", "", "", "a\\tα" + NotInCodePage, Refused},
    {"brelvan --utf8 -src ?? -dest \"? ?\" x", "brelvan --utf8 -src αβ -dest \"γ δ\" x", true, "x", "αβ", "γ δ", "",
     -1},
    {"brelvan -e --utf8 -src a\\t? -dest \\0 m", "brelvan -e --utf8 -src a\\tα -dest \\0 m", true, "m", "a\tα",
     std::string(1, '\0'), "", -1},
    // --utf8 acts on the values after it only.
    {"brelvan -src ? --utf8 -dest ? x", "brelvan -src α --utf8 -dest β x", false, "", "", "", "α" + NotInCodePage,
     Refused},
    // A fullwidth quote that the code page turned into '"' quotes nothing.
    {"brelvan \"a b\"", "brelvan ＂a b＂", true, "＂a", "", "", "", -1},
    {"brelvan -src \"a b\" x", "brelvan -src ＂a b＂ x", false, "", "", "", "＂a" + NotInCodePage, Refused},
    {"brelvan -src \"a\" x", "brelvan -src \"a＂ x", false, "", "", "", "\"a＂" + NotInCodePage, Refused},
};

const TwoLineCase* Lines;
void ParseTwoLines() {
    CopyBounded(Lines->Ansi.c_str(), State.CommandBuffer, PathBufferSize);
    TakeUtf8CommandLine(Lines->Utf8.c_str());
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
    }
}

TEST_F(Parser, ExcludedNamesComeFromTheUtf8Line) {
    memset(&State, 0, sizeof State);
    State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
    CopyBounded("brelvan --exclude ? --exclude=?? -R x", State.CommandBuffer, PathBufferSize);
    TakeUtf8CommandLine("brelvan --exclude é --exclude=日本 -R x");
    EXPECT_EQ(ParseCommandLine(State.CommandBuffer, &Options), ParseResult::WorkToDo);
    EXPECT_EQ(KeptExcludes(), "é|日本|");
    EXPECT_EQ(State.Recursive, 1);
    EXPECT_EQ(std::string(State.NameBuffer), "x");
}

TEST_F(Parser, WarningNamesTheMaskAndTheQuoting) {
    Line = "brelvan -src a one.txt two.txt";
    int status;
    ASSERT_FALSE(fake::RunUntilExit(ParseLine, &status));
    EXPECT_EQ(fake::ErrorOutput().find("brelvan: warning: the file mask is \"one.txt\";"), 0u);
    EXPECT_NE(fake::ErrorOutput().find("-Recursive"), std::string::npos);
    EXPECT_NE(fake::ErrorOutput().find("'*.txt'"), std::string::npos);
    EXPECT_EQ(fake::ErrorOutput().substr(fake::ErrorOutput().size() - 2), "\r\n");
}

}  // namespace
