// A changed file is overwritten in place from its first changed byte; a
// content of another length then gets its new end. Overwriting rather than
// truncating first keeps the original bytes on disk until the new ones are
// written, so that a failed write can put back what it overwrote; it also
// keeps the file's identity (links, owner, mode) and spares the file system
// freeing and allocating its blocks again.
//
// Another program may write the file meanwhile: the lock keeps out those
// that lock (every other program on Windows, where locks are enforced),
// and on POSIX the file is looked at before every piece, and before the
// new end, for a size or a stamp that changed.
#include "rewrite/in_place.h"

#include <string.h>

#include <atomic>

#include "base/read_file.h"
#include "console/console.h"

// Set by the console's control handler, which Windows runs on a thread of
// its own, and the POSIX layer from its signal handler; read once the file
// in hand is whole.
static std::atomic<bool> Interrupted;

// The lock is taken on the handle that writes: on Windows a lock keeps out
// every other handle's writes, this program's too.
static bool LockWholeFile(sys::Handle file) {
    sys::Overlapped whole = {};
    return sys::LockFileEx(file, sys::LockfileExclusiveLock | sys::LockfileFailImmediately, 0, 0xFFFFFFFFu,
                           0xFFFFFFFFu, &whole) != 0;
}

// Closing the file would release the lock too, but Windows may take its
// time to do so.
static void UnlockWholeFile(sys::Handle file) {
    sys::Overlapped whole = {};
    sys::UnlockFileEx(file, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole);
}

// An interruption while a file is written would leave it half new, half
// old: it waits until the file is whole again, then ends the run as it
// would have.
static int DeferInterruption(uint32_t event) {
    if (event != sys::CtrlCEvent && event != sys::CtrlBreakEvent) return 0;
    Interrupted = true;
    return 1;
}

static bool HoldInterruptions() { return sys::SetConsoleCtrlHandler(DeferInterruption, 1) != 0; }

// A held interruption acts as the handler goes: what the run printed goes
// out before, on POSIX before the handler goes, since a held signal ends
// the process right then. Without one nothing need go out yet; a signal
// that comes only now, with the file whole, acts as it would between two
// files.
void ReleaseInterruptions() {
    if (Interrupted) FlushOutput();
    sys::SetConsoleCtrlHandler(DeferInterruption, 0);
    if (!Interrupted) return;
    FlushOutput();
    sys::ExitProcess(sys::StatusControlCExit);
}

static uint64_t SizeOf(const sys::FileInformation& information) {
    return static_cast<uint64_t>(information.FileSizeHigh) << 32 | information.FileSizeLow;
}

// The size the file has after this write's own bytes.
static uint64_t SizeAfterOwnBytes(const InPlaceWrite* write) {
    return write->Reached > write->OriginalSize ? write->Reached : write->OriginalSize;
}

enum class Look : uint8_t { AsLeft, Changed, Unknown };

// The file is as this write left it when its size is, and its stamps are
// where they are known; they are known from here on.
static Look Compare(InPlaceWrite* write, const sys::FileInformation& now) {
    bool same = SizeOf(now) == SizeAfterOwnBytes(write) &&
                (!write->StampsSeen ||
                 (now.LastWriteTime == write->SeenWriteTime && now.ChangeTime == write->SeenChangeTime));
    write->SeenSize = SizeOf(now);
    write->SeenWriteTime = now.LastWriteTime;
    write->SeenChangeTime = now.ChangeTime;
    write->StampsSeen = 1;
    write->LookedSinceWrite = 1;
    return same ? Look::AsLeft : Look::Changed;
}

// Looks at the file through the handle that writes.
static Look LookAgain(InPlaceWrite* write) {
    sys::FileInformation now;
    if (!sys::GetFileInformationByHandle(write->Writer, &now)) return Look::Unknown;
    return Compare(write, now);
}

static bool Refuse(InPlaceWrite* write, const char* message) {
    write->Step = WriteStep::Refused;
    write->Result = WriteResult{WriteOutcome::Refused, message, 0};
    return false;
}

static void CloseRefused(InPlaceWrite* write, bool locked) {
    if (locked) UnlockWholeFile(write->Writer);
    sys::CloseHandle(write->Writer);
    write->Writer = sys::InvalidHandle;
}

// The first look, once the file is locked: its size and stamps must be as
// read, so that a change another program made after the read (a line
// appended, an editor's save of the same size) is never written over. On
// Windows nobody can change the file after this look.
static const char* FirstLook(InPlaceWrite* write, const sys::FileInformation& read) {
    write->SeenSize = SizeOf(read);
    write->SeenWriteTime = read.LastWriteTime;
    write->SeenChangeTime = read.ChangeTime;
    write->StampsSeen = 1;
    sys::FileInformation now;
    if (!sys::GetFileInformationByHandle(write->Writer, &now)) return MessageCantTellSize;
    write->Written = IdentityOf(now);
    // A lower file of an overlay, copied up for writing, is a new file with
    // the content and the times of the old, but a change time of its own.
    if (!SameFile(write->Written, IdentityOf(read))) write->SeenChangeTime = now.ChangeTime;
    return Compare(write, now) == Look::AsLeft ? nullptr : MessageFileChangedSinceRead;
}

static void NoteForJournal(InPlaceWrite* write, const sys::FileInformation& read, Journal* journal, const char* path) {
    write->Records = journal;
    if (!journal) return;
    FileIdentity identity = IdentityOf(read);
    JournaledFile& file = write->Journaled;
    file.Volume = identity.Volume;
    file.Index = identity.Index;
    file.OldSize = SizeOf(read);
    file.OldWriteTime = read.LastWriteTime;
    file.OldChangeTime = read.ChangeTime;
    file.Path = path;
}

// A file is written through a handle of its own, opened only once it is
// sure to change: on POSIX the handle that read it cannot write.
bool BeginInPlace(InPlaceWrite* write, sys::Handle reader, const uint8_t* original,
                  const sys::FileInformation& read, bool sameLength, Journal* journal, const char* path) {
    if (write->Step != WriteStep::Unopened) return false;
    write->SameLength = sameLength;
    write->Original = original;
    write->OriginalSize = SizeOf(read);
    write->Writer = sys::ReOpenFile(reader, sys::GenericRead | sys::GenericWrite,
                                    sys::FileShareRead | sys::FileShareWrite, sys::FileAttributeNormal);
    if (write->Writer == sys::InvalidHandle)
        return Refuse(write, NamingTheCause(MessageCantOpenForWriting, MessageCantOpenForWritingTooManyFiles,
                                            MessageCantOpenForWritingNoMemory));
    if (!LockWholeFile(write->Writer)) {
        CloseRefused(write, false);
        return Refuse(write, MessageCantLockFile);
    }
    const char* refusal = FirstLook(write, read);
    if (!refusal && !HoldInterruptions()) refusal = MessageCantHoldInterruptions;
    if (refusal) {
        CloseRefused(write, true);
        return Refuse(write, refusal);
    }
    NoteForJournal(write, read, journal, path);
    write->Step = WriteStep::Ready;
    return true;
}

// Writes count bytes at offset and moves Reached to where the bytes that
// reached the file end. A short write is a failure. A put-back may span the
// whole file. Each part goes to its offset in the one call that writes it,
// never after a seek of its own.
static bool WriteAt(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count) {
    write->LookedSinceWrite = 0;
    write->StampsSeen = 0;
    for (;;) {
        uint32_t part = static_cast<uint32_t>(count < LargestTransfer ? count : LargestTransfer);
        uint32_t written = 0;
        sys::Overlapped at = {};
        at.Offset = static_cast<uint32_t>(offset);
        at.OffsetHigh = static_cast<uint32_t>(offset >> 32);
        bool whole = sys::WriteFile(write->Writer, bytes, part, &written, &at) && written == part;
        offset += written;
        if (offset > write->Reached) write->Reached = offset;
        if (!whole) return false;
        bytes += part;
        count -= part;
        if (count == 0) return true;
    }
}

// The original's bytes from offset on, as many as count of them exist.
static size_t OriginalBytesAt(const InPlaceWrite* write, uint64_t offset, size_t count) {
    if (offset >= write->OriginalSize) return 0;
    uint64_t left = write->OriginalSize - offset;
    return left < count ? static_cast<size_t>(left) : count;
}

// The bytes at the start of a piece that equal the original's.
static size_t EqualHead(const InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count) {
    const size_t Stride = 4096;
    const uint8_t* original = write->Original + offset;
    size_t common = OriginalBytesAt(write, offset, count), equal = 0;
    while (common - equal >= Stride && memcmp(original + equal, bytes + equal, Stride) == 0) equal += Stride;
    while (equal < common && original[equal] == bytes[equal]) ++equal;
    return equal;
}

// The bytes at the end of a piece that equal the original's, in a content
// as long as the original.
static size_t EqualTail(const InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count) {
    const size_t Stride = 4096;
    const uint8_t* original = write->Original + offset;
    size_t end = count;
    while (end >= Stride && memcmp(original + end - Stride, bytes + end - Stride, Stride) == 0) end -= Stride;
    while (end > 0 && original[end - 1] == bytes[end - 1]) --end;
    return count - end;
}

static bool Fail(InPlaceWrite* write, const char* message) {
    write->Step = WriteStep::Failed;
    write->Result.Message = message;
    return false;
}

static bool Disturb(InPlaceWrite* write) {
    write->Step = WriteStep::Disturbed;
    write->Result.Message = MessageFileChangedSinceRead;
    return false;
}

// Looks at the file unless nothing happened since the last look; false,
// the write stopped, when another program changed it or it cannot be told.
static bool StillAsLeft(InPlaceWrite* write) {
    if (write->LookedSinceWrite) return true;
    switch (LookAgain(write)) {
        case Look::AsLeft: return true;
        case Look::Changed: return Disturb(write);
        default: return Fail(write, MessageDiskWritingError);
    }
}

static bool WriteOrFail(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count) {
    return WriteAt(write, offset, bytes, count) || Fail(write, MessageDiskWritingError);
}

// Drops the bytes of a piece that need not be written: those equal to the
// original's before the first change, and in a content as long as the
// original at both ends of the piece.
static void SkipEqualBytes(const InPlaceWrite* write, uint64_t* offset, const uint8_t** bytes, size_t* count) {
    if (write->Step == WriteStep::Ready || write->SameLength) {
        size_t equal = EqualHead(write, *offset, *bytes, *count);
        *offset += equal;
        *bytes += equal;
        *count -= equal;
    }
    if (write->SameLength && *count != 0) *count -= EqualTail(write, *offset, *bytes, *count);
}

// With last, length is the new content's whole length.
static bool RecordBeforeWriting(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count, bool last,
                                uint64_t length) {
    if (!write->Records) return true;
    return RecordPiece(write->Records, &write->Journaled, write->Original, offset, bytes, count, last, length) ||
           Fail(write, MessageCantWriteJournal);
}

// A content of another length has its bytes within the old size written
// first; then, once the file is seen as this write left it, the bytes past
// the old end. A program that appends between that look and the write
// past the end, and takes no lock, can still lose its bytes.
static bool WriteAcrossOldEnd(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count) {
    size_t within = OriginalBytesAt(write, offset, count);
    if (within != 0 && !WriteOrFail(write, offset, bytes, within)) return false;
    if (!StillAsLeft(write)) return false;
    write->Step = WriteStep::PastOldEnd;
    return WriteOrFail(write, offset + within, bytes + within, count - within);
}

bool WriteNewBytes(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count, bool last) {
    WriteStep step = write->Step;
    if (step != WriteStep::Ready && step != WriteStep::Writing && step != WriteStep::PastOldEnd) return false;
    uint64_t end = offset + count;
    SkipEqualBytes(write, &offset, &bytes, &count);
    if (count == 0) return true;
    if (!StillAsLeft(write) || !RecordBeforeWriting(write, offset, bytes, count, last, end)) return false;
    if (step == WriteStep::Ready) {
        write->Step = WriteStep::Writing;
        write->From = write->Reached = offset;
    }
    bool written = write->Step == WriteStep::Writing && !write->SameLength && offset + count > write->OriginalSize
                       ? WriteAcrossOldEnd(write, offset, bytes, count)
                       : WriteOrFail(write, offset, bytes, count);
    if (!written || last) return written;
    // The stamps this write's own bytes left, for the look before the next
    // piece, which another program's write in between changes.
    if (!StillAsLeft(write)) return false;
    write->LookedSinceWrite = 0;
    return true;
}

static bool SetEndAt(sys::Handle file, uint64_t length) {
    sys::FileEndOfFileInformation end = {static_cast<int64_t>(length)};
    return sys::SetFileInformationByHandle(file, sys::FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Puts back the original bytes over what the new ones reached, and the
// original end when they went past it, never past the size the file has
// now: another program may have cut it meanwhile. The original bytes cover
// no more of the disk than the file held before, so this normally succeeds
// where the new content did not fit.
static bool PutBack(InPlaceWrite* write) {
    if (write->Reached == write->From) return true;  // nothing reached the file
    sys::FileInformation now;
    uint64_t size = sys::GetFileInformationByHandle(write->Writer, &now) ? SizeOf(now) : write->Reached;
    uint64_t until = write->Reached < write->OriginalSize ? write->Reached : write->OriginalSize;
    if (until > size) until = size;
    bool pastEnd = write->Reached > write->OriginalSize && size > write->OriginalSize;
    bool within = until <= write->From ||
                  WriteAt(write, write->From, write->Original + write->From, static_cast<size_t>(until - write->From));
    return within && (!pastEnd || SetEndAt(write->Writer, write->OriginalSize));
}

// The journal has the end record before the file is whole, and before a
// shorter content drops the old bytes past its end. A shorter content sets
// its end once the file is seen as this write left it.
static bool SetNewEnd(InPlaceWrite* write, uint64_t length) {
    bool newEnd = !write->SameLength && length < write->OriginalSize;
    if (write->Records && !write->Journaled.Ended && (write->Step != WriteStep::Ready || newEnd) &&
        !RecordEnd(write->Records, &write->Journaled, write->Original, length))
        return Fail(write, MessageCantWriteJournal);
    if (!newEnd) return true;
    if (!StillAsLeft(write)) return false;
    return SetEndAt(write->Writer, length) || Fail(write, MessageDiskWritingError);
}

// With --durable the new content reaches the disk before the journal calls
// the file done.
static bool FlushIfDurable(InPlaceWrite* write) {
    if (!write->Records || !write->Records->Durable || write->Journaled.Number == 0) return true;
    return sys::FlushFileBuffers(write->Writer) || Fail(write, MessageDiskWritingError);
}

static void SetResult(InPlaceWrite* write, WriteOutcome outcome, const char* message, uint32_t error) {
    write->Step = WriteStep::Finished;
    write->Result = WriteResult{outcome, message, error};
}

// A failed close may have lost bytes written through the handle, and no
// handle is left to put the original back with: unless nothing reached the
// file, it may be damaged.
static void CloseWriter(InPlaceWrite* write) {
    bool closed = sys::CloseHandle(write->Writer) != 0;
    write->Writer = sys::InvalidHandle;
    bool touched = write->Result.Outcome == WriteOutcome::NewContentWhole || write->Reached != write->From;
    if (closed || !touched || write->Result.Outcome == WriteOutcome::Damaged) return;
    write->Result = WriteResult{WriteOutcome::Damaged, MessageOriginalNotRestored, sys::GetLastError()};
}

// A file whose record the journal holds is done once it is whole again,
// new or old; one left neither stays open in the journal, for the next run
// to put back.
static void SettleJournal(InPlaceWrite* write) {
    if (!write->Records || write->Journaled.Number == 0) return;
    if (write->Result.Outcome == WriteOutcome::Damaged)
        write->Records->KeepForRecovery = 1;
    else
        RecordDone(write->Records, &write->Journaled, write->Result.Outcome == WriteOutcome::NewContentWhole);
}

static void Conclude(InPlaceWrite* write) {
    UnlockWholeFile(write->Writer);
    CloseWriter(write);
    SettleJournal(write);
}

void FinishInPlace(InPlaceWrite* write, uint64_t length) {
    WriteStep step = write->Step;
    if (step == WriteStep::Disturbed) {
        if (write->NewBytesLeft)
            SetResult(write, WriteOutcome::Damaged, MessageNewContentLeftInPart, 0);
        else
            SetResult(write, WriteOutcome::PutBack, MessageFileChangedSinceRead, 0);
        return Conclude(write);
    }
    if (step != WriteStep::Ready && step != WriteStep::Writing && step != WriteStep::PastOldEnd &&
        step != WriteStep::Failed)
        return;
    if (step != WriteStep::Failed && SetNewEnd(write, length) && FlushIfDurable(write)) {
        SetResult(write, WriteOutcome::NewContentWhole, nullptr, 0);
    } else if (write->Step == WriteStep::Disturbed) {
        return;  // the caller puts back what is still ours, then finishes again
    } else if (PutBack(write)) {
        SetResult(write, WriteOutcome::PutBack, write->Result.Message, 0);
    } else {
        SetResult(write, WriteOutcome::Damaged, MessageOriginalNotRestored, sys::GetLastError());
    }
    Conclude(write);
}

// Reads count bytes at offset into bytes; false when they cannot all be
// read.
static bool ReadAt(InPlaceWrite* write, uint64_t offset, uint8_t* bytes, size_t count) {
    while (count != 0) {
        uint32_t part = static_cast<uint32_t>(count < LargestTransfer ? count : LargestTransfer);
        uint32_t read = 0;
        sys::Overlapped at = {};
        at.Offset = static_cast<uint32_t>(offset);
        at.OffsetHigh = static_cast<uint32_t>(offset >> 32);
        if (!sys::ReadFile(write->Writer, bytes, part, &read, &at) || read != part) return false;
        offset += part;
        bytes += part;
        count -= part;
    }
    return true;
}

// A byte the file holds now that is neither this write's nor the
// original's is the other program's.
static bool IsTheirs(uint8_t now, uint8_t ours, uint8_t original) { return now != ours && now != original; }

// Of the count bytes at offset, the original goes back over every stretch
// that holds none of the other program's bytes and some of this write's.
static void PutBackRun(InPlaceWrite* write, uint64_t offset, const uint8_t* ours, size_t count) {
    uint8_t now[16384];
    while (count != 0) {
        size_t part = count < sizeof now ? count : sizeof now;
        if (!ReadAt(write, offset, now, part)) return;
        const uint8_t* original = write->Original + offset;
        for (size_t i = 0; i < part;) {
            size_t end = i;
            bool changed = false;
            for (; end < part && !IsTheirs(now[end], ours[end], original[end]); ++end)
                changed = changed || now[end] != original[end];
            if (changed) WriteAt(write, offset + i, original + i, end - i);
            i = end + 1;
        }
        offset += part;
        ours += part;
        count -= part;
    }
}

void PutBackWhereOurs(InPlaceWrite* write, uint64_t offset, const uint8_t* ours, size_t count) {
    if (write->Step != WriteStep::Disturbed || count == 0) return;
    uint64_t begin = offset > write->From ? offset : write->From;
    uint64_t end = offset + count < write->Reached ? offset + count : write->Reached;
    // New bytes past the old end cannot be taken back without cutting off
    // what the other program wrote after them.
    if (end > write->OriginalSize && write->SeenSize > write->OriginalSize) write->NewBytesLeft = 1;
    uint64_t within = write->SeenSize < write->OriginalSize ? write->SeenSize : write->OriginalSize;
    if (end > within) end = within;
    if (begin < end) PutBackRun(write, begin, ours + (begin - offset), static_cast<size_t>(end - begin));
}

// Asked at any other step, the end is the caller's fault; the file may then
// be neither old nor new, and it is told so.
WriteResult EndInPlace(InPlaceWrite* write) {
    if (write->Step != WriteStep::Refused && write->Step != WriteStep::Finished)
        return WriteResult{WriteOutcome::Damaged, MessageOriginalNotRestored, sys::ErrorGenFailure};
    write->Step = WriteStep::Ended;
    return write->Result;
}
