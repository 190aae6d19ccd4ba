// Writing a file's new content in place, through a second handle of the
// very file that was read, with the original bytes kept in memory to put
// back what a failed write overwrote. The new content comes in pieces,
// front to back; with a journal, what each piece overwrites is recorded
// before it is written.
//
// One write is a lifecycle of named steps, each taken only from the steps
// that may precede it, so that the record is consistent at every moment:
//
//   Unopened --BeginInPlace--> Ready, or Refused (nothing was written)
//   Ready, Writing --WriteNewBytes--> Writing, Failed or Disturbed
//   Writing --(another length, past the old end)--> PastOldEnd
//   Ready, Writing, PastOldEnd, Failed --FinishInPlace--> Finished, or
//       Disturbed
//   Disturbed --PutBackWhereOurs ..., FinishInPlace--> Finished
//   Refused, Finished --EndInPlace--> Ended, giving the outcome
//
// Failed: a piece or the new end could not be written; the original is
// put back over what the new bytes reached. Disturbed: another program
// changed the file between the read and a piece, between two pieces, or
// before the new end; nothing more is written, and the original is put
// back only where the file still holds bytes this write put there, never
// past the size the other program left, so that no byte of the other
// program's is lost. For that the caller, finding the write Disturbed after
// a piece or after FinishInPlace, makes the new content again from its
// start and hands it to PutBackWhereOurs, piece by piece, then finishes.
//
// A step asked from any other step does nothing and fails. The caller
// reports and counts the outcome in one place, then lets an interruption
// that was held meanwhile act (ReleaseInterruptions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rewrite/journal.h"
#include "rewrite/rewritten_files.h"
#include "system/system.h"

enum class WriteStep : uint8_t {
    Unopened,
    Refused,
    Ready,
    Writing,
    PastOldEnd,
    Failed,
    Disturbed,
    Finished,
    Ended,
};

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
    // The file as the last look saw it; a write of another program's
    // since then changes its size or a stamp. The stamps are known only
    // from a look after this write's own last bytes.
    uint64_t SeenSize;
    uint64_t SeenWriteTime;
    uint64_t SeenChangeTime;
    uint8_t StampsSeen;
    uint8_t LookedSinceWrite;  // nothing was written since the last look
    uint8_t NewBytesLeft;  // Disturbed: some new bytes past the old end could not be taken back
    FileIdentity Written;  // the file the handle that writes holds
    Journal* Records;  // null: the run keeps no journal
    JournaledFile Journaled;
    WriteResult Result;  // once Refused or Finished
};

// Opens the file read through reader for writing, locks it, and looks at
// it: it must still be as read (its size and stamps as in read). Holds
// interruptions. sameLength tells that the new content will be as long as
// the original; path is the file's absolute path, for the journal (when
// journal is given). False when the write cannot begin (Refused): nothing
// was written.
bool BeginInPlace(InPlaceWrite* write, sys::Handle reader, const uint8_t* original,
                  const sys::FileInformation& read, bool sameLength, Journal* journal, const char* path);

// Writes count bytes of the new content at offset, each piece right after
// the one before; last tells that the piece ends the new content. Bytes
// equal to the original's are not written where nothing needs them: before
// the first change, and anywhere in a content as long as the original.
// Before a piece is written the file is looked at again (but for the first
// one, right after the look that began the write). False when the piece
// could not be written (Failed) or another program changed the file
// (Disturbed): nothing more is written then.
bool WriteNewBytes(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count, bool last);

// After the last piece: a content of length bytes, shorter than the
// original, gets its new end. When a piece or this failed, puts back the
// original over what the new bytes reached. Unlocks and closes the file,
// and notes the file done in the journal. Leaves the write Disturbed when
// another program changed the file: see above.
void FinishInPlace(InPlaceWrite* write, uint64_t length);

// Disturbed: count bytes of the new content at offset, made again; the
// original goes back where the file still holds them.
void PutBackWhereOurs(InPlaceWrite* write, uint64_t offset, const uint8_t* ours, size_t count);

// The outcome of a write that was refused or finished; the write is over.
WriteResult EndInPlace(InPlaceWrite* write);

// Lets an interruption held since BeginInPlace act, which ends the run:
// due once the outcome of a write that began (any outcome but Refused) is
// reported.
void ReleaseInterruptions();
