// Writing a file's new content in place, through a second handle of the
// very file that was read, with the original bytes kept in memory to put
// back what a failed write overwrote. One write goes through three steps,
// each called once, in order: BeginInPlace, WriteInPlace and EndInPlace.
#pragma once

#include <cstdint>

#include "rewrite/totals.h"
#include "system/system.h"

// One file's write, on its caller's stack; all zero before it begins.
struct InPlaceWrite {
    sys::Handle Writer;  // opened by BeginInPlace, closed by EndInPlace
    const char* Name;
    const uint8_t* Original;  // the file's bytes as read
    uint32_t OriginalSize;
    uint32_t From;     // the first byte written
    uint32_t Reached;  // where the bytes that reached the file end
    uint32_t Error;    // the failure that left the file damaged
    uint8_t Begun;     // open for writing and locked, with interruptions held
    uint8_t Written;   // the new content is whole
    uint8_t Changed;   // another program changed the file's size meanwhile
    uint8_t Damaged;   // neither the new content nor the original is whole
};

// The open file's size; false when it cannot be told.
bool SizeOfOpenFile(sys::Handle file, uint64_t* size);

// Opens the file read through reader for writing, locks it, checks that
// its size is still the size read and holds interruptions. False, reported,
// when the write cannot begin: nothing was written.
bool BeginInPlace(InPlaceWrite* write, sys::Handle reader, const char* name, const uint8_t* original,
                  uint32_t size);

// Writes content, the file's new content of length bytes, whose first
// difference from the original is at from. When that fails, or another
// program changed the file's size meanwhile, puts back the original over
// what the new bytes reached. Unlocks the file either way.
void WriteInPlace(InPlaceWrite* write, const uint8_t* content, uint32_t from, uint32_t length);

// Closes the file, reports a write that failed, counts a damaged file into
// totals, and lets a held interruption act, which ends the run. True when
// the file holds its new content.
bool EndInPlace(InPlaceWrite* write, RunTotals* totals);
