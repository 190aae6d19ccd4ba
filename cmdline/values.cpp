#include "cmdline/values.h"

#include "base/run_state.h"
#include "cmdline/command_line.h"
#include "cmdline/parser.h"
#include "cmdline/tokens.h"
#include "console/console.h"
#include "system/system.h"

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

// With --utf8, the values read from the UTF-8 line, one after another and
// decoded here, so that the line keeps its words: every character intact,
// up to four bytes for each byte of the ANSI line. Every value stands on
// the bounded line apart from the others, so together they fit in four
// times its size.
namespace {
struct Utf8Values {
    char Bytes[4 * PathBufferSize];
    uint32_t Length;
};
Utf8Values Utf8Kept;
}  // namespace

const char* Utf8ValueBytes() { return Utf8Kept.Bytes; }

void ForgetUtf8Values() { Utf8Kept.Length = 0; }

// The place in the UTF-8 line of a position on the parsed line.
static char* PlaceInUtf8(char* position) { return Utf8Place(WholePlace(position)); }

static bool TakeUtf8Value(char* position, Token* token) {
    Token found;
    if (!TakeToken(PlaceInUtf8(position), &found)) return false;
    char* kept = Utf8Kept.Bytes + Utf8Kept.Length;
    for (uint32_t i = 0; i < found.Length; ++i) kept[i] = found.Start[i];
    Utf8Kept.Length += found.Length;
    token->Start = kept;
    token->Length = found.Length;
    return true;
}

// Prints the word at place on the UTF-8 line as it was typed, quotes
// included, whole. A value stands on the bounded line, so that its word
// fits in four times that line's size.
static void PrintTypedWord(char* place) {
    Token word;
    char* end = TakeToken(place, &word) ? word.After : ScanToBlank(place);
    char typed[4 * PathBufferSize];
    uint32_t length = static_cast<uint32_t>(end - place);
    for (uint32_t i = 0; i < length; ++i) typed[i] = place[i];
    typed[length] = '\0';
    PrintName(typed);
}

// Without --utf8 a value is the ANSI line's bytes, which stand for what was
// typed only where the code page holds every character of it: for one it
// lacks, Windows puts a look-alike ("l" for an l with a stroke) or '?', and
// the run would search for or write another text. Such a value ends the
// run, before any file is touched.
static void RefuseValueTheCodePageLacks(char* start, const Token& value) {
    Token typed;
    char* place = PlaceInUtf8(start);
    if (TakeToken(place, &typed) && sys::AnsiTextMatches(value.Start, value.Length, typed.Start, typed.Length))
        return;
    PrintTypedWord(place);
    sys::SetLastError(sys::ErrorNoUnicodeTranslation);
    FatalExit("", MessageValueNotInCodePage);
}

// With --utf8 the value is read from the UTF-8 line, at the place the
// parsed line has it; parsing goes on along the parsed line.
char* CaptureValue(const SwitchEntry* row, char* position, RunOptions* options) {
    Token token;
    char* start = SkipBlanks(position + row->NameLength);
    char* resume = TakeValue(start, &token);
    if (!resume) return nullptr;
    if (options && options->Utf8) {
        if (!TakeUtf8Value(start, &token)) return nullptr;
    } else {
        RefuseValueTheCodePageLacks(start, token);
    }
    uint32_t length = token.Length;
    if (State.ProcessEscapes) length = DecodeEscapes(token.Start, length);
    row->Value->Start = token.Start;
    row->Value->Length = length;
    return resume;
}
