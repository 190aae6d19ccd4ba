// The values of -src and -dest.
#pragma once

#include <cstdint>

struct RunOptions;
struct SwitchEntry;
struct Token;

// Takes the token at start as a switch's value. Returns where parsing
// resumes (after the closing quote, after the blank that ends a bare value,
// or at the terminator that ends it), or null for a quote never closed.
char* TakeValue(char* start, Token* token);

// Where the values read with --utf8 are kept, one after another.
const char* Utf8ValueBytes();

// Forgets the values kept from an earlier parse.
void ForgetUtf8Values();

// Takes the token after the switch at position as the row's value, decoded
// in place when -e came earlier; with --utf8 taken from the UTF-8 line.
// Without --utf8, a value that the ANSI line does not carry exactly, as the
// UTF-8 line shows, ends the run. Returns where parsing resumes, or null
// when the value opens a quote it never closes.
char* CaptureValue(const SwitchEntry* row, char* position, RunOptions* options);

// Decodes the backslash escapes of the length bytes at start in place and
// returns the decoded length; every pair yields one byte.
uint32_t DecodeEscapes(char* start, uint32_t length);
