#include "cmdline/values.h"

#include "app/run_state.h"
#include "cmdline/parser.h"
#include "cmdline/tokens.h"

static char EscapedByte(char byte) {
    switch (byte) {
        case 't': return '\t';
        case 'n': return '\n';
        case 'r': return '\r';
        case 'q': return '"';
        case '0': return '\0';
        default: return byte;  // a backslash, or any byte standing for itself
    }
}

uint32_t DecodeEscapes(char* start, uint32_t length) {
    uint32_t out = 0;
    for (uint32_t in = 0; in < length; ++in) {
        if (start[in] != '\\') {
            start[out++] = start[in];
        } else if (in + 1 < length) {
            start[out++] = EscapedByte(start[++in]);
        }
    }
    return out;
}

char* TakeValue(char* start, Token* token) {
    if (!TakeToken(start, token)) return nullptr;
    bool quoted = *start == '"';
    return quoted || *token->After == '\0' ? token->After : token->After + 1;
}

char* PlaceInUtf8(char* position) {
    char* given = State.LineAsGiven + (position - State.ParsedLine);
    return PlaceIn(State.CommandUtf8, PlaceOf(State.LineAsGiven, given));
}

// Every value stands on the line apart from the others, so together they
// fit in a buffer of the line's size.
static bool TakeUtf8Value(char* position, Token* token) {
    Token found;
    if (!TakeToken(PlaceInUtf8(position), &found)) return false;
    char* kept = State.Utf8Values + State.Utf8ValuesLength;
    for (uint32_t i = 0; i < found.Length; ++i) kept[i] = found.Start[i];
    State.Utf8ValuesLength += found.Length;
    token->Start = kept;
    token->Length = found.Length;
    return true;
}

// With --utf8 the value is read from the UTF-8 line, at the place the
// parsed line has it; parsing goes on along the parsed line.
char* CaptureValue(const SwitchEntry* row, char* position) {
    Token token;
    char* start = SkipBlanks(position + row->NameLength);
    char* resume = TakeValue(start, &token);
    if (!resume) return nullptr;
    if (State.ValuesInUtf8 && !TakeUtf8Value(start, &token)) return nullptr;
    uint32_t length = token.Length;
    if (State.ProcessEscapes) length = DecodeEscapes(token.Start, length);
    row->Value->Start = token.Start;
    row->Value->Length = length;
    return resume;
}
