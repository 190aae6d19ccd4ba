// The replacement engine: one left-to-right pass over a file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text_value.h"

// The state of one scan for a search text: which bytes it compares, where
// it stands, and whether it turned to the linear search. Filled by the
// engine; callers only hold it.
struct Scanner {
    const uint8_t* Needle;
    uint32_t Length;
    const uint8_t* Input;
    uint64_t Wasted;
    bool Linear;
    // Steps over 32-byte blocks from *p on while no position in them can
    // start an occurrence, storing them to *out when the engine copies.
    // Returns the candidate mask of the first block where one can, with *p
    // (and *out) left at that block (stored too), or 0 once no whole block
    // is left.
    uint32_t (*Scan)(const uint8_t** p, uint8_t** out, const uint8_t* end, const Scanner* scanner);
    const uint8_t* Block;  // the block of the last occurrence found,
    uint32_t Pending;      // and its candidate mask
    // The linear search's factorization of the search text: the right half
    // starts at Critical; a mismatch in the left half moves by Period. In a
    // periodic search text the part of the right half just compared again
    // is known to match and is skipped.
    size_t Critical;
    size_t Period;
    bool Periodic;
};

// A replacement made piece by piece into a window of output: each call
// gives as much of the new content as fits and goes on where the last one
// stopped, by the same rule as ReplaceAll.
struct Replacer {
    Scanner Scan;
    TextValue Search;
    TextValue Replacement;
    uint8_t PaddedReplacement[32];  // a short replacement, for one fixed-size store
    const uint8_t* In;              // the next input byte
    const uint8_t* End;
    uint64_t Count;  // occurrences replaced so far
    // Of those, the ones right after which the search text stood again: at
    // the byte the rule copies untested, so that this occurrence was
    // passed over (--adjacent would have replaced it).
    uint64_t PassedOver;
};

// The least room ReplaceSome needs for each call, for a search text and a
// replacement of these lengths: the longest step it takes, a replacement
// and its stores, and a little more.
size_t ReplacerRoom(uint32_t searchLength, uint32_t replaceLength);

// Starts the replacement of input[from, size): from must be a place the
// rule tests, such as the start or an occurrence.
void StartReplacer(Replacer* replacer, const uint8_t* input, size_t size, size_t from, TextValue search,
                   TextValue replacement);

// Writes the next part of the new content into output, at most room bytes
// (room at least ReplacerRoom), and returns its length; 0 only once the
// input is used up.
size_t ReplaceSome(Replacer* replacer, uint8_t* output, size_t room);

// Writes input with every occurrence of search replaced by replacement into
// output and returns the output length. The byte right after a replaced
// occurrence is copied untested, so of two adjacent occurrences only the
// first is replaced. The caller guarantees a non-empty search text, a size
// at least its length, and an output with OutputRoom bytes.
size_t ReplaceAll(const uint8_t* input, size_t size, TextValue search, TextValue replacement, uint8_t* output);

// The number of occurrences ReplaceAll replaces in input, found by the same
// rule; 0 for an empty search text or an input shorter than it. When first
// is given and there is an occurrence, *first is the offset of the first;
// when passedOver is given, *passedOver is the number of those occurrences
// right after which the search text stood again (Replacer's PassedOver).
uint64_t CountOccurrences(const uint8_t* input, size_t size, TextValue search, size_t* first = nullptr,
                          uint64_t* passedOver = nullptr);

// The offset of the first occurrence in input, or size when there is none;
// ReplaceAll from there on gives the rest of its output, since the bytes
// before it stay as they are.
size_t FindFirstOccurrence(const uint8_t* input, size_t size, TextValue search);

// The length of ReplaceAll's output for an input of size bytes holding
// count occurrences.
uint64_t ReplacedLength(uint64_t size, uint64_t count, uint32_t searchLength, uint32_t replaceLength);

// How far past its final length ReplaceAll may store when its output is
// shorter than its input.
const uint32_t EarlyStoreReach = 32;

// The bytes ReplaceAll's output must have room for, given the input's size
// and the output's length: the length itself, and up to EarlyStoreReach
// bytes more, never past the input's size, when the output is shorter.
uint64_t OutputRoom(uint64_t size, uint64_t length);

// Whether ReplaceAll scans with AVX2: set at startup from the processor;
// the tests and the benchmark clear it to run the SSE2 scan as well.
extern bool EngineUsesAvx2;
