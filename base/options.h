// The long options: filled by the parser, read by everything else.
#pragma once

#include <cstdint>

#include "base/run_state.h"

// --color: whether diffs are coloured; auto only on a terminal, and never
// where NO_COLOR is set. Without the option none are: a run's output stays
// what it was unless colour is asked for.
enum class ColourChoice : uint8_t { Never, Auto, Always };

struct RunOptions {
    uint8_t DryRun;
    uint8_t ShowSummary;
    uint8_t Utf8;  // values read from the UTF-8 line, names sent out in UTF-8
    uint8_t Quiet;
    uint8_t Strict;
    uint8_t ShowDiff;
    uint8_t WholeWord;    // --word
    uint8_t IgnoreCase;   // --ignore-case
    uint8_t Adjacent;     // --adjacent
    uint8_t ListChanged;  // --list-changed
    uint8_t NullEnded;    // --null
    uint8_t SkipBinary;   // --skip-binary
    uint8_t NoJournal;    // --no-journal
    uint8_t Durable;      // --durable: the journal and each file reach the disk in order
    uint8_t Confirm;      // --confirm: each file's diff is shown and the terminal asked first
    ColourChoice Colour;  // --color
    // --recover and --undo: the run puts files back from the journal and
    // does nothing else.
    uint8_t Recover;
    uint8_t Undo;
    // --help or --version: the run ends once the command line is read.
    uint8_t EndsRun;
    // Each pattern terminated, one after another, as the UTF-8 command line
    // has them; null when none is given.
    const char* ExcludePatterns;
    uint32_t ExcludeLength;
    // --pairs: the pairs file's name; null when not given.
    const char* PairsFile;
    // --files-from or --files0-from: the file list's name, "-" for standard
    // input; null when not given.
    const char* FileList;
    uint8_t FileListNulSeparated;  // --files0-from
};
