// A changed file is overwritten in place from its first changed byte; a
// content of another length then gets its new end. Overwriting rather than
// truncating first keeps the original bytes on disk until the new ones are
// written, so that a failed write can put back what it overwrote; it also
// keeps the file's identity (links, owner, mode) and spares the file system
// freeing and allocating its blocks again.
#include "rewrite/in_place.h"

#include <string.h>

#include <atomic>

#include "base/read_file.h"
#include "console/console.h"

// Set by the console's control handler, which Windows runs on a thread of
// its own, and the POSIX layer from its signal handler; read once the file
// in hand is whole.
static std::atomic<bool> Interrupted;

// Nobody else may touch the file while it is rewritten. The lock is taken
// on the handle that writes: on Windows a lock keeps out every other
// handle's writes, this program's too.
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

static bool Refuse(InPlaceWrite* write, const char* message) {
    write->Step = WriteStep::Refused;
    write->Result = WriteResult{WriteOutcome::Refused, message, 0};
    return false;
}

// Another program that changed the file's size since it was read (a line
// appended, say) would lose what it wrote under the new content's end. The
// size is asked through the handle that writes once the file is locked, so
// that on Windows nobody can change it between this look and the write.
// Null when it is as read, else the refusal's message.
static const char* SizeRefusal(const InPlaceWrite* write) {
    uint64_t size = 0;
    if (!SizeOfOpenFile(write->Writer, &size)) return MessageCantTellSize;
    return size == write->OriginalSize ? nullptr : MessageFileChangedSinceRead;
}

// A file is written through a handle of its own, opened only once it is
// sure to change: on POSIX the handle that read it cannot write.
bool BeginInPlace(InPlaceWrite* write, sys::Handle reader, const uint8_t* original, uint64_t size, bool sameLength) {
    if (write->Step != WriteStep::Unopened) return false;
    write->SameLength = sameLength;
    write->Original = original;
    write->OriginalSize = size;
    write->Writer = sys::ReOpenFile(reader, sys::GenericRead | sys::GenericWrite,
                                    sys::FileShareRead | sys::FileShareWrite, sys::FileAttributeNormal);
    if (write->Writer == sys::InvalidHandle) return Refuse(write, MessageCantOpenForWriting);
    const char* refusal = LockWholeFile(write->Writer) ? SizeRefusal(write) : MessageCantLockFile;
    if (!refusal && !HoldInterruptions()) refusal = MessageCantHoldInterruptions;
    if (refusal) {
        if (refusal != MessageCantLockFile) UnlockWholeFile(write->Writer);
        sys::CloseHandle(write->Writer);
        write->Writer = sys::InvalidHandle;
        return Refuse(write, refusal);
    }
    write->Step = WriteStep::Ready;
    return true;
}

// Writes count bytes at offset and moves Reached to where the bytes that
// reached the file end. A short write is a failure. A put-back may span the
// whole file. Each part goes to its offset in the one call that writes it,
// never after a seek of its own.
static bool WriteAt(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count) {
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

// True when the size is still as read; else the write fails, as changed
// by another program when the size could be told.
static bool SizeStillAsRead(InPlaceWrite* write) {
    const char* refusal = SizeRefusal(write);
    if (!refusal) return true;
    return Fail(write, refusal == MessageFileChangedSinceRead ? refusal : MessageDiskWritingError);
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

// A content of another length has its bytes within the old size written
// first; then, once the size is seen unchanged, the bytes past the old end.
// POSIX has no lock that keeps other writers out: one that appends between
// that look and the write past the end, or the new end, still loses its
// bytes.
bool WriteNewBytes(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count) {
    WriteStep step = write->Step;
    if (step != WriteStep::Ready && step != WriteStep::Writing && step != WriteStep::PastOldEnd) return false;
    SkipEqualBytes(write, &offset, &bytes, &count);
    if (count == 0) return true;
    if (step == WriteStep::Ready) {
        write->Step = WriteStep::Writing;
        write->From = write->Reached = offset;
    }
    if (write->Step == WriteStep::Writing && !write->SameLength && offset + count > write->OriginalSize) {
        size_t within = OriginalBytesAt(write, offset, count);
        if (within != 0 && !WriteOrFail(write, offset, bytes, within)) return false;
        if (!SizeStillAsRead(write)) return false;
        write->Step = WriteStep::PastOldEnd;
        offset += within;
        bytes += within;
        count -= within;
    }
    return WriteOrFail(write, offset, bytes, count);
}

static bool SetEndAt(sys::Handle file, uint64_t length) {
    sys::FileEndOfFileInformation end = {static_cast<int64_t>(length)};
    return sys::SetFileInformationByHandle(file, sys::FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Puts back the original bytes over what the new ones reached, and the
// original end when they went past it. They cover no more of the disk than
// the file held before, so this normally succeeds where the new content
// did not fit.
static bool PutBack(InPlaceWrite* write) {
    if (write->Reached == write->From) return true;  // nothing reached the file
    uint64_t until = write->Reached < write->OriginalSize ? write->Reached : write->OriginalSize;
    bool wentPastEnd = write->Reached > write->OriginalSize;
    return WriteAt(write, write->From, write->Original + write->From, static_cast<size_t>(until - write->From)) &&
           (!wentPastEnd || SetEndAt(write->Writer, write->OriginalSize));
}

// A shorter content sets its end once the size is seen unchanged.
static bool SetNewEnd(InPlaceWrite* write, uint64_t length) {
    if (write->SameLength) return true;
    if (write->Step != WriteStep::PastOldEnd && !SizeStillAsRead(write)) return false;
    if (length >= write->OriginalSize) return true;
    return SetEndAt(write->Writer, length) || Fail(write, MessageDiskWritingError);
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

void FinishInPlace(InPlaceWrite* write, uint64_t length) {
    WriteStep step = write->Step;
    if (step != WriteStep::Ready && step != WriteStep::Writing && step != WriteStep::PastOldEnd &&
        step != WriteStep::Failed)
        return;
    if (step != WriteStep::Failed && SetNewEnd(write, length)) {
        SetResult(write, WriteOutcome::NewContentWhole, nullptr, 0);
    } else if (PutBack(write)) {
        SetResult(write, WriteOutcome::PutBack, write->Result.Message, 0);
    } else {
        SetResult(write, WriteOutcome::Damaged, MessageOriginalNotRestored, sys::GetLastError());
    }
    UnlockWholeFile(write->Writer);
    CloseWriter(write);
}

// Asked at any other step, the end is the caller's fault; the file may then
// be neither old nor new, and it is told so.
WriteResult EndInPlace(InPlaceWrite* write) {
    if (write->Step != WriteStep::Refused && write->Step != WriteStep::Finished)
        return WriteResult{WriteOutcome::Damaged, MessageOriginalNotRestored, sys::ErrorGenFailure};
    write->Step = WriteStep::Ended;
    return write->Result;
}
