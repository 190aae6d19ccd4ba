// Writing a file's new content in place, through a second handle of the
// very file that was read, with the original bytes kept in memory to put
// back what a failed write overwrote. The new content comes in pieces,
// front to back.
//
// One write is a lifecycle of named steps, each taken only from the steps
// that may precede it, so that the record is consistent at every moment:
//
//   Unopened --BeginInPlace--> Ready, or Refused (nothing was written)
//   Ready, Writing --WriteNewBytes--> Writing, or Failed (no more is written)
//   Writing --(another length, past the old end)--> PastOldEnd
//   Ready, Writing, PastOldEnd, Failed --FinishInPlace--> Finished
//   Refused, Finished --EndInPlace--> Ended, giving the outcome
//
// A step asked from any other step does nothing and fails. The caller
// reports and counts the outcome in one place, then lets an interruption
// that was held meanwhile act (ReleaseInterruptions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

enum class WriteStep : uint8_t { Unopened, Refused, Ready, Writing, PastOldEnd, Failed, Finished, Ended };

enum class WriteOutcome : uint8_t {
    NewContentWhole,
    Refused,  // the write did not begin: nothing was written
    PutBack,  // a piece failed, or another program changed the file: the original is back
    Damaged,  // neither the new content nor the original is whole
};

struct WriteResult {
    WriteOutcome Outcome;
    const char* Message;  // the report's message, for every outcome but NewContentWhole
    uint32_t Error;       // for Damaged: the failure that left the file so
};

// One file's write, on its caller's stack; all zero before it begins.
struct InPlaceWrite {
    WriteStep Step;
    sys::Handle Writer;  // opened by BeginInPlace, closed by FinishInPlace
    const uint8_t* Original;  // the file's bytes as read
    uint64_t OriginalSize;
    uint8_t SameLength;  // the new content is as long as the original
    uint64_t From;     // the first byte written, once Writing
    uint64_t Reached;  // where the bytes that reached the file end
    WriteResult Result;  // once Refused or Finished
};

// Opens the file read through reader for writing, locks it, checks that
// its size is still the size read and holds interruptions; sameLength
// tells that the new content will be as long as the original. False when
// the write cannot begin (Refused): nothing was written.
bool BeginInPlace(InPlaceWrite* write, sys::Handle reader, const uint8_t* original, uint64_t size, bool sameLength);

// Writes count bytes of the new content at offset, each piece right after
// the one before. Bytes equal to the original's are not written where
// nothing needs them: before the first change, and anywhere in a content
// as long as the original. False when the piece could not be written, or
// another program changed the file's size: nothing more is written then.
bool WriteNewBytes(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count);

// After the last piece: a content of length bytes, shorter than the
// original, gets its new end. When a piece or this failed, puts back the
// original over what the new bytes reached. Unlocks and closes the file.
void FinishInPlace(InPlaceWrite* write, uint64_t length);

// The outcome of a write that was refused or finished; the write is over.
WriteResult EndInPlace(InPlaceWrite* write);

// Lets an interruption held since BeginInPlace act, which ends the run:
// due once the outcome of a write that began is reported.
void ReleaseInterruptions();
