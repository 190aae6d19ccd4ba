#include "system/posix/wildcard.h"

#include <gtest/gtest.h>

namespace {

struct WildcardCase {
    const char* Pattern;
    const char* Name;
    bool Matches;
};

const WildcardCase Cases[] = {
    {"*.txt", "a.txt", true},
    {"*.txt", ".txt", true},  // a leading dot is an ordinary byte
    {"*.txt", "a.txt.bak", false},
    {"*.txt", "a.TXT", false},  // case-sensitive, like the file system
    {"*", ".hidden", true},
    {"*.*", "Makefile", true},  // as on Windows, "*.*" matches every name
    {"*.*", ".git", true},
    {"a*.*", "abc", true},
    {"a*.*", "bcd", false},
    {"?.c", "x.c", true},
    {"?.c", ".c", false},  // '?' is exactly one byte
    {"?.c", "xy.c", false},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYbZ", false},
    {"*ab", "aab", true},  // the star must give back what it took
    {"a**b", "ab", true},
    {"notes.txt", "notes.txt", true},
    {"notes.txt", "notes.txts", false},
    {"", "", true},
    {"", "a", false},
    {"*", "\xff\xfe", true},  // names are bytes, not UTF-8
};

TEST(MatchWildcard, FollowsTheWindowsRules) {
    for (const WildcardCase& c : Cases)
        EXPECT_EQ(MatchWildcard(c.Pattern, c.Name), c.Matches) << c.Pattern << " against " << c.Name;
}

}  // namespace
