/*
 * Checks the window-by-window pair replacer against the plain one-position-at-a-time rule, with
 * MeasurePairs, PairsChangeContent and SettlePairCounts alongside. ReplaceInWindows copies the
 * bytes before the first occurrence itself, starts a PairReplacer at that occurrence, then asks
 * ReplacePairsSome for windows of random size until one comes back empty. The random test compares
 * that output and count with ReplacePairsByRule. It also compares MeasurePairs' totals and
 * per-pair counts, taken over the whole input in one call, with what the replacer gathered. The
 * per-pair count arrays are sized one slot per pair and start at zero.
 */
#include "rewrite/pair_replacer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/pairs_replace.h"
#include "tests/support/replace_rule.h"

namespace {

// The new content made window by window, each window room bytes or, at
// random, fewer down to the longest replacement, as the program makes it:
// the bytes before the first occurrence copied, the rest through the loop.
std::string ReplaceInWindows(const BuiltPairs& built, const std::string& input, std::mt19937& random, size_t room,
                             std::vector<uint64_t>* counts, uint64_t* count) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(input.data());
    Match first;
    *count = 0;
    // With no occurrence the input comes back as it is, *count stays 0 and no replacer is started.
    if (!FindNextMatch(built.Set.Finder, bytes, input.size(), 0, &first)) return input;
    std::string out = input.substr(0, first.Offset);
    PairReplacer replacer;
    // The replacer starts at the match found here, so the bytes before first.Offset must already
    // be in out; counts->data() receives the per-pair counts that the test later compares with
    // MeasurePairs.
    StartPairReplacer(&replacer, &built.Set, bytes, input.size(), first, counts->data());
    std::vector<uint8_t> window(room);
    // Every window holds at least the longest replacement, so any one replacement fits whole in
    // it; when all replacements are empty the floor is 1, so a window is never empty.
    const size_t least = built.Set.LongestReplacement ? built.Set.LongestReplacement : 1;
    for (;;) {
        // part ranges from least to room inclusive; for example, least 3 and room 6 give 3 +
        // random() % 4, so 3 to 6 bytes.
        size_t part = least + random() % (room - least + 1);
        size_t made = ReplacePairsSome(&replacer, window.data(), part);
        EXPECT_LE(made, part);
        // A window that receives nothing marks the end; any bytes written are appended before the
        // next window is asked for.
        if (made == 0) break;
        out.append(reinterpret_cast<const char*>(window.data()), made);
    }
    *count = replacer.Count;
    return out;
}

// One family of random rounds: the alphabet that pairs and input are drawn from, the most pairs
// per round, the longest search text, the longest input, and the match rules.
struct WindowCase {
    const char* Alphabet;
    size_t Pairs, LongestText, LongestInput;
    // The second flag is ignore-case, as the change test below bears out: {0, 1} lets "ab" match
    // "aB".
    MatchRules Rules;
};

// The alphabets mix letters of both cases, spaces, underscores, digits, brackets and two bytes at
// or above 0x80, which the rule counts as word bytes, so word edges and case folding both come up.
const WindowCase WindowCases[] = {
    {"ab", 3, 3, 60, {0, 0}},
    {"abc ", 6, 4, 200, {0, 0}},
    {"ab -", 4, 3, 100, {1, 0}},
    {"aB_ \xc3\xa9", 6, 4, 200, {1, 0}},
    {"aAbB1 [{", 5, 3, 200, {0, 1}},
    {"aAbB1 ", 5, 3, 200, {1, 1}},
};

// Small windows, so that gaps and occurrences straddle their ends.
TEST(PairReplacer, WindowByWindowAgreesWithTheRule) {
    // A fixed seed, so a failing round repeats from run to run.
    std::mt19937 random(4242);
    for (const WindowCase& c : WindowCases) {
        SCOPED_TRACE(c.Alphabet);
        for (int round = 0; round < 400; ++round) {
            std::vector<TextPair> pairs =
                RandomPairs(random, c.Alphabet, 1 + random() % c.Pairs, c.LongestText, c.Rules.IgnoreCase);
            // The input length runs from 0 to LongestInput inclusive, so an empty input is drawn
            // too.
            std::string input = RandomText(random, random() % (c.LongestInput + 1), c.Alphabet);
            BuiltPairs built(pairs, c.Rules);
            size_t ruleCount = 0;
            const std::string expected = ReplacePairsByRule(input, pairs, c.Rules.WholeWord, c.Rules.IgnoreCase,
                                                            &ruleCount);
            std::vector<uint64_t> counts(pairs.size()), measured(pairs.size());
            uint64_t count = 0;
            // room is the floor plus 0 to 4; for example, a longest replacement of 3 gives windows
            // of 3 to 7 bytes, small enough that occurrences straddle window ends.
            const size_t room = (built.Set.LongestReplacement ? built.Set.LongestReplacement : 1) + random() % 5;
            ASSERT_EQ(ReplaceInWindows(built, input, random, room, &counts, &count), expected) << input;
            EXPECT_EQ(count, ruleCount);

            // MeasurePairs goes over the whole input at once and writes no output, yet its count,
            // output length and per-pair counts must match the windowed run.
            PairsMeasure measure = MeasurePairs(&built.Set, reinterpret_cast<const uint8_t*>(input.data()),
                                                input.size(), measured.data());
            EXPECT_EQ(measure.Count, ruleCount);
            EXPECT_EQ(measure.Length, expected.size());
            // Changes must be set exactly when the output differs from the input.
            EXPECT_EQ(measure.Changes, expected != input);
            EXPECT_EQ(measured, counts);
        }
    }
}

// Each case holds only identity replacements except where noted. A later occurrence whose
// replacement differs makes the change true, as "c" does in the second case. Under ignore-case,
// "aB" replaced by the "ab" written in the pair also counts as a change.
TEST(PairReplacer, ChangeIsTheFirstOccurrenceWhoseReplacementDiffers) {
    const struct {
        std::vector<TextPair> Pairs;
        MatchRules Rules;
        std::string Input;
        bool Changes;
    } cases[] = {
        {{{"ab", "ab"}, {"c", "d"}}, {0, 0}, "ab ab", false},
        {{{"ab", "ab"}, {"c", "d"}}, {0, 0}, "ab ab c", true},
        {{{"ab", "ab"}}, {0, 1}, "ab aB", true},  // written as given
        {{{"ab", "AB"}}, {0, 1}, "AB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Input);
        BuiltPairs built(c.Pairs, c.Rules);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.Input.data());
        Match first;
        // Every input has an occurrence, which PairsChangeContent takes as its starting point.
        ASSERT_TRUE(FindNextMatch(built.Set.Finder, bytes, c.Input.size(), 0, &first));
        EXPECT_EQ(PairsChangeContent(&built.Set, bytes, c.Input.size(), first), c.Changes);
        // A null count array still gives MeasurePairs' change flag.
        EXPECT_EQ(MeasurePairs(&built.Set, bytes, c.Input.size(), nullptr).Changes, c.Changes);
    }
}

// Settling with true adds the file counts into the run counts (10 + 3 = 13, 0 + 1 = 1); with false
// nothing is added, and the file counts end at zero either way.
TEST(PairReplacer, SettlingAddsTheFilesCountsOnlyWhenCounted) {
    uint64_t file[2] = {3, 1}, run[2] = {10, 0};
    // Zero-initialised, so every field the test does not set stays zero.
    PairSet set = {};
    set.Count = 2;
    set.FileCounts = file;
    set.RunCounts = run;
    SettlePairCounts(&set, true);
    EXPECT_EQ(run[0], 13u);
    EXPECT_EQ(run[1], 1u);
    file[0] = 5;
    SettlePairCounts(&set, false);
    EXPECT_EQ(run[0], 13u);
    EXPECT_EQ(file[0], 0u);
    EXPECT_EQ(file[1], 0u);
}

}  // namespace
