// The command line whole, as the process received it, beside the part of it
// that the limit of 259 bytes applies to: the program name, the switches -R,
// -e, -src, -dest, -h and -? with their values, and the first mask. The long
// options with their values, and every word after the first mask, are cuts:
// taken out of the whole line before the rest is copied into CommandBuffer,
// and read from the whole line, in their order on it.
#pragma once

#include <cstdint>

enum class CutKind : uint8_t {
    LongOption,     // with its value
    Mask,           // a mask after the first
    Refused,        // a word after the first mask that begins with a minus and is no long option
    EndOfSwitches,  // "--" after the first mask
};

struct LineCut {
    char* Start;      // on the whole line, the blanks before the word included
    char* Word;       // the word itself
    uint32_t Length;  // the bytes taken out
    uint32_t At;      // the offset on the bounded line where it stood
    CutKind Kind;
    const char* Kept;  // a mask's text, once the parser has read it
};

// Keeps both forms of the whole line (sys::GetCommandLineA and
// GetCommandLineUtf8, which split into the same words) for the rest of the
// run, and forgets the cuts and texts kept for a line before.
void KeepWholeLine(const char* ansi, const char* utf8);

// The kept line in the ANSI form; the cuts point into it.
char* WholeLine();

// Takes the bytes [start, end) of the whole line, the word at word among
// them, out of the bounded line.
void CutFromLine(char* start, char* word, char* end, CutKind kind);

// Copies the whole line without its cuts into CommandBuffer, terminated;
// false when that takes more than PathBufferSize bytes.
bool BoundLine();

// Whether anything was cut from the line.
bool LineHasCuts();

// Notes the bounded line about to be parsed, from its start: the cuts are
// handed out again from the first.
void NoteParsedLine(char* text);

// The next cut that stood at or before offset on the parsed line, once;
// null when there is none.
LineCut* NextCutUpTo(uint32_t offset);

// The next mask after the first, from *cursor on (0 for the first); null
// when there is no other.
const char* NextMask(uint32_t* cursor);

// The place on the whole line of a position on the parsed line.
char* WholePlace(char* position);

// The same place on the whole line in UTF-8, of a position on the whole
// line.
char* Utf8Place(char* position);

// Keeps length bytes, terminated, to the end of the run.
const char* KeepText(const char* bytes, uint32_t length);

// Adds length bytes, terminated, to the exclude patterns, which stand one
// after another; returns their start, with *used their length in all.
const char* KeepPattern(const char* bytes, uint32_t length, uint32_t* used);
