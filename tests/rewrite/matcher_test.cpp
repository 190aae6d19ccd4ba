/*
 * Tests the matcher and the pair replacement built on it by holding both to ReplacePairsByRule,
 * which serves as the reference. Fixed tables pin down the rules: leftmost-longest matches, whole
 * words, ASCII-only case folding, and duplicate search texts. Random and long-text rounds compare
 * both the output and the match count, once with MatcherUsesSsse3 cleared and once set.
 * MatcherUsesSsse3 is a global shared by every test, so it is restored after each pass. Build
 * tests use the fake system to fail a chosen malloc and check OutOfMemory, TooLarge and the last
 * error.
 */
#include "rewrite/matcher.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "system/fake/fake_system.h"
#include "system/system.h"
#include "tests/support/pairs_replace.h"
#include "tests/support/replace_rule.h"

namespace {

// The four combinations of the two rules; each case hands the same set to both replacers.
const MatchRules Plain{0, 0};
const MatchRules Words{1, 0};
const MatchRules AnyCase{0, 1};
const MatchRules WordsAnyCase{1, 1};

struct MatcherCase {
    const char* What;
    std::vector<TextPair> Pairs;
    MatchRules Rules;
    std::string Input, Output;
};

// Trace of "resume right after": in "aaaaa", "aa" matches at 0 and again at 2, the search resumes
// at 4, and the lone last "a" stays, giving "bba". In "failure chain", "abc" fails at "y" and the
// matcher must still report "bc" at offset 1.
const MatcherCase MatcherCases[] = {
    {"swap", {{"a", "b"}, {"b", "a"}}, Plain, "abba cab", "baab cba"},
    {"longest at one start", {{"ab", "1"}, {"abc", "2"}, {"a", "3"}}, Plain, "abcd ab a", "2d 1 3"},
    {"leftmost before longest", {{"bcd", "X"}, {"ab", "Y"}}, Plain, "abcd", "Ycd"},
    {"an earlier start that ends later", {{"bc", "1"}, {"abcd", "2"}}, Plain, "abcd abce", "2 a1e"},
    {"resume right after", {{"aa", "b"}}, Plain, "aaaaa", "bba"},
    {"every byte of a run", {{"a", "b"}}, Plain, "aaaa", "bbbb"},
    {"replacement never searched", {{"a", "ab"}, {"b", "c"}}, Plain, "ab", "abc"},
    {"deletion", {{"x", ""}, {"yy", ""}}, Plain, "axyyyb", "ayb"},
    {"zero bytes", {{std::string("\0", 1), "0"}, {std::string("a\0", 2), "A"}}, Plain, std::string("\0a\0b", 4),
     "0Ab"},
    {"failure chain reports a shorter text", {{"abcx", "1"}, {"bc", "2"}}, Plain, "abcy", "a2y"},
    {"whole word at the edges", {{"cat", "dog"}}, Words, "cat", "dog"},
    {"whole word among words", {{"cat", "dog"}}, Words, "cat cats concat cat_ 1cat cat. (cat)",
     "dog cats concat cat_ 1cat dog. (dog)"},
    {"UTF-8 letters are word bytes", {{"cat", "dog"}}, Words, "\xc3\xa9" "cat cat\xc3\xa9 \xc3\xa9 cat",
     "\xc3\xa9" "cat cat\xc3\xa9 \xc3\xa9 dog"},
    {"a longer text that fails gives way to a shorter one", {{"a-b", "X"}, {"a", "Y"}}, Words, "a-bc a-b",
     "Y-bc X"},
    {"a text that fails gives way to a shorter one ending there", {{"x-ab", "1"}, {"ab", "2"}}, Words, "ax-ab",
     "ax-2"},
    {"texts that fail give way to a later position", {{"abc", "X"}, {"b", "Y"}}, Words, "abcd b", "abcd Y"},
    {"an earlier start that fails keeps the later one", {{"bc", "1"}, {"abcd", "2"}}, Words, "a bcd abcde bc",
     "a bcd abcde 1"},
    {"an earlier start that passes wins", {{"b", "1"}, {"ab c", "2"}}, Words, "x ab c", "x 2"},
    {"non-word bytes as texts", {{"-", "+"}, {"--", "="}}, Words, "a--b - --", "a--b + ="},
    {"either case", {{"Hello", "bye"}}, AnyCase, "hELLO HeLLo hello", "bye bye bye"},
    {"the replacement as given", {{"abc", "XyZ"}}, AnyCase, "ABC", "XyZ"},
    {"brackets and braces differ", {{"[x", "1"}}, AnyCase, "{x {X [X", "{x {X 1"},
    {"at sign and backquote differ", {{"@", "1"}, {"^", "2"}}, AnyCase, "`@~^", "`1~2"},
    {"backquote and at sign differ", {{"`", "1"}}, AnyCase, "@`", "@1"},
    {"high bytes differ", {{"\xc1", "1"}}, AnyCase, "\xe1\xc1", "\xe1" "1"},
    {"either case, whole words", {{"id", "key"}, {"ID_", "x"}}, WordsAnyCase, "Id iD_ ID_ x id", "key x x x key"},
};

// Each case runs through the matcher and through the reference, so an expected output that
// disagrees with either shows up.
TEST(Matcher, ReplacesByTheRules) {
    for (const MatcherCase& c : MatcherCases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ReplacePairs(c.Input, c.Pairs, c.Rules), c.Output);
        EXPECT_EQ(ReplacePairsByRule(c.Input, c.Pairs, c.Rules.WholeWord, c.Rules.IgnoreCase), c.Output);
    }
}

// The fourth argument of FindNextMatch is the start offset. Starting at 1, "cat" at 1 follows the
// 'x', so it is not a whole word, and the next match is the one at 5. From 6 nothing is left.
TEST(Matcher, BytesBeforeTheStartAreContextForWholeWords) {
    std::vector<TextPair> pairs{{"cat", "dog"}};
    std::vector<PairText> texts = PairTexts(pairs);
    Matcher* matcher = nullptr;
    ASSERT_EQ(BuildMatcher(texts.data(), 1, Words, &matcher), MatcherBuild::Built);
    const std::string input = "xcat cat";
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(input.data());
    Match match;
    ASSERT_TRUE(FindNextMatch(matcher, bytes, input.size(), 1, &match));
    EXPECT_EQ(match.Offset, 5u);
    EXPECT_EQ(match.Length, 3u);
    EXPECT_EQ(match.Pair, 0u);
    EXPECT_FALSE(FindNextMatch(matcher, bytes, input.size(), 6, &match));
    FreeMatcher(matcher);
}

// Texts that hold all 256 byte values leave no byte to the class of bytes
// in no text: the last byte value shares it.
TEST(Matcher, TextsOfEveryByteValue) {
    // Every byte value is its own text, with a replacement such as "65," for 'A'. Only agreement
    // with the reference is checked, not a fixed output.
    std::vector<TextPair> pairs;
    std::string input;
    for (int b = 0; b < 256; ++b) {
        pairs.push_back({std::string(1, static_cast<char>(b)), std::to_string(b) + ","});
        input += static_cast<char>(b);
    }
    // Two-byte texts that begin with bytes that are also one-byte texts, so longest-at-one-start
    // must pick them over the single byte.
    pairs.push_back({"\xff\xfe", "!"});
    pairs.push_back({"\x01\xff", "?"});
    input += "\xff\xfe\xfe\xff\x01\xff\xff";
    EXPECT_EQ(ReplacePairs(input, pairs, Plain), ReplacePairsByRule(input, pairs, false, false));
}

// Pairs and LongestText go to RandomPairs unchanged. An input is 0 to LongestInput bytes long,
// both ends included.
struct RandomCase {
    const char* Alphabet;  // of the texts and the input
    uint32_t Pairs, LongestText;
    size_t LongestInput;
    MatchRules Rules;
};

// Few first bytes take the skips at the root (memchr for one, SSE2 for up to
// three), more take the plain scan; inputs of thousands of bytes pass the
// skip's 16-byte blocks.
const RandomCase RandomCases[] = {
    {"ab", 1, 3, 64, Plain},
    {"ab", 2, 4, 3000, Plain},
    {"abc", 6, 5, 3000, Plain},
    {"abcd ", 10, 6, 300, Plain},
    {"ab -", 4, 4, 300, Words},
    {"aB_ \xc3\xa9", 8, 4, 300, Words},
    {"aAbB", 3, 4, 3000, AnyCase},
    {"aAbB[{@`", 12, 5, 300, AnyCase},
    {"aAbB1 ", 6, 4, 300, WordsAnyCase},
    {"xyzXYZ_ .", 40, 8, 1000, WordsAnyCase},
};

// Runs check with each skip the processor allows: with SSSE3 and without.
template <typename Check>
void WithEachSkip(Check check) {
    // Saves the flag so it can be restored once the loop ends. The SSSE3 pass runs only if the
    // flag was set on entry. A failed ASSERT inside check only leaves check, so the restore still
    // runs.
    const bool detected = MatcherUsesSsse3;
    for (bool ssse3 : {false, true}) {
        if (ssse3 && !detected) continue;
        SCOPED_TRACE(ssse3 ? "SSSE3" : "no SSSE3");
        MatcherUsesSsse3 = ssse3;
        check();
    }
    MatcherUsesSsse3 = detected;
}

void CheckRandomCases() {
    // A fixed seed makes a failing input repeat from run to run. ASSERT stops at the first
    // mismatch and prints that input.
    std::mt19937 random(20240611);
    for (const RandomCase& c : RandomCases) {
        SCOPED_TRACE(c.Alphabet);
        for (int round = 0; round < 300; ++round) {
            std::vector<TextPair> pairs = RandomPairs(random, c.Alphabet, c.Pairs, c.LongestText, c.Rules.IgnoreCase);
            // The input length is drawn from 0 to LongestInput, so the empty input is among the
            // rounds.
            std::string input = RandomText(random, random() % (c.LongestInput + 1), c.Alphabet);
            size_t count = 0, ruleCount = 0;
            std::string expected = ReplacePairsByRule(input, pairs, c.Rules.WholeWord, c.Rules.IgnoreCase, &ruleCount);
            ASSERT_EQ(ReplacePairs(input, pairs, c.Rules, &count), expected) << input;
            // The count must agree too, so a wrong split into matches cannot hide behind identical
            // output.
            ASSERT_EQ(count, ruleCount);
        }
    }
}

TEST(Matcher, AgreesWithTheRuleOnRandomInputs) {
    WithEachSkip([] { CheckRandomCases(); });
}

// Texts of three bytes and more, beginning with many bytes: the skip moves
// by shifts over windows as long as the shortest text, or with SSSE3 and
// few texts by groups.
void CheckLongTexts() {
    std::mt19937 random(99);
    const char* alphabets[] = {"abcdefgh ", "aAbBcCdD_ -"};
    for (MatchRules rules : {Plain, Words, AnyCase, WordsAnyCase})
        for (const char* alphabet : alphabets)
            for (int round = 0; round < 200; ++round) {
                // Between 2 and 13 pairs per round.
                std::vector<TextPair> pairs = RandomPairs(random, alphabet, 2 + random() % 12, 8, rules.IgnoreCase, 3);
                // Inputs of 0 to 1999 bytes.
                std::string input = RandomText(random, random() % 2000, alphabet);
                size_t count = 0, ruleCount = 0;
                ASSERT_EQ(ReplacePairs(input, pairs, rules, &count),
                          ReplacePairsByRule(input, pairs, rules.WholeWord, rules.IgnoreCase, &ruleCount))
                    << input;
                ASSERT_EQ(count, ruleCount);
            }
}

TEST(Matcher, LongTextsAgreeWithTheRule) {
    WithEachSkip([] { CheckLongTexts(); });
}

TEST(Matcher, TenThousandPairs) {
    std::mt19937 random(7);
    std::vector<TextPair> pairs;
    // 7919 shares no factor with 100003, so for i below 10000 the numbers, and thus all texts, are
    // distinct. For example, i = 1 gives "w7919". Some texts are prefixes of others, which
    // exercises longest-at-one-start.
    for (int i = 0; i < 10000; ++i) pairs.push_back({"w" + std::to_string(i * 7919 % 100003), std::to_string(i)});
    std::string input;
    // Every third word is followed by '_', a word byte, so under Words it joins the next word and
    // cannot match whole.
    for (int i = 0; i < 400; ++i) input += "w" + std::to_string(random() % 100003) + (i % 3 ? " " : "_");
    for (MatchRules rules : {Plain, Words}) {
        size_t count = 0, ruleCount = 0;
        EXPECT_EQ(ReplacePairs(input, pairs, rules, &count),
                  ReplacePairsByRule(input, pairs, rules.WholeWord, rules.IgnoreCase, &ruleCount));
        EXPECT_EQ(count, ruleCount);
        EXPECT_NE(count, 0u);
    }
}

TEST(Matcher, BuildReportsMemoryRunningOut) {
    std::vector<TextPair> pairs{{"one", "1"}, {"two", "2"}};
    std::vector<PairText> texts = PairTexts(pairs);
    fake::Reset();
    // The texts' order, the automaton and its work space: each allocation fails once.
    for (int nth = 1; nth <= 3; ++nth) {
        fake::FailCall(fake::Call::Malloc, nth, ENOMEM);
        Matcher* matcher = nullptr;
        EXPECT_EQ(BuildMatcher(texts.data(), 2, Plain, &matcher), MatcherBuild::OutOfMemory) << nth;
        EXPECT_EQ(sys::GetLastError(), sys::ErrorNotEnoughMemory);
        EXPECT_EQ(matcher, nullptr);
        fake::Reset();
    }
    // FindDuplicateSearch reports its own out-of-memory value when its first malloc fails.
    fake::FailCall(fake::Call::Malloc, 1, ENOMEM);
    uint32_t first, second;
    EXPECT_EQ(FindDuplicateSearch(texts.data(), 2, Plain, &first, &second), DuplicateCheckOutOfMemory);
    fake::Restore();
}

// A text that holds every byte value gives each state a row of 256
// transitions, 1036 bytes with its other entries: one of 1 MiB needs more
// than the limit, one of 16 KiB about 17 MiB. The larger is refused before
// the automaton's memory is asked for, so memory that cannot be had does
// not change the answer.
TEST(Matcher, RefusesTablesPastTheLimit) {
    std::string text(1 << 20, '\0');
    // 7 is odd, so i * 7 modulo 256 runs through all 256 values in every block of 256 bytes. Any
    // prefix of 256 bytes or more therefore holds every byte value.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
    std::vector<TextPair> pairs{{text, "x"}, {text.substr(0, 1 << 14), "x"}};
    std::vector<PairText> texts = PairTexts(pairs);
    Matcher* matcher = nullptr;
    fake::Reset();
    // If the build asked for the automaton's memory before checking the size, it would report
    // OutOfMemory here instead of TooLarge.
    fake::FailCall(fake::Call::Malloc, 2, ENOMEM);  // the first is the texts' order
    EXPECT_EQ(BuildMatcher(&texts[0], 1, Plain, &matcher), MatcherBuild::TooLarge);
    fake::Restore();
    EXPECT_EQ(matcher, nullptr);
    // A 16 KiB prefix of the same text stays under the limit and builds.
    EXPECT_EQ(BuildMatcher(&texts[1], 1, Plain, &matcher), MatcherBuild::Built);
    FreeMatcher(matcher);
}

// First and Second are the pair indices expected back. Distinct cases expect 0, the value they
// start with.
struct DuplicateCase {
    std::vector<TextPair> Pairs;
    MatchRules Rules;
    DuplicateCheck Result;
    uint32_t First, Second;
};

// For x, y, y, x the answer is 1 and 2: the first repeat reached in order, not the pair 0 and 3.
// Under AnyCase only letters fold, so "aB" repeats "ab" while "ab_" does not, and "[", "{", "@"
// and "`" stay distinct.
const DuplicateCase DuplicateCases[] = {
    {{{"a", ""}, {"b", ""}, {"a", ""}}, Plain, SearchTextRepeated, 0, 2},
    {{{"x", ""}, {"y", ""}, {"y", ""}, {"x", ""}}, Plain, SearchTextRepeated, 1, 2},
    {{{"ab", ""}, {"AB", ""}}, Plain, SearchTextsDistinct, 0, 0},
    {{{"ab", ""}, {"ab_", ""}, {"aB", ""}}, AnyCase, SearchTextRepeated, 0, 2},
    {{{"[", ""}, {"{", ""}, {"@", ""}, {"`", ""}}, AnyCase, SearchTextsDistinct, 0, 0},
    {{{"a", "1"}}, Plain, SearchTextsDistinct, 0, 0},
};

TEST(Matcher, FindsARepeatedSearchText) {
    for (const DuplicateCase& c : DuplicateCases) {
        std::vector<PairText> texts = PairTexts(c.Pairs);
        uint32_t first = 0, second = 0;
        EXPECT_EQ(FindDuplicateSearch(texts.data(), static_cast<uint32_t>(texts.size()), c.Rules, &first, &second),
                  c.Result)
            << c.Pairs[0].Search;
        EXPECT_EQ(first, c.First);
        EXPECT_EQ(second, c.Second);
    }
}

}  // namespace
