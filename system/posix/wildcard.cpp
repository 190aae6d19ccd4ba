// The matcher walks pattern and name together. On a '*' it remembers where
// the star stood and where the name was, and first lets the star match
// nothing. On a later mismatch it returns to the last star and lets it
// swallow one more byte of the name. Only the last star needs remembering:
// whatever an earlier star would swallow extra, the later one can swallow
// instead. The work is bounded by pattern length times name length, both at
// most a path's length.
#include "system/posix/wildcard.h"

#include <cstring>

static bool MatchExactly(const char* pattern, const char* name, size_t patternLength) {
    const char* end = pattern + patternLength;
    const char* star = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (pattern < end && *pattern == '*') {
            star = ++pattern;
            starName = name;
        } else if (pattern < end && (*pattern == '?' || *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (pattern < end && *pattern == '*') ++pattern;
    return pattern == end;
}

bool MatchWildcard(const char* pattern, const char* name) {
    size_t length = strlen(pattern);
    if (MatchExactly(pattern, name, length)) return true;
    bool endsInDotStar = length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*';
    return endsInDotStar && MatchExactly(pattern, name, length - 2);
}
