// Rewriting the files of the working directory that match a name pattern.
#pragma once

#include <cstdint>

// Bytes allocated for a request of size bytes: rounded down to a whole
// page, plus one page, so always at least size + 1.
uint64_t RoundedBlockSize(uint64_t size);

// Room the engine's output may need: the file's size, or when the
// replacement is longer, the size scaled by replacement over search length.
uint64_t ComputeOutputCapacity(uint32_t fileSize, uint32_t searchLength, uint32_t replaceLength);

// Loads, rewrites and writes back each matching file; one line per file
// that could be read, and one for each link, which is never followed.
// False when the search could not be opened, its error left as the last
// error.
bool ProcessFiles(const char* pattern);

// Opens, measures, allocates and reads the named file into InputBuffer.
bool LoadFile(const char* name);

bool OpenInput(const char* name);
bool CreateOutput(const char* name);
