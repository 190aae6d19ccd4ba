// A changed file is overwritten in place from its first changed byte; a
// content of another length then gets its new end. Overwriting rather than truncating first keeps
// the original bytes on disk until the new ones are written, so that a
// failed write can put back what it overwrote; it also keeps the file's
// identity (links, owner, mode) and spares the file system freeing and
// allocating its blocks again.
#include "rewrite/in_place.h"

#include <string.h>

#include <atomic>

#include "console/console.h"

// Set by the console's control handler, which Windows runs on a thread of
// its own; read once the file in hand is whole.
static std::atomic<bool> Interrupted;

// Nobody else may touch the file while it is rewritten. The lock is taken
// on the handle that read the file: a second handle without sharing would
// conflict with that one.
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

static void ReleaseInterruptions() {
    sys::SetConsoleCtrlHandler(DeferInterruption, 0);
    if (Interrupted) sys::ExitProcess(sys::StatusControlCExit);
}

// A size whose low part reads as the failure value is told apart by a
// cleared last error.
bool SizeOfOpenFile(sys::Handle file, uint64_t* size) {
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = sys::GetFileSize(file, &sizeHigh);
    if (sizeLow == sys::InvalidFileSize && sys::GetLastError() != 0) return false;
    *size = static_cast<uint64_t>(sizeHigh) << 32 | sizeLow;
    return true;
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
                  uint32_t size) {
    *write = {};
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

static bool SeekTo(sys::Handle file, uint32_t offset) {
    int32_t high = 0;
    return sys::SetFilePointer(file, static_cast<int32_t>(offset), &high, sys::FileBegin) == offset && high == 0;
}

// Writes count bytes at offset and moves Reached to where the bytes that
// reached the file end. A short write is a failure.
static bool WriteAt(InPlaceWrite* write, uint32_t offset, const uint8_t* bytes, uint32_t count) {
    if (!SeekTo(write->Writer, offset)) return false;
    uint32_t written = 0;
    bool whole = sys::WriteFile(write->Writer, bytes, count, &written, nullptr) && written == count;
    if (offset + written > write->Reached) write->Reached = offset + written;
    return whole;
}

// Where the new content stops differing from the original, for a content
// as long as the original: past that point nothing needs writing.
static uint32_t EndOfChange(const InPlaceWrite* write, const uint8_t* content, uint32_t from) {
    const uint32_t Stride = 4096;
    uint32_t end = write->OriginalSize;
    while (end - from >= Stride && memcmp(write->Original + end - Stride, content + end - Stride, Stride) == 0)
        end -= Stride;
    while (end > from && write->Original[end - 1] == content[end - 1]) --end;
    return end;
}

// False when the size cannot be told, or another program changed it since
// the write began (Changed is then set).
static bool SizeStillAsRead(InPlaceWrite* write) {
    uint64_t size = 0;
    if (!SizeOfOpenFile(write->Writer, &size)) return false;
    write->Changed = size != write->OriginalSize;
    return !write->Changed;
}

// A content of another length: first the bytes within the old size, then,
// once the size is seen unchanged, the bytes past the old end, or the new
// end. POSIX has no lock that keeps other writers out: one that appends
// between that look and the last call still loses its bytes.
static bool WriteOtherLength(InPlaceWrite* write, const uint8_t* content, uint32_t length) {
    uint32_t within = length < write->OriginalSize ? length : write->OriginalSize;
    if (!WriteAt(write, write->From, content + write->From, within - write->From) || !SizeStillAsRead(write))
        return false;
    if (length > write->OriginalSize)
        return WriteAt(write, within, content + within, length - within);
    return SeekTo(write->Writer, length) && sys::SetEndOfFile(write->Writer);
}

// Puts back the original bytes over what the new ones reached, and the
// original end when they went past it. They cover no more of the disk than
// the file held before, so this normally succeeds where the new content
// did not fit.
static bool PutBack(InPlaceWrite* write) {
    if (write->Reached == write->From) return true;  // nothing reached the file
    uint32_t until = write->Reached < write->OriginalSize ? write->Reached : write->OriginalSize;
    bool wentPastEnd = write->Reached > write->OriginalSize;
    return WriteAt(write, write->From, write->Original + write->From, until - write->From) &&
           (!wentPastEnd || sys::SetEndOfFile(write->Writer));
}

// A content as long as the original is written from its first to its last
// changed byte, and the file's end is left alone, so that bytes another
// program appends meanwhile stay.
void WriteInPlace(InPlaceWrite* write, const uint8_t* content, uint32_t from, uint32_t length) {
    write->From = from;
    write->Reached = from;
    if (length == write->OriginalSize)
        write->Written = WriteAt(write, from, content + from, EndOfChange(write, content, from) - from);
    else
        write->Written = WriteOtherLength(write, content, length);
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
    bool touched = write->Written || write->Reached != write->From;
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
