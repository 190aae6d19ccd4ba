/*
 * Splits a command line into blank-separated bare words and double-quoted words without ever
 * writing to it, and carries a place from one line to another that splits into the same words.
 * PlaceOf walks words with WordEnd until the position, counting them and keeping the bytes before
 * it in its word; PlaceIn walks the same count on the other line and clamps the offset to that
 * word's length.
 */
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
        // after lies one past the closing quote, so after - 1 is that quote: for "ab" at position,
        // Start is position + 1, after is position + 4, and Length is 2.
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

// A word that opens a quote it never closes runs to the end of the line.
static char* WordEnd(char* word) {
    Token token;
    if (TakeToken(word, &token)) return token.After;
    while (*word != '\0') ++word;
    return word;
}

LinePlace PlaceOf(char* line, char* position) {
    LinePlace place = {0, 0};
    char* word = SkipBlanks(line);
    // A position on the blanks after a word moves on to the next word and keeps Offset 0, since it
    // stands before that word.
    while (*word != '\0' && position >= WordEnd(word)) {
        word = SkipBlanks(WordEnd(word));
        ++place.Word;
    }
    if (position > word) place.Offset = static_cast<uint32_t>(position - word);
    return place;
}

char* PlaceIn(char* line, LinePlace place) {
    char* word = SkipBlanks(line);
    for (uint32_t i = 0; i < place.Word && *word != '\0'; ++i) word = SkipBlanks(WordEnd(word));
    uint32_t length = static_cast<uint32_t>(WordEnd(word) - word);
    return word + (place.Offset < length ? place.Offset : length);
}
