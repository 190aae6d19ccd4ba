#include "cmdline/tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TokenCase {
    std::string Text;
    bool Taken;
    std::string Token;  // the token's bytes
    size_t After;       // offset of the position after it, or of the failure
};

const TokenCase TokenCases[] = {
    {"\"C:\\Program Files\\tool.exe\" -R", true, "C:\\Program Files\\tool.exe", 27},
    {"ab\"cd rest", true, "ab\"cd", 5},  // a quote inside a bare token is ordinary
    {"\"\" x", true, "", 2},
    {"\"a\"b", true, "a", 3},  // no blank is needed after the closing quote
    {"plain", true, "plain", 5},
    {"a\tb", true, "a", 1},
    {" x", true, "", 0},  // a bare token taken at a blank is empty
    {"", true, "", 0},
    {"a\rb\nc d", true, "a\rb\nc", 5},  // CR and LF are ordinary in a bare token
    {"\"abc", false, "", 0},
    {"\"ab\rc\"", false, "", 0},
    {"\"ab\nc\"", false, "", 0},
    {"\"", false, "", 0},
};

TEST(TakeToken, SplitsBareAndQuotedTokens) {
    for (const TokenCase& c : TokenCases) {
        std::string text = c.Text;
        Token token{};
        ASSERT_EQ(TakeToken(text.data(), &token), c.Taken) << c.Text;
        if (!c.Taken) continue;
        EXPECT_EQ(std::string(token.Start, token.Length), c.Token) << c.Text;
        EXPECT_EQ(static_cast<size_t>(token.After - text.data()), c.After) << c.Text;
    }
}

// A place found on one line leads to the same word, and as many bytes into
// it, on a line that spells its words differently.
TEST(LinePlace, LeadsToTheSameWordOnAnotherLine) {
    const struct {
        std::string From;
        size_t At;
        std::string To;
        std::string Found;  // the text from the place found on To
    } cases[] = {
        {"p -R ???*.txt", 5, "p -R 日本語*.txt", "日本語*.txt"},
        {"p -src ?? x", 10, "p -src αβ x", "x"},
        {"p -Rx", 4, "p -Rx", "x"},                                  // glued to a switch
        {"p \"a b\" -R m", 11, "p \"α β\" -R m", "m"},                // a quoted word counts once
        {"p \"a\"b c", 7, "p \"α\"b c", "c"},                        // a word ends at its closing quote
        {"p \"abc", 6, "p \"abc", ""},                               // an unclosed quote runs to the end
        {"p a b c", 6, "p a", ""},                                    // fewer words on the other line
        {"  p x", 4, "p x", "x"},
    };
    for (const auto& c : cases) {
        std::string from = c.From, to = c.To;
        char* place = PlaceIn(to.data(), PlaceOf(from.data(), from.data() + c.At));
        EXPECT_EQ(std::string(place), c.Found) << c.From;
    }
}

TEST(FindQuoteEnd, StopsAtTheOffendingByte) {
    const struct {
        std::string Text;
        bool Found;
        size_t End;
    } cases[] = {{"ab\"c", true, 3}, {"\"", true, 1}, {"abc", false, 3}, {"a\rb\"", false, 1}, {"ab\n\"", false, 2}};
    for (const auto& c : cases) {
        std::string text = c.Text;
        char* end = nullptr;
        EXPECT_EQ(FindQuoteEnd(text.data(), &end), c.Found) << c.Text;
        EXPECT_EQ(static_cast<size_t>(end - text.data()), c.End) << c.Text;
    }
}

TEST(SkipBlanks, StopsAtTheFirstOtherByte) {
    std::string text = "  \t x";
    EXPECT_EQ(*SkipBlanks(text.data()), 'x');
    std::string blanks = " \t ";
    EXPECT_EQ(*SkipBlanks(blanks.data()), '\0');
    std::string newline = " \nx";
    EXPECT_EQ(*SkipBlanks(newline.data()), '\n');  // only space and tab are blanks
}

TEST(ScanToBlank, StopsAtSpaceTabOrEnd) {
    for (std::string text : {"ab c", "ab\tc", "ab"}) EXPECT_EQ(ScanToBlank(text.data()) - text.data(), 2);
}

}  // namespace
