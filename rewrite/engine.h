// The replacement engine: one left-to-right pass over a file's bytes.
#pragma once

#include <cstdint>

#include "app/run_state.h"

// Writes input with every occurrence of search replaced by replacement into
// output and returns the output length. The byte right after a replaced
// occurrence is copied untested, so of two adjacent occurrences only the
// first is replaced. The caller guarantees a non-empty search text, a size
// at least its length, and room for OutputCapacity bytes.
uint32_t ReplaceAll(const uint8_t* input, uint32_t size, TextValue search, TextValue replacement,
                    uint8_t* output);

// Whether ReplaceAll scans with AVX2: set at startup from the processor;
// the tests and the benchmark clear it to run the SSE2 scan as well.
extern bool EngineUsesAvx2;
