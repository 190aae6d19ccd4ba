// Writing a file's new content in place, through the handle that read it,
// with the original bytes kept in memory to put back what a failed write
// overwrote. One write goes through three steps, each called once, in
// order: BeginInPlace, WriteInPlace, and EndInPlace after the caller has
// closed the file.
#pragma once

#include <cstdint>

#include "rewrite/totals.h"
#include "system/system.h"

// One file's write, on its caller's stack; all zero before it begins.
struct InPlaceWrite {
    sys::Handle File;
    const char* Name;
    const uint8_t* Original;  // the file's bytes as read
    uint32_t OriginalSize;
    uint32_t From;     // the first byte written
    uint32_t Reached;  // where the bytes that reached the file end
    uint32_t Error;    // the failure that left the file damaged
    uint8_t Begun;     // locked, with interruptions held
    uint8_t Written;   // the new content is whole
    uint8_t Damaged;   // neither the new content nor the original is whole
};

// The open file's size; false when it cannot be told.
bool SizeOfOpenFile(sys::Handle file, uint64_t* size);

// Locks the file, checks that its size is still the size read and holds
// interruptions. False, reported, when the write cannot begin: nothing was
// written.
bool BeginInPlace(InPlaceWrite* write, sys::Handle file, const char* name, const uint8_t* original, uint32_t size);

// Writes content from the byte from up to length, then sets the file's end
// at length; when that fails, puts back the original over what the new
// bytes reached. Unlocks the file either way.
void WriteInPlace(InPlaceWrite* write, const uint8_t* content, uint32_t from, uint32_t length);

// Once the caller has closed the file (closed: whether that succeeded),
// reports a failed write, counts a damaged file into totals, and lets a
// held interruption act, which ends the run. True when the file holds its
// new content.
bool EndInPlace(InPlaceWrite* write, bool closed, RunTotals* totals);
