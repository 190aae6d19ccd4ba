// The switch table and the command-line parser.
#pragma once

#include <cstdint>

#include "app/run_state.h"

struct SwitchEntry;

// Applies the switch at position; returns where parsing resumes, or null
// when the line cannot be read further.
typedef char* (*SwitchHandler)(const SwitchEntry* row, char* position);

struct SwitchEntry {
    const char* Name;
    uint32_t NameLength;  // 0 marks the end of the table
    SwitchHandler Handler;
    TextValue* Value;
};

enum class ParseResult { NothingToDo, WorkToDo };

extern const char UsageText[];
// Follows the usage screen on --help.
extern const char LongOptionsText[];

// Applies the switches of the command line and leaves the file mask,
// terminated, in NameBuffer. The mask, and with --utf8 the values, come
// from the same line in CommandUtf8, where text splits into the same words.
ParseResult ParseCommandLine(char* text);
