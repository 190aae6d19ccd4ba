// Rewriting the files of the working directory that match a name pattern.
#pragma once

#include <cstdint>

// Bytes allocated for a request of size bytes: rounded down to a whole
// page, plus one page, so always at least size + 1.
uint64_t RoundedBlockSize(uint64_t size);

// Loads, rewrites and writes back each matching file; one line per file
// that could be read.
void ProcessFiles(const char* pattern);
