// Several replacements in one pass, through the matcher: at each place the
// leftmost-longest occurrence of any search text is replaced, and the search
// resumes right after it, so a replacement is never searched again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rewrite/matcher.h"

// The pairs of a run that replaces through the matcher.
struct PairSet {
    const PairText* Pairs;
    uint32_t Count;
    const Matcher* Finder;  // built from Pairs
    uint32_t LongestReplacement;
    uint8_t SameLengths;  // every replacement is as long as its search text
    // By pair, kept only for the summary (else null): the occurrences of the
    // file in hand, and those of the files counted so far.
    uint64_t* FileCounts;
    uint64_t* RunCounts;
};

// A replacement made piece by piece into a window of output; the gap up to
// the next occurrence may be copied in parts.
struct PairReplacer {
    const PairSet* Set;
    const uint8_t* Input;
    size_t Size;
    size_t From;  // the next input byte to take
    Match Next;   // the next occurrence, while HasNext
    bool HasNext;
    uint64_t Count;     // occurrences replaced so far
    uint64_t* Counts;  // by pair, or null
};

// Starts the replacement of input[first.Offset, size) at the occurrence
// first, the earliest one from a place the rule reaches (such as the
// start). Each occurrence replaced is counted by pair into counts when
// given.
void StartPairReplacer(PairReplacer* replacer, const PairSet* set, const uint8_t* input, size_t size,
                       const Match& first, uint64_t* counts);

// Writes the next part of the new content into output, at most room bytes,
// and returns its length; 0 only once the input is used up. Room must hold
// the set's longest replacement, or else the rest of the new content.
size_t ReplacePairsSome(PairReplacer* replacer, uint8_t* output, size_t room);

// Whether some occurrence from first on changes the content: its
// replacement differs from the bytes it stands for (under ignore case they
// may differ from the search text).
bool PairsChangeContent(const PairSet* set, const uint8_t* input, size_t size, const Match& first);

// What replacing every occurrence would do to input: the count, the new
// length, and whether any byte changes. Counts by pair into counts when
// given.
struct PairsMeasure {
    uint64_t Count;
    uint64_t Length;
    bool Changes;
};
PairsMeasure MeasurePairs(const PairSet* set, const uint8_t* input, size_t size, uint64_t* counts);

// Adds the file's counts to the run's when counted, and clears them.
void SettlePairCounts(const PairSet* set, bool counted);
