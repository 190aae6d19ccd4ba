// The program's one state record and the types it is made of. Every part of
// brelvan keeps its data here; there is no other global data.
#pragma once

#include <cstdint>

#include "system/system.h"

const uint32_t PathBufferSize = 260;
const uint32_t PageSize = 4096;

// A view of bytes inside CommandBuffer, used by length: it may hold any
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
    char StartDirectory[PathBufferSize];
    char CommandBuffer[PathBufferSize];
    sys::Handle OutputHandle;
    uint8_t Recursive;
    uint8_t ProcessEscapes;
    TextValue SearchText;
    TextValue ReplaceText;
    char NameBuffer[PathBufferSize];
    char DirectoryBuffer[PathBufferSize];
    char PatternBuffer[PathBufferSize];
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
};

extern RunState State;

// Copies the terminated text source, terminator included, but never more
// than limit bytes; returns the number of bytes copied. When the text is too
// long the copy is cut and carries no terminator.
uint32_t CopyBounded(const char* source, char* destination, uint32_t limit);
