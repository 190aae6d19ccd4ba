// The pairs file of --pairs: one pair a line, the search text, a tab and the
// replacement, with the escapes of -e.
#pragma once

#include <stdint.h>

#include "base/pair_text.h"

enum PairsRefusal : uint8_t { PairsAccepted, PairLineWithoutTab, PairSearchEmpty, PairsLinesEndInCr };

struct PairsOutcome {
    PairsRefusal Refusal;
    uint8_t ByteOrderMarkDropped;
    uint32_t Line;   // 1-based: the refused line; 0 when the whole file is
    uint32_t Count;  // the pairs read
};

// The number of pairs ReadPairs gives at most for text: its non-empty lines.
uint32_t CountPairLines(const char* text, uint32_t size);

// Reads the pairs of the size bytes at text, decoding their escapes in place,
// into pairs (room for CountPairLines entries), and the 1-based line of each
// into lines. The first tab of a line ends its search text; a CR right
// before a line's LF is dropped; a last line without LF counts; empty lines
// are skipped. Stops at the first line without a tab or with an empty
// search text (after decoding), and names it.
//
// A UTF-8 byte order mark at the start, which editors on Windows write, is
// no part of the first search text: it is dropped, and the outcome says so.
// A file that holds a CR but no LF has its lines ended by CR alone (as old
// Macintosh editors wrote them), which would read as one long pair: it is
// refused whole (PairsLinesEndInCr); a CR in a value is written \r.
PairsOutcome ReadPairs(char* text, uint32_t size, PairText* pairs, uint32_t* lines);
