// The multi-text matcher: several search texts found in one pass, as whole
// words or not, in either case or not.
//
// At each position the leftmost occurrence of any search text is taken, the
// longest where several start there; the caller resumes the search right
// after it, so a replacement is never searched again. With whole words an
// occurrence counts only where neither the byte before it nor the byte after
// it is a word byte (an ASCII letter or digit, an underscore, or any byte
// from 0x80 on, so that UTF-8 letters are never split); the input's start
// and end count as non-word. A text that fails that test is no occurrence:
// a shorter text at the same position, then later positions, come next.
// With ignore case ASCII letters match in either case, and nothing else.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/pair_text.h"

struct MatchRules {
    uint8_t WholeWord;
    uint8_t IgnoreCase;
};

struct Matcher;

// The most memory the matcher's tables may take. The automaton keeps a row
// of transitions for every distinct prefix of the search texts, 4 bytes for
// each byte value the texts hold (folded under IgnoreCase, one more for all
// others) plus 12: texts of lower-case words need about 120 bytes a byte of
// search text, texts holding every byte value about 1 KiB. Past the limit
// the pairs are refused before anything is allocated for the automaton, so
// that a large pairs file cannot take all memory.
const uint64_t MatcherMemoryLimit = uint64_t(1) << 30;

enum class MatcherBuild : uint8_t { Built, TooLarge, OutOfMemory };

// Builds the matcher of count pairs, each with a non-empty search text and
// no two alike (FindDuplicateSearch). Reports nothing: TooLarge when its
// tables would take more than MatcherMemoryLimit, OutOfMemory when an
// allocation fails (the last error says why); the caller reports either.
MatcherBuild BuildMatcher(const PairText* pairs, uint32_t count, MatchRules rules, Matcher** matcher);
void FreeMatcher(Matcher* matcher);

// Pair indexes the pairs given to BuildMatcher; the occurrence is the Length
// bytes from Offset, and the search resumes at Offset + Length.
struct Match {
    size_t Offset;
    size_t Length;
    uint32_t Pair;
};

// Finds the leftmost-longest occurrence at or after from in input[0, size);
// input[0, from) is only the context of the whole-word test. Returns false
// when there is none.
bool FindNextMatch(const Matcher* matcher, const uint8_t* input, size_t size, size_t from, Match* match);

// Whether the matcher's skip may use SSSE3: set at startup from the
// processor, and read when a matcher is built; the tests clear it to run
// the other skips as well.
extern bool MatcherUsesSsse3;

enum DuplicateCheck : uint8_t { SearchTextsDistinct, SearchTextRepeated, DuplicateCheckOutOfMemory };

// Looks for two pairs with the same search text, alike in either case under
// IgnoreCase. On SearchTextRepeated, *first < *second index the two pairs,
// the second being the earliest pair that repeats an earlier one.
DuplicateCheck FindDuplicateSearch(const PairText* pairs, uint32_t count, MatchRules rules, uint32_t* first,
                                   uint32_t* second);
