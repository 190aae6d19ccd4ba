#include "cmdline/tokens.h"

char* SkipBlanks(char* position) {
    while (IsBlank(*position)) ++position;
    return position;
}

char* ScanToBlank(char* position) {
    while (*position != '\0' && !IsBlank(*position)) ++position;
    return position;
}

bool FindQuoteEnd(char* position, char** end) {
    while (*position != '"') {
        if (*position == '\0' || *position == '\r' || *position == '\n') {
            *end = position;
            return false;
        }
        ++position;
    }
    *end = position + 1;
    return true;
}

bool TakeToken(char* position, Token* token) {
    if (*position == '"') {
        char* after;
        if (!FindQuoteEnd(position + 1, &after)) return false;
        token->Start = position + 1;
        token->Length = static_cast<uint32_t>(after - 1 - token->Start);
        token->After = after;
        return true;
    }
    char* end = ScanToBlank(position);
    token->Start = position;
    token->Length = static_cast<uint32_t>(end - position);
    token->After = end;
    return true;
}
