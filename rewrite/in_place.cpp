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
// its own; read once the file in hand is whole.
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

// A held signal acts as the handler goes: what the run printed goes out
// before.
static void ReleaseInterruptions() {
    FlushOutput();
    sys::SetConsoleCtrlHandler(DeferInterruption, 0);
    if (Interrupted) sys::ExitProcess(sys::StatusControlCExit);
}

// Another program that changed the file's size since it was read (a line
// appended, say) would lose what it wrote under the new content's end. The
// size is asked through the handle that writes once the file is locked, so
// that on Windows nobody can change it between this look and the write.
// False when reported.
static bool SizeIsAsRead(const InPlaceWrite* write) {
    uint64_t size = 0;
    if (!SizeOfOpenFile(write->Writer, &size)) return ReportError(write->Name, MessageUnableCreateFile);
    if (size == write->OriginalSize) return true;
    return ReportError(write->Name, MessageFileChangedSinceRead);
}

// A file is written through a handle of its own, opened only once it is
// sure to change: on POSIX the handle that read it cannot write.
bool BeginInPlace(InPlaceWrite* write, sys::Handle reader, const char* name, const uint8_t* original,
                  uint64_t size, bool sameLength) {
    *write = {};
    write->SameLength = sameLength;
    write->Name = name;
    write->Original = original;
    write->OriginalSize = size;
    write->Writer = sys::ReOpenFile(reader, sys::GenericRead | sys::GenericWrite,
                                    sys::FileShareRead | sys::FileShareWrite, sys::FileAttributeNormal);
    if (write->Writer == sys::InvalidHandle) return ReportError(name, MessageCantOpenForWriting);
    if (!LockWholeFile(write->Writer)) return ReportError(name, MessageUnableCreateFile);
    if (!SizeIsAsRead(write)) {
        UnlockWholeFile(write->Writer);
        return false;
    }
    if (!HoldInterruptions()) {
        UnlockWholeFile(write->Writer);
        return ReportError(name, MessageUnableCreateFile);
    }
    write->Begun = 1;
    return true;
}

static bool SeekTo(sys::Handle file, uint64_t offset) {
    int32_t high = static_cast<int32_t>(offset >> 32);
    uint32_t low = sys::SetFilePointer(file, static_cast<int32_t>(offset), &high, sys::FileBegin);
    return low == static_cast<uint32_t>(offset) && static_cast<uint32_t>(high) == static_cast<uint32_t>(offset >> 32);
}

// Writes count bytes at offset and moves Reached to where the bytes that
// reached the file end. A short write is a failure. A put-back may span the
// whole file.
static bool WriteAt(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count) {
    if (!SeekTo(write->Writer, offset)) return false;
    for (;;) {
        uint32_t part = static_cast<uint32_t>(count < LargestTransfer ? count : LargestTransfer);
        uint32_t written = 0;
        bool whole = sys::WriteFile(write->Writer, bytes, part, &written, nullptr) && written == part;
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

// False when the size cannot be told, or another program changed it since
// the write began (Changed is then set).
static bool SizeStillAsRead(InPlaceWrite* write) {
    uint64_t size = 0;
    write->Rechecked = 1;
    if (!SizeOfOpenFile(write->Writer, &size)) return false;
    write->Changed = size != write->OriginalSize;
    return !write->Changed;
}

static bool Fail(InPlaceWrite* write) {
    write->Failed = 1;
    return false;
}

// A content of another length has its bytes within the old size written
// first; then, once the size is seen unchanged, the bytes past the old end.
// POSIX has no lock that keeps other writers out: one that appends between
// that look and the write past the end, or the new end, still loses its
// bytes.
bool WriteNewBytes(InPlaceWrite* write, uint64_t offset, const uint8_t* bytes, size_t count) {
    if (write->Failed) return false;
    bool sameLength = write->SameLength;
    if (!write->Started || sameLength) {
        size_t equal = EqualHead(write, offset, bytes, count);
        offset += equal;
        bytes += equal;
        count -= equal;
    }
    if (sameLength && count != 0) count -= EqualTail(write, offset, bytes, count);
    if (count == 0) return true;
    if (!write->Started) {
        write->Started = 1;
        write->From = write->Reached = offset;
    }
    if (!sameLength && !write->Rechecked && offset + count > write->OriginalSize) {
        size_t within = OriginalBytesAt(write, offset, count);
        if ((within != 0 && !WriteAt(write, offset, bytes, within)) || !SizeStillAsRead(write)) return Fail(write);
        offset += within;
        bytes += within;
        count -= within;
    }
    return WriteAt(write, offset, bytes, count) || Fail(write);
}

// Puts back the original bytes over what the new ones reached, and the
// original end when they went past it. They cover no more of the disk than
// the file held before, so this normally succeeds where the new content
// did not fit.
static bool PutBack(InPlaceWrite* write) {
    if (!write->Started || write->Reached == write->From) return true;  // nothing reached the file
    uint64_t until = write->Reached < write->OriginalSize ? write->Reached : write->OriginalSize;
    bool wentPastEnd = write->Reached > write->OriginalSize;
    return WriteAt(write, write->From, write->Original + write->From, static_cast<size_t>(until - write->From)) &&
           (!wentPastEnd || sys::SetEndOfFile(write->Writer));
}

// A shorter content sets its end once the size is seen unchanged.
static bool SetNewEnd(InPlaceWrite* write, uint64_t length) {
    if (write->SameLength) return true;
    if (!write->Rechecked && !SizeStillAsRead(write)) return false;
    return length >= write->OriginalSize || (SeekTo(write->Writer, length) && sys::SetEndOfFile(write->Writer));
}

void FinishInPlace(InPlaceWrite* write, uint64_t length) {
    write->Written = !write->Failed && SetNewEnd(write, length);
    if (!write->Written && !PutBack(write)) {
        write->Damaged = 1;
        write->Error = sys::GetLastError();
    }
    UnlockWholeFile(write->Writer);
}
// A failed close may have lost bytes written through the handle, and no
// handle is left to put the original back with: unless nothing reached the
// file, it may be damaged.
static void JudgeClose(InPlaceWrite* write, bool closed) {
    bool touched = write->Written || (write->Started && write->Reached != write->From);
    if (closed || !touched || write->Damaged) return;
    write->Damaged = 1;
    write->Error = sys::GetLastError();
}

// A file that could not be put back fails the run, with the code of the
// failure that left it so.
static void ReportOutcome(const InPlaceWrite* write, RunTotals* totals) {
    if (write->Damaged) {
        if (totals->DamageStatus == 0) totals->DamageStatus = write->Error != 0 ? write->Error : 1;
        ReportError(write->Name, MessageOriginalNotRestored);
    } else if (write->Changed) {
        ReportError(write->Name, MessageFileChangedSinceRead);
    } else if (!write->Written) {
        ReportError(write->Name, MessageDiskWritingError);
    }
}

bool EndInPlace(InPlaceWrite* write, RunTotals* totals) {
    if (write->Writer == sys::InvalidHandle) return false;
    bool closed = sys::CloseHandle(write->Writer) != 0;
    write->Writer = sys::InvalidHandle;
    if (!write->Begun) return false;
    JudgeClose(write, closed);
    ReportOutcome(write, totals);
    ReleaseInterruptions();
    return write->Written && !write->Damaged;
}
