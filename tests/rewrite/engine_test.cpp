#include "rewrite/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/replace_rule.h"

namespace {

// The output of ReplaceAll, after checking what CountOccurrences and
// FindFirstOccurrence tell of the same input against the rule; *passedOver
// gets the count of occurrences passed over.
std::string Replace(const std::string& input, std::string search, std::string replacement,
                    uint64_t* passedOver = nullptr) {
    TextValue s{search.data(), static_cast<uint32_t>(search.size())};
    TextValue r{replacement.data(), static_cast<uint32_t>(replacement.size())};
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(input.data());
    size_t size = input.size();
    size_t ruleCount = 0, ruleFirst = 0, rulePassed = 0;
    ReplaceByRule(input, search, replacement, &ruleCount, &ruleFirst, &rulePassed);
    size_t first = 0;
    uint64_t passed = 0;
    uint64_t count = CountOccurrences(bytes, size, s, &first, &passed);
    EXPECT_EQ(count, ruleCount) << "count";
    EXPECT_EQ(passed, rulePassed) << "passed over";
    if (passedOver) *passedOver = passed;
    if (count != 0) {
        EXPECT_EQ(first, ruleFirst) << "first occurrence";
    }
    EXPECT_EQ(FindFirstOccurrence(bytes, size, s), count != 0 ? ruleFirst : size) << "first occurrence found";
    uint64_t expectedLength = ReplacedLength(size, count, s.Length, r.Length);
    uint64_t room = OutputRoom(size, expectedLength);
    // Guard bytes after the room show any write past it.
    std::vector<uint8_t> output(room + 64, 0xEE);
    size_t length = ReplaceAll(bytes, size, s, r, output.data());
    EXPECT_EQ(length, expectedLength);
    for (size_t i = room; i < output.size(); ++i) EXPECT_EQ(output[i], 0xEE) << "wrote past the room";
    return std::string(output.begin(), output.begin() + length);
}

// Runs check with each scan this processor can run: the SSE2 one always,
// the AVX2 one where the processor has it.
template <typename Check>
void ForEachScan(Check check) {
    const bool avx2 = EngineUsesAvx2;
    for (bool use : {false, true}) {
        if (use && !avx2) continue;
        SCOPED_TRACE(use ? "AVX2 scan" : "SSE2 scan");
        EngineUsesAvx2 = use;
        check();
    }
    EngineUsesAvx2 = avx2;
}

// PassedOver: the replacements after which the search text stood again at
// the byte copied untested.
struct EngineCase {
    std::string Input, Search, Replacement, Output;
    uint64_t PassedOver;
};

const EngineCase EngineCases[] = {
    {"abab", "ab", "X", "Xab", 1},
    {"aXab", "ab", "X", "aXX", 0},
    {"abcab", "ab", "Y", "YcY", 0},
    {"aaa", "aa", "b", "ba", 0},  // the tail is shorter than the search text
    {"aaaa", "a", "b", "baba", 2},
    {"aaaaa", "aa", "b", "bab", 1},  // passed over at 2, replaced at 3
    {"abababa", "aba", "X", "XbX", 0},
    {"xabx", "ab", "", "xx", 0},
    {"ab", "ab", "XYZ", "XYZ", 0},
    {"\r\n\r\n", "\r\n", "", "\r\n", 1},
    {"\r\n\r\n\r\n", "\r\n", "\n", "\n\r\n\n", 1},
    {"no match here", "zz", "y", "no match here", 0},
    {std::string("a\0b\0", 4), std::string("\0", 1), "-", "a-b-", 0},
    {"abc", "abc", "", "", 0},
    {"xab", "ab", "Q", "xQ", 0},
};

TEST(ReplaceAll, FollowsTheOnePassRule) {
    ForEachScan([] {
        for (const EngineCase& c : EngineCases) {
            uint64_t passedOver = 0;
            EXPECT_EQ(Replace(c.Input, c.Search, c.Replacement, &passedOver), c.Output) << c.Input << " / " << c.Search;
            EXPECT_EQ(passedOver, c.PassedOver) << c.Input << " / " << c.Search;
        }
    });
}

std::string RandomText(std::mt19937& random, size_t length, const std::string& alphabet) {
    std::string text(length, ' ');
    for (char& byte : text) byte = alphabet[random() % alphabet.size()];
    return text;
}

// Small alphabets make matches, overlaps and adjacent runs frequent; long
// inputs cross many of the engine's 32-byte blocks.
TEST(ReplaceAll, AgreesWithTheRuleOnRandomInputs) {
    ForEachScan([] {
        std::mt19937 random(12345);
        const std::string alphabets[] = {"ab", "abc", std::string("a\0\r\n", 4)};
        for (int round = 0; round < 3000; ++round) {
            const std::string& alphabet = alphabets[round % 3];
            size_t length = round % 10 == 0 ? 20000 + random() % 40000 : random() % 200;
            std::string input = RandomText(random, length, alphabet);
            std::string search = RandomText(random, 1 + random() % (round % 7 == 0 ? 40 : 5), alphabet);
            // Replacements up to 47 bytes: the engine stores short ones
            // (up to 32) padded, longer ones as they are.
            std::string replacement = RandomText(random, random() % (round % 5 == 0 ? 48 : 8), "XYZ");
            if (input.size() < search.size()) continue;
            ASSERT_EQ(Replace(input, search, replacement), ReplaceByRule(input, search, replacement))
                << "round " << round << " search " << search;
        }
    });
}

// The new content made piece by piece through a small window, each piece
// stored into a window of exactly the room given, the rest of it guarded:
// the pieces together are the rule's output, whatever the window's size,
// from any occurrence on, and the count is the rule's.
std::string ReplaceThroughWindow(const std::string& input, std::string search, std::string replacement,
                                 size_t extra, uint64_t* count, uint64_t* passedOver) {
    TextValue s{search.data(), static_cast<uint32_t>(search.size())};
    TextValue r{replacement.data(), static_cast<uint32_t>(replacement.size())};
    const size_t room = ReplacerRoom(s.Length, r.Length) + s.Length + extra;
    std::vector<uint8_t> window(room + 64);
    Replacer replacer;
    StartReplacer(&replacer, reinterpret_cast<const uint8_t*>(input.data()), input.size(), 0, s, r);
    std::string out;
    for (;;) {
        std::fill(window.begin(), window.end(), 0xEE);
        size_t made = ReplaceSome(&replacer, window.data(), room);
        for (size_t i = room; i < window.size(); ++i) EXPECT_EQ(window[i], 0xEE) << "wrote past the room";
        if (made == 0) break;
        out.append(window.begin(), window.begin() + made);
    }
    *count = replacer.Count;
    *passedOver = replacer.PassedOver;
    return out;
}

TEST(ReplaceSome, PiecesMakeTheRulesOutputWhateverTheWindow) {
    ForEachScan([] {
        std::mt19937 random(54321);
        const std::string alphabets[] = {"ab", "abc", std::string("a\0\r\n", 4)};
        for (int round = 0; round < 1500; ++round) {
            const std::string& alphabet = alphabets[round % 3];
            size_t length = round % 10 == 0 ? 5000 + random() % 20000 : random() % 300;
            std::string input = RandomText(random, length, alphabet);
            std::string search = RandomText(random, 1 + random() % (round % 7 == 0 ? 40 : 5), alphabet);
            std::string replacement = RandomText(random, random() % (round % 5 == 0 ? 48 : 8), "XYZ");
            if (input.size() < search.size()) continue;
            size_t ruleCount = 0, rulePassed = 0;
            std::string expected = ReplaceByRule(input, search, replacement, &ruleCount, nullptr, &rulePassed);
            uint64_t count = 0, passedOver = 0;
            ASSERT_EQ(ReplaceThroughWindow(input, search, replacement, random() % 50, &count, &passedOver), expected)
                << "round " << round << " search " << search;
            ASSERT_EQ(count, ruleCount);
            ASSERT_EQ(passedOver, rulePassed);
        }
    });
}

// Inputs where a first-and-last-byte filter finds a candidate at every
// position and every comparison fails late: the engine must stay exact (and
// linear, which the benchmark shows).
TEST(ReplaceAll, StaysExactOnAdversarialInputs) {
    ForEachScan([] {
        std::string run(100000, 'a');
        std::string search = std::string(30, 'a') + "b" + std::string(30, 'a');
        std::string input = run + search + run;
        EXPECT_EQ(Replace(input, search, "!"), run + "!" + run);
        EXPECT_EQ(Replace(run, "aaaab", "x"), run);
        EXPECT_EQ(Replace(run, "a", ""), std::string(50000, 'a'));
        // In shorter runs the engine gives up on comparing candidates among
        // the last few positions, which it tests one by one.
        for (size_t length = 1000; length < 1300; ++length) {
            std::string shortRun(length, 'a');
            EXPECT_EQ(Replace(shortRun + search, search, "!"), shortRun + "!") << length;
        }
    });
}

// A search text longer than any path, on input that drives the engine to its
// linear search: nothing in the engine is sized by the command line.
TEST(ReplaceAll, SearchTextOf300BytesOnAdversarialInput) {
    ForEachScan([] {
        std::string run(100000, 'a');
        std::string search = std::string(150, 'a') + "b" + std::string(149, 'a');
        ASSERT_EQ(search.size(), 300u);
        EXPECT_EQ(Replace(run + search + run + search, search, "!"), run + "!" + run + "!");
        std::string distinct = std::string(299, 'a') + "b";  // no period shorter than itself
        EXPECT_EQ(Replace(run + distinct + "a", distinct, "!"), run + "!a");
    });
}

// Long search texts of few distinct bytes, in inputs pieced together from
// their prefixes, so that long partial matches are everywhere and the engine
// turns to its linear search early.
TEST(ReplaceAll, AgreesWithTheRuleOnLongSearchTexts) {
    ForEachScan([] {
        std::mt19937 random(2024);
        for (int round = 0; round < 300; ++round) {
            size_t length = 100 + random() % 500;
            std::string search;
            switch (round % 3) {
                case 0: search = RandomText(random, length, "ab"); break;
                case 1: search = std::string(length / 2, 'a') + "b" + std::string(length - length / 2 - 1, 'a'); break;
                case 2:
                    for (std::string unit = RandomText(random, 1 + random() % 7, "ab"); search.size() < length;)
                        search += unit;  // periodic
                    break;
            }
            std::string input;
            while (input.size() < 60000) {
                switch (random() % 3) {
                    case 0: input += search; break;
                    case 1: input += search.substr(0, random() % search.size()); break;
                    case 2: input += RandomText(random, 1 + random() % 3, "ab"); break;
                }
            }
            ASSERT_EQ(Replace(input, search, "XY"), ReplaceByRule(input, search, "XY"))
                << "round " << round << " search length " << search.size();
        }
    });
}

TEST(CountOccurrences, NothingToFindWithoutASearchTextOrInAShortInput) {
    std::string search = "abc", none;
    TextValue s{search.data(), 3}, empty{none.data(), 0};
    const uint8_t input[] = {'a', 'b'};
    EXPECT_EQ(CountOccurrences(input, 2, s), 0u);
    EXPECT_EQ(CountOccurrences(input, 2, empty), 0u);
}

TEST(Capacity, OutputLengthAndRoomIn64Bits) {
    EXPECT_EQ(ReplacedLength(10, 2, 2, 5), 16u);
    EXPECT_EQ(ReplacedLength(10, 2, 5, 2), 4u);
    EXPECT_EQ(ReplacedLength(10, 0, 1, 200), 10u);
    EXPECT_EQ(ReplacedLength(0xFFFFFFFFu, 0x7FFFFFFFu, 1, 200), 0xFFFFFFFFull + 0x7FFFFFFFull * 199);
    EXPECT_EQ(OutputRoom(10, 16), 16u);
    EXPECT_EQ(OutputRoom(10, 4), 10u);        // never past the input's size
    EXPECT_EQ(OutputRoom(1000, 100), 132u);  // the early stores' reach
}

}  // namespace
