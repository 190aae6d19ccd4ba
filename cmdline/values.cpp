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

char* CaptureValue(const SwitchEntry* row, char* position, RunOptions*) {
    Token token;
    char* resume = TakeValue(SkipBlanks(position + row->NameLength), &token);
    if (!resume) return nullptr;
    uint32_t length = token.Length;
    if (State.ProcessEscapes) length = DecodeEscapes(token.Start, length);
    row->Value->Start = token.Start;
    row->Value->Length = length;
    return resume;
}
