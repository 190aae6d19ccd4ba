// A changed file is overwritten in place from its first changed byte and
// then cut at the new length. Overwriting rather than truncating first keeps
// the original bytes on disk until the new ones are written, so that a
// failed write can put back what it overwrote; it also keeps the file's
// identity (links, owner, mode) and spares the file system freeing and
// allocating its blocks again.
#include "rewrite/in_place.h"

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
// size is asked once the file is locked, so that on Windows nobody can
// change it between this look and the write. False when reported.
static bool SizeIsAsRead(const InPlaceWrite* write) {
    uint64_t size = 0;
    if (!SizeOfOpenFile(write->File, &size)) return ReportError(write->Name, MessageUnableCreateFile);
    if (size == write->OriginalSize) return true;
    return ReportError(write->Name, MessageFileChangedSinceRead);
}

bool BeginInPlace(InPlaceWrite* write, sys::Handle file, const char* name, const uint8_t* original, uint32_t size) {
    *write = {};
    write->File = file;
    write->Name = name;
    write->Original = original;
    write->OriginalSize = size;
    if (!LockWholeFile(file)) return ReportError(name, MessageUnableCreateFile);
    if (!SizeIsAsRead(write)) {
        UnlockWholeFile(file);
        return false;
    }
    if (!HoldInterruptions()) {
        UnlockWholeFile(file);
        return ReportError(name, MessageUnableCreateFile);
    }
    write->Begun = 1;
    return true;
}

static bool SeekTo(sys::Handle file, uint32_t offset) {
    int32_t high = 0;
    return sys::SetFilePointer(file, static_cast<int32_t>(offset), &high, sys::FileBegin) == offset && high == 0;
}

// Writes count bytes at offset; *reached is where the bytes that reached
// the file end. A short write is a failure.
static bool WriteAt(sys::Handle file, uint32_t offset, const uint8_t* bytes, uint32_t count, uint32_t* reached) {
    *reached = offset;
    if (!SeekTo(file, offset)) return false;
    uint32_t written = 0;
    bool whole = sys::WriteFile(file, bytes, count, &written, nullptr) && written == count;
    *reached = offset + written;
    return whole;
}

// Puts back the original bytes over what the new ones reached, and the
// original end when they went past it. They cover no more of the disk than
// the file held before, so this normally succeeds where the new content
// did not fit.
static bool PutBack(InPlaceWrite* write) {
    if (write->Reached == write->From) return true;  // nothing reached the file
    uint32_t until = write->Reached < write->OriginalSize ? write->Reached : write->OriginalSize;
    uint32_t restored = 0;
    return WriteAt(write->File, write->From, write->Original + write->From, until - write->From, &restored) &&
           (write->Reached <= write->OriginalSize || sys::SetEndOfFile(write->File));
}

void WriteInPlace(InPlaceWrite* write, const uint8_t* content, uint32_t from, uint32_t length) {
    write->From = from;
    write->Written = WriteAt(write->File, from, content + from, length - from, &write->Reached) &&
                     sys::SetEndOfFile(write->File);
    if (!write->Written && !PutBack(write)) {
        write->Damaged = 1;
        write->Error = sys::GetLastError();
    }
    UnlockWholeFile(write->File);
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
    } else if (!write->Written) {
        ReportError(write->Name, MessageDiskWritingError);
    }
}

bool EndInPlace(InPlaceWrite* write, bool closed, RunTotals* totals) {
    JudgeClose(write, closed);
    ReportOutcome(write, totals);
    ReleaseInterruptions();
    return write->Written && !write->Damaged;
}
