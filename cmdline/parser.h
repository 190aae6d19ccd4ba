// The switch table and the command-line parser.
#pragma once

#include <cstdint>

#include "base/text_value.h"
#include "base/options.h"

struct SwitchEntry;

// Applies the switch at position, a long option into options; returns where
// parsing resumes, or null when the line cannot be read further.
typedef char* (*SwitchHandler)(const SwitchEntry* row, char* position, RunOptions* options);

// How far a switch reaches on the line: its name, its value after it, or
// the rest of the line (--help and --version, after which nothing is read).
enum class SwitchSpan : uint8_t { Name, Value, Line };

struct SwitchEntry {
    const char* Name;
    uint32_t NameLength;  // 0 marks the end of the table
    SwitchHandler Handler;
    TextValue* Value;
    uint8_t RunOptions::*Flag;  // the option a long flag sets
    SwitchSpan Span;
};

enum class ParseResult { NothingToDo, WorkToDo };

extern const char UsageText[];
// Follows the usage screen on --help.
extern const char LongOptionsText[];

// Takes the command line whole, in both forms (sys::GetCommandLineA and
// GetCommandLineUtf8, which split into the same words): takes the long
// options with their values, and every word after the first mask, out of
// it; drops the banner for --quiet and --list-changed wherever they stand;
// and copies the rest into CommandBuffer. False when the rest does not fit
// in PathBufferSize bytes.
bool TakeCommandLine(const char* ansi, const char* utf8);

// Parses the line TakeCommandLine left in CommandBuffer: applies its
// switches and, at the places they stood, the long options into options,
// and leaves the first mask, terminated, in NameBuffer; the masks after it
// are NextMask's (cmdline/command_line.h). The masks, and with --utf8 the
// values, are read from the UTF-8 form, where text splits into the same
// words. Work to do means a mask, or a file list (--files-from).
ParseResult ParseCommandLine(char* text, RunOptions* options);
