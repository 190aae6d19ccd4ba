// A file is opened for reading and writing, read whole, and kept open: its
// new content goes back through the same handle, never through its name
// again, so it can only reach the file that was read, and nothing is ever
// created. A file whose content does not change is not written at all: its
// bytes, size, blocks and modification time stay as they were, and bytes
// another process appends meanwhile are kept.
//
// A changed file is overwritten in place from its first changed byte and
// then cut at the new length. Overwriting rather than truncating first keeps
// the original bytes on disk until the new ones are written, so that a
// failed write can put back what it overwrote; it also keeps the file's
// identity (links, owner, mode) and spares the file system freeing and
// allocating its blocks again.
#include "rewrite/files.h"

#include <string.h>

#include "app/run_state.h"
#include "console/console.h"
#include "rewrite/engine.h"

const uint32_t FileFlags = sys::FileAttributeNormal | sys::FileFlagSequentialScan;
const uint64_t Largest32 = 0xFFFFFFFFu;
const uint32_t FirstRewrittenSlots = 256;

uint64_t RoundedBlockSize(uint64_t size) { return (size + PageSize) & ~static_cast<uint64_t>(PageSize - 1); }

static bool WillRewrite() { return State.SearchText.Length != 0 && State.FileSize >= State.SearchText.Length; }

// Blocks must be addressable with 32-bit sizes, on a 32-bit system too; a
// larger file is left alone rather than handled in part.
static bool FitsIn32Bits(uint64_t size) { return RoundedBlockSize(size) <= Largest32; }

// A size past 32 bits (only a growing table or list could ask for one)
// fails as an allocation does.
uint8_t* AllocateBlock(uint64_t size) {
    void* block = nullptr;
    if (FitsIn32Bits(size))
        block = sys::GlobalAlloc(sys::GmemDiscardable, static_cast<uint32_t>(RoundedBlockSize(size)));
    if (!block) FatalExit("", MessageMemoryAllocationError);
    return static_cast<uint8_t*>(block);
}

static bool OpenInput(const char* name) {
    State.FileHandle = sys::CreateFileA(name, sys::GenericRead | sys::GenericWrite,
                                        sys::FileShareRead | sys::FileShareWrite, nullptr, sys::OpenExisting,
                                        FileFlags, nullptr);
    return State.FileHandle != sys::InvalidHandle;
}

static bool CloseFile() {
    bool closed = sys::CloseHandle(State.FileHandle) != 0;
    State.FileHandle = sys::InvalidHandle;
    return closed;
}

static bool FailLoad(const char* name, const char* message) {
    CloseFile();
    return ReportError(name, message);
}

// The open file's size; false when it cannot be told. A size whose low
// part reads as the failure value is told apart by a cleared last error.
static bool SizeOfOpenFile(uint64_t* size) {
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = sys::GetFileSize(State.FileHandle, &sizeHigh);
    if (sizeLow == sys::InvalidFileSize && sys::GetLastError() != 0) return false;
    *size = static_cast<uint64_t>(sizeHigh) << 32 | sizeLow;
    return true;
}

// A read that returns fewer bytes than measured (the file shrank in the
// meantime) fails too: the missing bytes would be written back undefined.
// The file stays open for its rewrite.
static bool LoadFile(const char* name) {
    if (!OpenInput(name)) return ReportError(name, MessageCantOpenFile);
    uint64_t size = 0;
    if (!SizeOfOpenFile(&size)) return FailLoad(name, MessageCantAccessFile);
    if (!FitsIn32Bits(size)) return FailLoad(name, MessageFileTooLarge);
    State.FileSize = static_cast<uint32_t>(size);
    State.InputBuffer = AllocateBlock(State.FileSize);
    uint32_t read = 0;
    if (!sys::ReadFile(State.FileHandle, State.InputBuffer, State.FileSize, &read, nullptr) ||
        read != State.FileSize)
        return FailLoad(name, MessageDiskReadingError);
    return true;
}

// The first byte where the new content differs from the old, or the
// shorter one's length; none differs before the first occurrence.
static uint32_t FirstChange(uint32_t from, uint32_t length) {
    const uint32_t Stride = 4096;
    uint32_t common = length < State.FileSize ? length : State.FileSize;
    const uint8_t* oldBytes = State.InputBuffer;
    const uint8_t* newBytes = State.OutputBuffer;
    while (common - from >= Stride && memcmp(oldBytes + from, newBytes + from, Stride) == 0) from += Stride;
    while (from < common && oldBytes[from] == newBytes[from]) ++from;
    return from;
}

static uint32_t IdentityHash(const FileIdentity& identity) {
    return (identity.FileIndexLow * 0x9E3779B1u) ^ (identity.FileIndexHigh * 0x85EBCA6Bu) ^
           (identity.VolumeSerialNumber * 0xC2B2AE35u);
}

static bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.VolumeSerialNumber == b.VolumeSerialNumber && a.FileIndexHigh == b.FileIndexHigh &&
           a.FileIndexLow == b.FileIndexLow;
}

// The identity's slot in the table: where it is, or the free one where it
// belongs. The table is never more than half full.
static FileIdentity* RewrittenSlot(const FileIdentity& identity) {
    uint32_t mask = State.RewrittenSlots - 1;
    uint32_t slot = IdentityHash(identity) & mask;
    while (State.RewrittenFiles[slot].Taken && !SameFile(State.RewrittenFiles[slot], identity))
        slot = (slot + 1) & mask;
    return &State.RewrittenFiles[slot];
}

// Doubles the table. A failed allocation ends the run before the file in
// hand is written, so nothing is lost.
static void GrowRewrittenFiles() {
    FileIdentity* old = State.RewrittenFiles;
    uint32_t oldSlots = State.RewrittenSlots;
    State.RewrittenSlots = oldSlots ? oldSlots * 2 : FirstRewrittenSlots;
    uint64_t bytes = static_cast<uint64_t>(State.RewrittenSlots) * sizeof(FileIdentity);
    State.RewrittenFiles = reinterpret_cast<FileIdentity*>(AllocateBlock(bytes));
    memset(State.RewrittenFiles, 0, static_cast<size_t>(bytes));
    for (uint32_t i = 0; i < oldSlots; ++i)
        if (old[i].Taken) *RewrittenSlot(old[i]) = old[i];
    if (old) sys::GlobalFree(old);
}

// Records the file as rewritten in this run; false when it already was.
static bool RememberFile(const sys::FileInformation& information) {
    FileIdentity identity = {information.VolumeSerialNumber, information.FileIndexHigh, information.FileIndexLow, 1};
    if ((State.RewrittenCount + 1) * 2 > State.RewrittenSlots) GrowRewrittenFiles();
    FileIdentity* slot = RewrittenSlot(identity);
    if (slot->Taken) return false;
    *slot = identity;
    ++State.RewrittenCount;
    return true;
}

// A file of several links may come again under another name, already
// rewritten; it is written once per run. A file of one link cannot, and is
// not recorded.
static bool FirstRewriteOfFile(const char* name) {
    sys::FileInformation information;
    if (!sys::GetFileInformationByHandle(State.FileHandle, &information))
        return ReportError(name, MessageUnableCreateFile);
    return information.NumberOfLinks <= 1 || RememberFile(information);
}

// Nobody else may touch the file while it is rewritten. The lock is taken
// on the handle that read the file: a second handle without sharing would
// conflict with that one.
static bool LockWholeFile() {
    sys::Overlapped whole = {};
    return sys::LockFileEx(State.FileHandle, sys::LockfileExclusiveLock | sys::LockfileFailImmediately, 0,
                           0xFFFFFFFFu, 0xFFFFFFFFu, &whole) != 0;
}

// Closing the file would release the lock too, but Windows may take its
// time to do so.
static void UnlockWholeFile() {
    sys::Overlapped whole = {};
    sys::UnlockFileEx(State.FileHandle, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole);
}

// An interruption while a file is written would leave it half new, half
// old: it waits until the file is whole again, then ends the run as it
// would have. The handler runs on a thread of the system's own on Windows;
// it only records the event.
static int DeferInterruption(uint32_t event) {
    if (event != sys::CtrlCEvent && event != sys::CtrlBreakEvent) return 0;
    State.Interrupted = 1;
    return 1;
}

static bool HoldInterruptions() { return sys::SetConsoleCtrlHandler(DeferInterruption, 1) != 0; }

static void ReleaseInterruptions() {
    sys::SetConsoleCtrlHandler(DeferInterruption, 0);
    if (State.Interrupted) sys::ExitProcess(sys::StatusControlCExit);
}

static bool SeekTo(uint32_t offset) {
    int32_t high = 0;
    return sys::SetFilePointer(State.FileHandle, static_cast<int32_t>(offset), &high, sys::FileBegin) == offset &&
           high == 0;
}

// Writes count bytes at offset; *reached is where the bytes that reached
// the file end. A short write is a failure.
static bool WriteAt(uint32_t offset, const uint8_t* bytes, uint32_t count, uint32_t* reached) {
    *reached = offset;
    if (!SeekTo(offset)) return false;
    uint32_t written = 0;
    bool whole = sys::WriteFile(State.FileHandle, bytes, count, &written, nullptr) && written == count;
    *reached = offset + written;
    return whole;
}

// The new bytes from the first change on, then the new end.
static bool WriteNewContent(uint32_t from, uint32_t length, uint32_t* reached) {
    return WriteAt(from, State.OutputBuffer + from, length - from, reached) && sys::SetEndOfFile(State.FileHandle);
}

// Puts back the original bytes over what the new ones reached, and the
// original end when they went past it. They cover no more of the disk than
// the file held before, so this normally succeeds where the new content
// did not fit.
static bool PutBack(uint32_t from, uint32_t reached) {
    if (reached == from) return true;  // nothing reached the file
    uint32_t until = reached < State.FileSize ? reached : State.FileSize;
    uint32_t restored = 0;
    return WriteAt(from, State.InputBuffer + from, until - from, &restored) &&
           (reached <= State.FileSize || sys::SetEndOfFile(State.FileHandle));
}

// A file that could not be put back fails the run, with the code of the
// failure that left it so.
static void ReportDamage(const char* name, uint32_t error) {
    if (State.ExitCode == 0) State.ExitCode = error != 0 ? error : 1;
    ReportError(name, MessageOriginalNotRestored);
}

// A failed close may have lost bytes written through the handle, and no
// handle is left to put the original back with: unless nothing reached the
// file, it may be damaged.
// True when the file holds its new content.
static bool WriteAndClose(const char* name, uint32_t from, uint32_t length) {
    uint32_t reached = from;
    bool written = WriteNewContent(from, length, &reached);
    bool damaged = !written && !PutBack(from, reached);
    bool touched = written || reached != from;
    uint32_t error = damaged ? sys::GetLastError() : 0;
    UnlockWholeFile();
    if (!CloseFile() && touched && !damaged) {
        damaged = true;
        error = sys::GetLastError();
    }
    if (damaged)
        ReportDamage(name, error);
    else if (!written)
        ReportError(name, MessageDiskWritingError);
    return written && !damaged;
}

// Another program that changed the file's size since it was read (a line
// appended, say) would lose what it wrote under the new content's end. The
// size is asked once the file is locked, so that on Windows nobody can
// change it between this look and the write. False when reported.
static bool SizeIsAsRead(const char* name) {
    uint64_t size = 0;
    if (!SizeOfOpenFile(&size)) return ReportError(name, MessageUnableCreateFile);
    if (size == State.FileSize) return true;
    return ReportError(name, MessageFileChangedSinceRead);
}

// Locks the file, checks it and holds interruptions; false when reported,
// with nothing written.
static bool PrepareWrite(const char* name) {
    if (!LockWholeFile()) return ReportError(name, MessageUnableCreateFile);
    if (!SizeIsAsRead(name)) {
        UnlockWholeFile();
        return false;
    }
    if (!HoldInterruptions()) {
        UnlockWholeFile();
        return ReportError(name, MessageUnableCreateFile);
    }
    return true;
}

// True when the file holds its new content.
static bool WriteChanges(const char* name, uint32_t from, uint32_t length) {
    if (!PrepareWrite(name)) return false;
    bool rewritten = WriteAndClose(name, from, length);
    ReleaseInterruptions();
    return rewritten;
}

// What the summary line tells of the files rewritten.
static void CountRewrite(uint32_t occurrences) {
    ++State.FilesRewritten;
    State.OccurrencesReplaced += occurrences;
}

// Where the first occurrence is and how long the new content will be;
// false when there is no occurrence. A replacement as long as the search
// text keeps the file's length, and the first occurrence is enough;
// *counted then stays 0. Other replacements need every occurrence counted.
static bool MeasureNewContent(uint32_t* first, uint64_t* length, uint32_t* counted) {
    uint32_t searchLength = State.SearchText.Length, replaceLength = State.ReplaceText.Length;
    *length = State.FileSize;
    *counted = 0;
    if (searchLength == replaceLength) {
        *first = FindFirstOccurrence(State.InputBuffer, State.FileSize, State.SearchText);
        return *first != State.FileSize;
    }
    *counted = CountOccurrences(State.InputBuffer, State.FileSize, State.SearchText, first);
    *length = ReplacedLength(State.FileSize, *counted, searchLength, replaceLength);
    return *counted != 0;
}

// The occurrences the summary tells of: counted already, or counted now
// from the first, since none stands before it.
static uint32_t ReplacedOccurrences(uint32_t first, uint32_t counted) {
    if (counted != 0) return counted;
    return CountOccurrences(State.InputBuffer + first, State.FileSize - first, State.SearchText);
}

// Measures first, so that a file without an occurrence needs no output
// block and a changed one a block of its exact new length. Only the output
// from the first occurrence on is made: the bytes before it do not change
// and are not written. Returns false when the new content cannot be held,
// reported.
static bool RewriteFile(const char* name) {
    uint32_t first = 0, counted = 0;
    uint64_t length = 0;
    if (!MeasureNewContent(&first, &length, &counted)) return true;
    if (!FitsIn32Bits(length)) return ReportError(name, MessageFileTooLarge);
    State.OutputCapacity = static_cast<uint32_t>(OutputRoom(State.FileSize, length));
    State.OutputBuffer = AllocateBlock(State.OutputCapacity);
    ReplaceAll(State.InputBuffer + first, State.FileSize - first, State.SearchText, State.ReplaceText,
               State.OutputBuffer + first);
    uint32_t from = FirstChange(first, static_cast<uint32_t>(length));
    if (from == length && length == State.FileSize) return true;  // the replacement gave the same bytes
    if (FirstRewriteOfFile(name) && WriteChanges(name, from, static_cast<uint32_t>(length)) && State.ShowSummary)
        CountRewrite(ReplacedOccurrences(first, counted));
    return true;
}

// Occurrences change the content unless the replacement is the search text
// itself.
static bool ReplacementChangesContent() {
    return State.ReplaceText.Length != State.SearchText.Length ||
           memcmp(State.ReplaceText.Start, State.SearchText.Start, State.SearchText.Length) != 0;
}

// A dry run counts what the rewrite would replace, and writes nothing. A
// file of several links counts once, as it would be rewritten once.
static void ShowWouldChange(const char* name) {
    uint32_t occurrences = CountOccurrences(State.InputBuffer, State.FileSize, State.SearchText);
    if (occurrences == 0 || !ReplacementChangesContent() || !FirstRewriteOfFile(name)) return;
    CountRewrite(occurrences);
    PrintNameLine(name, WouldChangeText);
    PrintCount(occurrences);
    PrintText("\r\n");
}

static void ProcessEntry() {
    State.InputBuffer = nullptr;
    State.OutputBuffer = nullptr;
    if (State.FindRecord.Attributes & sys::AttributeDirectory) return;
    if (sys::IsLink(State.FindRecord)) {
        ReportError(State.NameBuffer, MessageLinkNotFollowed);
        return;
    }
    if (LoadFile(State.NameBuffer)) {
        ++State.FilesRead;
        if (State.DryRun)
            ShowWouldChange(State.NameBuffer);
        else if (!WillRewrite() || RewriteFile(State.NameBuffer))
            PrintNameLine(State.NameBuffer, ProcessedText);
        if (State.FileHandle != sys::InvalidHandle) CloseFile();
    }
    if (State.InputBuffer) sys::GlobalFree(State.InputBuffer);
    if (State.OutputBuffer) sys::GlobalFree(State.OutputBuffer);
}

static void TakeEntryName() { CopyBounded(State.FindRecord.Name, State.NameBuffer, NameBufferSize); }

bool ProcessFiles(const char* pattern) {
    State.SearchHandle = sys::FindFirstFileA(pattern, &State.FindRecord);
    if (State.SearchHandle == sys::InvalidHandle) return false;
    do {
        TakeEntryName();
        ProcessEntry();
    } while (sys::FindNextFileA(State.SearchHandle, &State.FindRecord));
    sys::FindClose(State.SearchHandle);
    return true;
}
