// The replacement engine: one left-to-right pass over a file's bytes.
#pragma once

#include <cstdint>

#include "app/text_value.h"

// Writes input with every occurrence of search replaced by replacement into
// output and returns the output length. The byte right after a replaced
// occurrence is copied untested, so of two adjacent occurrences only the
// first is replaced. The caller guarantees a non-empty search text, a size
// at least its length, and an output with OutputRoom bytes.
uint32_t ReplaceAll(const uint8_t* input, uint32_t size, TextValue search, TextValue replacement,
                    uint8_t* output);

// The number of occurrences ReplaceAll replaces in input, found by the same
// rule; 0 for an empty search text or an input shorter than it. When first
// is given and there is an occurrence, *first is the offset of the first.
uint32_t CountOccurrences(const uint8_t* input, uint32_t size, TextValue search, uint32_t* first = nullptr);

// The offset of the first occurrence in input, or size when there is none;
// ReplaceAll from there on gives the rest of its output, since the bytes
// before it stay as they are.
uint32_t FindFirstOccurrence(const uint8_t* input, uint32_t size, TextValue search);

// The length of ReplaceAll's output for an input of size bytes holding
// count occurrences: more than 32 bits when the output would not fit.
uint64_t ReplacedLength(uint32_t size, uint32_t count, uint32_t searchLength, uint32_t replaceLength);

// How far past its final length ReplaceAll may store when its output is
// shorter than its input.
const uint32_t EarlyStoreReach = 32;

// The bytes ReplaceAll's output must have room for, given the input's size
// and the output's length: the length itself, and up to EarlyStoreReach
// bytes more, never past the input's size, when the output is shorter.
uint64_t OutputRoom(uint32_t size, uint64_t length);

// Whether ReplaceAll scans with AVX2: set at startup from the processor;
// the tests and the benchmark clear it to run the SSE2 scan as well.
extern bool EngineUsesAvx2;
