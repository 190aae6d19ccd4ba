#include "cmdline/values.h"

#include "base/run_state.h"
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

// The command line in UTF-8 (sys::GetCommandLineUtf8), where the mask, and
// with --utf8 the values, are read: every character intact, up to four bytes
// for each byte of the ANSI line. Places are counted on the line as given,
// since escapes are decoded in the line being parsed.
namespace {
struct Utf8CommandLine {
    char Text[4 * PathBufferSize];
    char* Parsed;
    char AsGiven[PathBufferSize];
    // With --utf8, the values read from Text, one after another and decoded
    // here, so that Text keeps its words.
    char Values[4 * PathBufferSize];
    uint32_t ValuesLength;
};
Utf8CommandLine Utf8Line;
}  // namespace

void TakeUtf8CommandLine(const char* line) {
    uint32_t copied = CopyBounded(line, Utf8Line.Text, sizeof Utf8Line.Text);
    if (Utf8Line.Text[copied - 1] != '\0') FatalExit("", MessageCommandLineTooLong);
    Utf8Line.ValuesLength = 0;
}

void NoteParsedLine(char* text) {
    Utf8Line.Parsed = text;
    CopyBounded(text, Utf8Line.AsGiven, PathBufferSize);
}

const char* Utf8ValueBytes() { return Utf8Line.Values; }

char* PlaceInUtf8(char* position) {
    char* given = Utf8Line.AsGiven + (position - Utf8Line.Parsed);
    return PlaceIn(Utf8Line.Text, PlaceOf(Utf8Line.AsGiven, given));
}

// Every value stands on the line apart from the others, so together they
// fit in a buffer of the line's size.
static bool TakeUtf8Value(char* position, Token* token) {
    Token found;
    if (!TakeToken(PlaceInUtf8(position), &found)) return false;
    char* kept = Utf8Line.Values + Utf8Line.ValuesLength;
    for (uint32_t i = 0; i < found.Length; ++i) kept[i] = found.Start[i];
    Utf8Line.ValuesLength += found.Length;
    token->Start = kept;
    token->Length = found.Length;
    return true;
}

// Prints the word at place on the UTF-8 line as it was typed, quotes
// included, whole.
static void PrintTypedWord(char* place) {
    Token word;
    char* end = TakeToken(place, &word) ? word.After : ScanToBlank(place);
    char typed[sizeof Utf8Line.Text];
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
