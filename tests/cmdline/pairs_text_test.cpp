/*
 * Reads tab-separated search and replace lines through CountPairLines and ReadPairs and checks
 * every table case: the refusal and its line, whether a leading byte order mark was dropped, and
 * each pair read with its line number. CountPairLines sizes the output arrays first, and for an
 * accepted file its count must equal the pairs ReadPairs returns.
 */
#include "cmdline/pairs_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PairsCase {
    const char* What;
    std::string File;
    PairsRefusal Refusal;
    // Zero when the file is accepted, and also when CR-only endings refuse the whole file.
    uint32_t Line;  // of the refusal
    std::vector<std::pair<std::string, std::string>> Pairs;
    std::vector<uint32_t> Lines;  // of the pairs read
};

const PairsCase PairsCases[] = {
    {"LF lines", "a\tb\ncc\tdd\n", PairsAccepted, 0, {{"a", "b"}, {"cc", "dd"}}, {1, 2}},
    {"CR LF lines", "a\tb\r\ncc\tdd\r\n", PairsAccepted, 0, {{"a", "b"}, {"cc", "dd"}}, {1, 2}},
    {"last line without LF", "a\tb\nc\td", PairsAccepted, 0, {{"a", "b"}, {"c", "d"}}, {1, 2}},
    {"lines ended by CR alone", "a\tb\rc\td\r", PairsLinesEndInCr, 0, {}, {}},
    {"one line ended by CR alone", "a\tb\r", PairsLinesEndInCr, 0, {}, {}},
    {"a CR inside a line stays", "a\rb\tc\r\r\n", PairsAccepted, 0, {{"a\rb", "c\r"}}, {1}},
    {"empty lines are skipped", "\n\r\na\tb\n\n", PairsAccepted, 0, {{"a", "b"}}, {3}},
    {"nothing is trimmed", " a \t b \n", PairsAccepted, 0, {{" a ", " b "}}, {1}},
    {"the first tab separates", "a\tb\tc\n", PairsAccepted, 0, {{"a", "b\tc"}}, {1}},
    {"an empty replacement", "a\t\n", PairsAccepted, 0, {{"a", ""}}, {1}},
    {"escapes", "\\t\\n\\r\\\\\\q\\0\\x\t\\q\\\\\n", PairsAccepted, 0,
     {{std::string("\t\n\r\\\"\0x", 7), "\"\\"}}, {1}},
    {"an escaped tab is no separator", "a\\tb\tc\n", PairsAccepted, 0, {{"a\tb", "c"}}, {1}},
    {"an empty file", "", PairsAccepted, 0, {}, {}},
    {"a byte order mark is no part of the first text", "\xEF\xBB\xBF" "a\tb\n", PairsAccepted, 0, {{"a", "b"}}, {1}},
    {"a byte order mark alone", "\xEF\xBB\xBF", PairsAccepted, 0, {}, {}},
    {"a byte order mark later stays", "a\tb\n\xEF\xBB\xBF" "c\td\n", PairsAccepted, 0,
     {{"a", "b"}, {"\xEF\xBB\xBF" "c", "d"}}, {1, 2}},
    {"a line without a tab", "a\tb\n\nab\nc\td\n", PairLineWithoutTab, 3, {{"a", "b"}}, {1}},
    {"a last line without a tab", "a\tb\nab", PairLineWithoutTab, 2, {{"a", "b"}}, {1}},
    {"an empty search text", "a\tb\n\tc\n", PairSearchEmpty, 2, {{"a", "b"}}, {1}},
    {"a search text empty once decoded", "\\\tc\n", PairSearchEmpty, 1, {}, {}},
};

TEST(PairsText, ReadsOrRefusesEachLine) {
    for (const PairsCase& c : PairsCases) {
        SCOPED_TRACE(c.What);
        // A writable copy, since ReadPairs takes a non-const pointer into the text.
        std::string file = c.File;
        uint32_t size = static_cast<uint32_t>(file.size());
        uint32_t room = CountPairLines(file.data(), size);
        // One slot past the count keeps each buffer non-empty when an empty file counts 0.
        std::vector<PairText> pairs(room + 1);
        std::vector<uint32_t> lines(room + 1);
        PairsOutcome outcome = ReadPairs(&file[0], size, pairs.data(), lines.data());
        EXPECT_EQ(outcome.Refusal, c.Refusal);
        EXPECT_EQ(outcome.Line, c.Line);
        // rfind at position 0 tests for the EF BB BF prefix only, so a later mark leaves the flag
        // clear.
        EXPECT_EQ(outcome.ByteOrderMarkDropped != 0, c.File.rfind("\xEF\xBB\xBF", 0) == 0);
        // Asserted so that the loop below never indexes c.Pairs past its end.
        ASSERT_EQ(outcome.Count, c.Pairs.size());
        // A refusal stops early, so only an accepted file must have read every counted line: "a
        // line without a tab" reads one pair.
        if (c.Refusal == PairsAccepted) {
            EXPECT_EQ(room, outcome.Count);
        }
        for (uint32_t i = 0; i < outcome.Count; ++i) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(pairs[i].Search), pairs[i].SearchLength),
                      c.Pairs[i].first);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(pairs[i].Replace), pairs[i].ReplaceLength),
                      c.Pairs[i].second);
            EXPECT_EQ(lines[i], c.Lines[i]);
        }
    }
}

}  // namespace
