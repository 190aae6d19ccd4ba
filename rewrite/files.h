// Rewriting the files of the working directory that match a name pattern.
#pragma once

#include <cstdint>

// Bytes allocated for a request of size bytes: rounded down to a whole
// page, plus one page, so always at least size + 1.
uint64_t RoundedBlockSize(uint64_t size);

// A block of at least size bytes. A failed allocation, or a size past 32
// bits, ends the run as "Memory allocation error".
uint8_t* AllocateBlock(uint64_t size);

// Loads, rewrites and writes back each matching file; one line per file
// that could be read, and one for each link, which is never followed.
// False when the search could not be opened, its error left as the last
// error.
bool ProcessFiles(const char* pattern);

