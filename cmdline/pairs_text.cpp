/*
 * Splits a pairs file into lines and each line at its first tab into search and replacement texts,
 * decoding escapes in place so that each PairText points into the caller's buffer. CountPairLines
 * sizes the arrays and ReadPairs fills them; both skip a leading byte order mark and empty lines
 * with the same LineAt, so ReadPairs never fills more entries than were counted.
 */
#include "cmdline/pairs_text.h"

#include <string.h>

#include "cmdline/values.h"

namespace {

struct Line {
    uint32_t Offset;
    uint32_t Length;  // without its LF, and without a CR right before it
};

}  // namespace

// The line at offset, and the offset of the next one.
static Line LineAt(const char* text, uint32_t size, uint32_t offset, uint32_t* next) {
    const void* lf = memchr(text + offset, '\n', size - offset);
    uint32_t end = lf ? static_cast<uint32_t>(static_cast<const char*>(lf) - text) : size;
    *next = lf ? end + 1 : size;
    // A CR is dropped only before an LF: for "a\tb\r\n" at offset 0 the LF is at 4, next is 5, and
    // the length is 3. A "\r\n" line becomes empty and is skipped.
    if (lf && end > offset && text[end - 1] == '\r') --end;
    return Line{offset, end - offset};
}

static uint32_t ByteOrderMarkLength(const char* text, uint32_t size) {
    return size >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

uint32_t CountPairLines(const char* text, uint32_t size) {
    uint32_t count = 0, next;
    for (uint32_t offset = ByteOrderMarkLength(text, size); offset < size; offset = next)
        if (LineAt(text, size, offset, &next).Length != 0) ++count;
    return count;
}

static PairsRefusal ReadPair(char* start, uint32_t length, PairText* pair) {
    char* tab = static_cast<char*>(memchr(start, '\t', length));
    if (!tab) return PairLineWithoutTab;
    uint32_t searchLength = static_cast<uint32_t>(tab - start);
    pair->SearchLength = DecodeEscapes(start, searchLength);
    if (pair->SearchLength == 0) return PairSearchEmpty;
    pair->Search = reinterpret_cast<const uint8_t*>(start);
    pair->Replace = reinterpret_cast<const uint8_t*>(tab + 1);
    // The raw replacement bytes are the line minus the raw search bytes and the tab: for a line of
    // 7 with the tab at 3, that is 3. An empty replacement is accepted.
    pair->ReplaceLength = DecodeEscapes(tab + 1, length - searchLength - 1);
    return PairsAccepted;
}

PairsOutcome ReadPairs(char* text, uint32_t size, PairText* pairs, uint32_t* lines) {
    PairsOutcome outcome{PairsAccepted, 0, 0, 0};
    if (!memchr(text, '\n', size) && memchr(text, '\r', size)) {
        outcome.Refusal = PairsLinesEndInCr;
        return outcome;
    }
    const uint32_t first = ByteOrderMarkLength(text, size);
    outcome.ByteOrderMarkDropped = first != 0;
    uint32_t next;
    for (uint32_t offset = first; offset < size; offset = next) {
        ++outcome.Line;
        Line line = LineAt(text, size, offset, &next);
        if (line.Length == 0) continue;
        outcome.Refusal = ReadPair(text + line.Offset, line.Length, &pairs[outcome.Count]);
        if (outcome.Refusal != PairsAccepted) return outcome;
        lines[outcome.Count++] = outcome.Line;
    }
    // A Line of 0 tells the caller that no line was refused.
    outcome.Line = 0;
    return outcome;
}
