// Reading the command line as blanks, bare tokens and quoted tokens. A
// position only moves forward, and the text is never modified.
#pragma once

#include <cstdint>

struct Token {
    char* Start;
    uint32_t Length;
    char* After;
};

inline bool IsBlank(char byte) { return byte == ' ' || byte == '\t'; }

// The first byte at or after position that is not a blank; the text ends
// there when that byte is the terminator.
char* SkipBlanks(char* position);

// The first space, tab or terminator at or after position.
char* ScanToBlank(char* position);

// Called just after an opening quote: sets *end just past the closing quote.
// Fails at the terminator, a CR or a LF, leaving *end at that byte.
bool FindQuoteEnd(char* position, char** end);

// The token that begins at position: the bytes between two double quotes
// when it begins with one, else the bytes up to the next blank. Fails only
// for a quote that is never closed.
bool TakeToken(char* position, Token* token);

// A place on a command line: the word it lies in, counted from the line's
// first (words as TakeToken splits them), and the bytes before it in that
// word.
struct LinePlace {
    uint32_t Word;
    uint32_t Offset;
};

LinePlace PlaceOf(char* line, char* position);

// The same place on another line that splits into the same words; where
// that line has fewer words or a shorter word, the end of what it has.
char* PlaceIn(char* line, LinePlace place);
