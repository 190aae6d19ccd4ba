// The program's one state record and the types it is made of. Every part of
// brelvan keeps its run's data here. The only other global data lies below
// this layer or is fixed at start, and none of it is part of a run:
// - EngineUsesAvx2 (rewrite/engine.cpp): what the processor can do, set once
//   at start; the tests and the benchmark turn it off.
// - The POSIX backend's own records, which stand in for what the kernel
//   keeps on Windows: the last error code and the rebuilt command line
//   (posix_process.cpp), the kept memory blocks (posix_files.cpp), the
//   builder of full path names (posix_path.cpp, 8 KiB of work space kept
//   off the stack), and the table of kernel calls Os (os_calls.cpp).
#pragma once

#include <cstdint>

#include "system/system.h"

const uint32_t PathBufferSize = 260;
// Buffers that hold a directory's full path take the platform's longest,
// and those that hold a name or a name pattern the longest name the system
// layer gives (on Windows a name in UTF-8, up to three bytes a character);
// the command line keeps PathBufferSize.
const uint32_t DirectoryBufferSize = sys::LongestPath;
const uint32_t NameBufferSize = sys::LongestName;
const uint32_t PageSize = 4096;

// A view of bytes inside CommandBuffer or Utf8Values, used by length: it may hold any
// byte, the zero byte included.
struct TextValue {
    char* Start;
    uint32_t Length;
};

// A file itself, whatever name or link it is reached by; Taken marks a used
// slot of the table of rewritten files.
struct FileIdentity {
    uint32_t VolumeSerialNumber;
    uint32_t FileIndexHigh;
    uint32_t FileIndexLow;
    uint32_t Taken;
};

struct RunState {
    char StartDirectory[DirectoryBufferSize];
    sys::Handle StartHandle;
    char CommandBuffer[PathBufferSize];
    // The same line in UTF-8 (sys::GetCommandLineUtf8), where the mask, and
    // with --utf8 the values, are read: every character intact, up to four
    // bytes for each byte of CommandBuffer's line.
    char CommandUtf8[4 * PathBufferSize];
    // The line being parsed (CommandBuffer, or a copy), and that line as
    // given, where places are counted: escapes are decoded in the other.
    char* ParsedLine;
    char LineAsGiven[PathBufferSize];
    // With --utf8, the values read from CommandUtf8, one after another and
    // decoded here, so that CommandUtf8 keeps its words.
    uint8_t ValuesInUtf8;
    char Utf8Values[4 * PathBufferSize];
    uint32_t Utf8ValuesLength;
    sys::Handle OutputHandle;
    uint8_t OutputIsTerminal;
    uint8_t Recursive;
    uint8_t ProcessEscapes;
    TextValue SearchText;
    TextValue ReplaceText;
    char NameBuffer[NameBufferSize];
    char DirectoryBuffer[DirectoryBufferSize];
    char PatternBuffer[NameBufferSize];
    sys::Handle SearchHandle;
    sys::FindRecord FindRecord;
    sys::Handle FileHandle;
    uint32_t FileSize;
    uint8_t* InputBuffer;
    uint32_t OutputCapacity;
    uint8_t* OutputBuffer;
    uint32_t ExitCode;
    FileIdentity* RewrittenFiles;  // files of more than one link written in this run: a hash table
    uint32_t RewrittenSlots;       // a power of two, or 0 before the first
    uint32_t RewrittenCount;
    volatile uint8_t Interrupted;  // set by the console's control thread on Windows

    // The long options, and what --summary counts.
    uint8_t DryRun;
    uint8_t ShowSummary;
    char ExcludePatterns[PathBufferSize];  // each terminated, one after another
    uint32_t ExcludeLength;
    uint64_t FilesRead;
    uint64_t FilesRewritten;
    uint64_t OccurrencesReplaced;
    uint64_t ReportCount;
};

extern RunState State;

// Copies the terminated text source, terminator included, but never more
// than limit bytes; returns the number of bytes copied. When the text is too
// long the copy is cut and carries no terminator.
uint32_t CopyBounded(const char* source, char* destination, uint32_t limit);
