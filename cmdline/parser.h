// The switch table and the command-line parser.
#pragma once

#include <cstdint>

#include "base/text_value.h"
#include "base/options.h"

struct SwitchEntry;

// Applies the switch at position, a long option into options; returns where
// parsing resumes, or null when the line cannot be read further.
typedef char* (*SwitchHandler)(const SwitchEntry* row, char* position, RunOptions* options);

struct SwitchEntry {
    const char* Name;
    uint32_t NameLength;  // 0 marks the end of the table
    SwitchHandler Handler;
    TextValue* Value;
    uint8_t RunOptions::*Flag;  // the option a long flag sets
};

enum class ParseResult { NothingToDo, WorkToDo };

extern const char UsageText[];
// Follows the usage screen on --help.
extern const char LongOptionsText[];

// Applies the switches of the command line, the long options into options,
// and leaves the file mask, terminated, in NameBuffer. The mask, and with
// --utf8 the values, come from the same line in UTF-8 (TakeUtf8CommandLine),
// where text splits into the same words.
ParseResult ParseCommandLine(char* text, RunOptions* options);
