// Writing a file's new content in place, through a second handle of the
// very file that was read, with the original bytes kept in memory to put
// back what a failed write overwrote. The new content comes in pieces,
// front to back. One write goes through these steps, in order:
// BeginInPlace; WriteNewBytes for each piece; FinishInPlace; EndInPlace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rewrite/totals.h"
#include "system/system.h"

// One file's write, on its caller's stack; all zero before it begins.
struct InPlaceWrite {
    sys::Handle Writer;  // opened by BeginInPlace, closed by EndInPlace
    const char* Name;
    const uint8_t* Original;  // the file's bytes as read
    uint64_t OriginalSize;
    uint64_t From;     // the first byte written
    uint64_t Reached;  // where the bytes that reached the file end
    uint32_t Error;    // the failure that left the file damaged
    uint8_t SameLength;  // the new content is as long as the original
    uint8_t Begun;     // open for writing and locked, with interruptions held
    uint8_t Started;   // a byte differed: From is set
    uint8_t Rechecked;  // the size was looked at again before the old end
    uint8_t Failed;    // a piece could not be written
    uint8_t Written;   // the new content is whole
    uint8_t Changed;   // another program changed the file's size meanwhile
    uint8_t Damaged;   // neither the new content nor the original is whole
};

// Opens the file read through reader for writing, locks it, checks that
// its size is still the size read and holds interruptions; sameLength
// tells that the new content will be as long as the original. False,
// reported, when the write cannot begin: nothing was written.
bool BeginInPlace(InPlaceWrite* write, sys::Handle reader, const char* name, const uint8_t* original,
                  uint64_t size, bool sameLength);

// Writes count bytes of the new content at offset, each piece right after
// the one before. Bytes equal to the original's are not written where
// nothing needs them: before the first change, and anywhere in a content
// as long as the original. False when the piece could not be written, or
// another program changed the file's size: nothing more is written then.
bool WriteNewBytes(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count);

// After the last piece: a content of length bytes, shorter than the
// original, gets its new end. When a piece or this failed, puts back the
// original over what the new bytes reached. Unlocks the file either way.
void FinishInPlace(InPlaceWrite* write, uint64_t length);

// Closes the file, reports a write that failed, counts a damaged file into
// totals, and lets a held interruption act, which ends the run. True when
// the file holds its new content.
bool EndInPlace(InPlaceWrite* write, RunTotals* totals);
