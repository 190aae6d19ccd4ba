// The program's one state record: the buffers and handles every part of a
// run shares. What the program gained beyond it lives with the unit that
// owns it: the options (base/options.h), the run's totals
// (rewrite/totals.h), the table of rewritten files
// (rewrite/rewritten_files.h), the in-place write (rewrite/in_place.h) and
// the console's own record (console/console.cpp). The only other global
// data lies below this layer or is fixed at start:
// - EngineUsesAvx2 (rewrite/engine.cpp): what the processor can do, set once
//   at start; the tests and the benchmark turn it off.
// - MatcherUsesSsse3 (rewrite/matcher.cpp): likewise, for the matcher's
//   skip; the tests turn it off.
// - The POSIX backend's own records, which stand in for what the kernel
//   keeps on Windows: the last error code and the rebuilt command line
//   (posix_process.cpp), and the table of kernel calls Os (os_calls.cpp).
#pragma once

#include <cstdint>

#include "base/text_value.h"
#include "system/system.h"

const uint32_t PathBufferSize = 260;
// Buffers that hold a directory's full path take the platform's longest,
// and those that hold a name or a name pattern the longest name the system
// layer gives (on Windows a name in UTF-8, up to three bytes a character);
// the command line keeps PathBufferSize.
const uint32_t DirectoryBufferSize = sys::LongestPath;
const uint32_t NameBufferSize = sys::LongestName;
const uint32_t PageSize = 4096;

struct RunState {
    char StartDirectory[DirectoryBufferSize];
    char CommandBuffer[PathBufferSize];
    sys::Handle OutputHandle;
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
    // Sizes take the address space's width: 32 bits on the 32-bit Windows
    // build, 64 where files past 4 GiB fit in memory.
    size_t FileSize;
    uint8_t* InputBuffer;
    size_t OutputCapacity;  // the window the new content is made in
    uint8_t* OutputBuffer;
    uint32_t ExitCode;
};

extern RunState State;

// Copies the terminated text source, terminator included, but never more
// than limit bytes; returns the number of bytes copied. When the text is too
// long the copy is cut and carries no terminator.
uint32_t CopyBounded(const char* source, char* destination, uint32_t limit);

// Whether byte ends a directory in a path on this platform.
bool IsPathSeparator(char byte);
