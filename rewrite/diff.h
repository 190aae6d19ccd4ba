// A unified diff of two contents held in memory, line by line.
#pragma once

#include <cstdint>

struct DiffSide {
    const uint8_t* Bytes;
    uint32_t Length;
};

// Prints the hunks that turn before into after, with three lines of
// context, as git writes them: each line ends in LF (a CR of the content's
// own stays in its line), and a last line without LF is followed by
// "\ No newline at end of file". The headers are the caller's. Only the
// span from the first to the last changed line is compared line by line.
void PrintDiffHunks(DiffSide before, DiffSide after);
