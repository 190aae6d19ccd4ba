// A file is opened for reading and writing, read whole, and kept open: its
// new content goes back through a second handle of that very file, never
// through its name again, so it can only reach the file that was read, and
// nothing is ever created. A file whose content does not change is not
// written at all: its bytes, size, blocks and modification time stay as
// they were, and bytes another process appends meanwhile are kept. How a
// changed file is written is rewrite/in_place.cpp's.
#include "rewrite/files.h"

#include <string.h>

#include "app/run_state.h"
#include "console/console.h"
#include "rewrite/blocks.h"
#include "rewrite/diff.h"
#include "rewrite/engine.h"
#include "rewrite/in_place.h"

const uint32_t FileFlags = sys::FileAttributeNormal | sys::FileFlagSequentialScan;

// One file's rewrite, on the stack of the entry it belongs to.
struct FileRewrite {
    InPlaceWrite Write;
    uint8_t Writing;   // BeginInPlace was called
    FileIdentity Identity;
    uint64_t Occurrences;  // replaced by the write
};

// A standard handle that is a file: a pipe or a console cannot be matched.
static void NoteOwnOutput(RewriteRun* run, uint32_t which) {
    sys::Handle handle = sys::GetStdHandle(which);
    sys::FileInformation information;
    if (handle == sys::InvalidHandle || sys::GetFileType(handle) != sys::FileTypeDisk ||
        !sys::GetFileInformationByHandle(handle, &information))
        return;
    run->OwnOutputs[run->OwnOutputCount++] = IdentityOf(information);
}

void NoteOwnOutputs(RewriteRun* run) {
    run->OwnOutputCount = 0;
    NoteOwnOutput(run, sys::StdOutputHandle);
    NoteOwnOutput(run, sys::StdErrorHandle);
    sys::SetLastError(0);
}

// Read while the run writes to it, a file would take in the run's own lines
// as it is rewritten. Asked only when standard output or error is a file.
static bool IsOwnOutput(const RewriteRun* run) {
    sys::FileInformation information;
    if (run->OwnOutputCount == 0 || !sys::GetFileInformationByHandle(State.FileHandle, &information)) return false;
    FileIdentity identity = IdentityOf(information);
    for (uint32_t i = 0; i < run->OwnOutputCount; ++i)
        if (run->OwnOutputs[i].Volume == identity.Volume && run->OwnOutputs[i].Index == identity.Index) return true;
    return false;
}

static bool WillRewrite() { return State.SearchText.Length != 0 && State.FileSize >= State.SearchText.Length; }

static bool OpenInput(const char* name) {
    State.FileHandle = sys::CreateFileA(name, sys::GenericRead | sys::GenericWrite,
                                        sys::FileShareRead | sys::FileShareWrite, nullptr, sys::OpenExisting,
                                        FileFlags, nullptr);
    return State.FileHandle != sys::InvalidHandle;
}

// The one place where the handle that read a file is closed. Nothing was
// written through it, so its close loses nothing.
static void CloseFile() {
    if (State.FileHandle == sys::InvalidHandle) return;
    sys::CloseHandle(State.FileHandle);
    State.FileHandle = sys::InvalidHandle;
}

// One transfer moves a 32-bit count at most. A read that returns fewer
// bytes than measured (the file shrank in the meantime) fails: the missing
// bytes would be written back undefined.
static bool ReadWhole(uint8_t* bytes, size_t size) {
    const size_t Largest = 1u << 30;
    while (size != 0) {
        uint32_t part = static_cast<uint32_t>(size < Largest ? size : Largest);
        uint32_t read = 0;
        if (!sys::ReadFile(State.FileHandle, bytes, part, &read, nullptr) || read != part) return false;
        bytes += part;
        size -= part;
    }
    return true;
}

// The file stays open for its rewrite. A file that cannot be held in the
// address space is too large; past that, only memory limits the size.
static bool LoadFile(const char* name, const RewriteRun* run) {
    if (!OpenInput(name)) return ReportError(name, MessageCantOpenFile);
    if (IsOwnOutput(run)) return ReportError(name, MessageRunsOwnOutput);
    uint64_t size = 0;
    if (!SizeOfOpenFile(State.FileHandle, &size)) return ReportError(name, MessageCantAccessFile);
    if (!FitsInAddressSpace(size)) return ReportError(name, MessageFileTooLarge);
    State.FileSize = static_cast<size_t>(size);
    State.InputBuffer = AllocateBlock(State.FileSize);
    if (!ReadWhole(State.InputBuffer, State.FileSize)) return ReportError(name, MessageDiskReadingError);
    return true;
}

// A file may come again under another name (a link, a second mount),
// rewritten already; it is written once per run. False when its identity
// cannot be told, reported.
static bool TakeIdentity(const char* name, FileRewrite* rewrite) {
    sys::FileInformation information;
    if (!sys::GetFileInformationByHandle(State.FileHandle, &information))
        return ReportError(name, MessageUnableCreateFile);
    rewrite->Identity = IdentityOf(information);
    return true;
}

// What the summary line tells of the files rewritten.
static void CountRewrite(RunTotals* totals, uint64_t occurrences) {
    ++totals->FilesRewritten;
    totals->OccurrencesReplaced += occurrences;
}

// The window the new content is made in: a few MiB at most, reused from
// piece to piece, so that memory stays the file plus a constant whatever
// the replacement's length; for a small file about its size. It is taken
// before the file is opened for writing: a failed allocation ends the run
// with the file untouched.
static void AllocateWindow() {
    const size_t Window = 4u << 20;
    size_t least = 2 * ReplacerRoom(State.SearchText.Length, State.ReplaceText.Length) + State.SearchText.Length;
    State.OutputCapacity = (State.FileSize < Window ? State.FileSize : Window) + least;
    State.OutputBuffer = AllocateBlock(State.OutputCapacity);
}

// Makes the new content from the first occurrence on, one window at a time,
// and hands each to the in-place write; the bytes before the occurrence do
// not change and are not written.
static void WriteThroughWindow(FileRewrite* rewrite, size_t first) {
    Replacer replacer;
    StartReplacer(&replacer, State.InputBuffer, State.FileSize, first, State.SearchText, State.ReplaceText);
    uint64_t at = first;
    for (;;) {
        size_t made = ReplaceSome(&replacer, State.OutputBuffer, State.OutputCapacity);
        if (made == 0 || !WriteNewBytes(&rewrite->Write, at, State.OutputBuffer, made)) break;
        at += made;
    }
    rewrite->Occurrences = replacer.Count;
    FinishInPlace(&rewrite->Write, at);
}

// Occurrences change the content unless the replacement is the search text
// itself.
static bool ReplacementChangesContent() {
    return State.ReplaceText.Length != State.SearchText.Length ||
           memcmp(State.ReplaceText.Start, State.SearchText.Start, State.SearchText.Length) != 0;
}

// A file without an occurrence needs no window and is not opened for
// writing.
static void Rewrite(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    size_t first = FindFirstOccurrence(State.InputBuffer, State.FileSize, State.SearchText);
    if (first == State.FileSize || !ReplacementChangesContent()) return;
    if (!TakeIdentity(name, rewrite) || IsRecorded(run->Rewritten, rewrite->Identity)) return;
    AllocateWindow();
    rewrite->Writing = 1;
    bool sameLength = State.SearchText.Length == State.ReplaceText.Length;
    if (BeginInPlace(&rewrite->Write, State.FileHandle, name, State.InputBuffer, State.FileSize, sameLength))
        WriteThroughWindow(rewrite, first);
}

// The program's own lines name a file by its path from the directory the
// run started in; names and the directory may hold any bytes but the
// terminator, and are cut at the buffer's end.
const uint32_t ShownPathSize = DirectoryBufferSize + PathBufferSize;

static void JoinPath(const RewriteRun* run, const char* name, char* path) {
    uint32_t length = CopyBounded(run->RelativeDirectory, path, DirectoryBufferSize) - 1;
    if (length != 0 && !IsPathSeparator(path[length - 1])) path[length++] = sys::PathSeparators[0];
    CopyBounded(name, path + length, PathBufferSize);
    path[ShownPathSize - 1] = '\0';
}

static void PrintPath(const RewriteRun* run, const char* name) {
    char path[ShownPathSize];
    JoinPath(run, name, path);
    PrintName(path);
}

// A diff names a file as git does, with '/' between directories on every
// platform, so that patch finds it anywhere.
static void PrintDiffPath(const RewriteRun* run, const char* name) {
    char path[ShownPathSize];
    JoinPath(run, name, path);
    for (char* byte = path; *byte != '\0'; ++byte)
        if (*byte == '\\' && IsPathSeparator('\\')) *byte = '/';
    PrintName(path);
}

static void PrintOccurrences(const char* text, uint64_t occurrences, const char* lineEnd) {
    PrintText(text);
    PrintCount(occurrences);
    PrintText(lineEnd);
}

// As git writes a name that holds a blank: a tab after it, so that patch
// reads the name whole.
static void PrintDiffHeader(const RewriteRun* run, const char* name, const char* side) {
    PrintText(side);
    PrintDiffPath(run, name);
    bool blank = strchr(run->RelativeDirectory, ' ') || strchr(name, ' ');
    PrintText(blank ? "\t\n" : "\n");
}

// A file holding a zero byte is not shown line by line. The new content is
// made whole, its first bytes included, to be compared with the old.
static void ShowDiff(const char* name, const RewriteRun* run, uint64_t occurrences) {
    if (memchr(State.InputBuffer, 0, State.FileSize)) {
        PrintText("Binary file ");
        PrintDiffPath(run, name);
        PrintOccurrences(BinaryWouldChangeText, occurrences, "\n");
        return;
    }
    // The diff counts lines and bytes in 32 bits.
    uint64_t length = ReplacedLength(State.FileSize, occurrences, State.SearchText.Length, State.ReplaceText.Length);
    if (!FitsInAddressSpace(length) || length > UINT32_MAX || State.FileSize > UINT32_MAX) {
        ReportError(name, MessageFileTooLarge);
        return;
    }
    State.OutputCapacity = static_cast<size_t>(OutputRoom(State.FileSize, length));
    State.OutputBuffer = AllocateBlock(State.OutputCapacity);
    ReplaceAll(State.InputBuffer, State.FileSize, State.SearchText, State.ReplaceText, State.OutputBuffer);
    PrintDiffHeader(run, name, "--- a/");
    PrintDiffHeader(run, name, "+++ b/");
    PrintDiffHunks({State.InputBuffer, static_cast<uint32_t>(State.FileSize)},
                   {State.OutputBuffer, static_cast<uint32_t>(length)});
}

// A dry run or a diff counts what the rewrite would replace, and writes
// nothing. A file reached under several names counts once, as it would be
// rewritten once.
static void ShowWouldChange(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    uint64_t occurrences = CountOccurrences(State.InputBuffer, State.FileSize, State.SearchText);
    if (occurrences == 0 || !ReplacementChangesContent() || !TakeIdentity(name, rewrite) ||
        !RecordRewrittenFile(run->Rewritten, rewrite->Identity))
        return;
    CountRewrite(run->Totals, occurrences);
    if (run->Options->ShowDiff) {
        ShowDiff(name, run, occurrences);
        return;
    }
    PrintPath(run, name);
    PrintOccurrences(WouldChangeText, occurrences, "\r\n");
}

// True when the file's " Processed" line is due.
static bool HandleLoadedFile(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    ++run->Totals->FilesRead;
    if (run->Options->DryRun || run->Options->ShowDiff) {
        ShowWouldChange(name, run, rewrite);
        return false;
    }
    if (WillRewrite()) Rewrite(name, run, rewrite);
    return true;
}

// Only a file whose rewrite succeeded is recorded: another name of one
// whose write failed tries again, and reports for itself.
static void FinishRewrite(RewriteRun* run, const FileRewrite& rewrite) {
    RecordRewrittenFile(run->Rewritten, rewrite.Identity);
    CountRewrite(run->Totals, rewrite.Occurrences);
}

static void ProcessEntry(RewriteRun* run) {
    State.InputBuffer = nullptr;
    State.OutputBuffer = nullptr;
    if (State.FindRecord.Attributes & sys::AttributeDirectory) return;
    ++run->Totals->FilesMatched;
    if (sys::IsLink(State.FindRecord)) {
        ReportError(State.NameBuffer, MessageLinkNotFollowed);
        return;
    }
    FileRewrite rewrite = {};
    bool processed = LoadFile(State.NameBuffer, run) && HandleLoadedFile(State.NameBuffer, run, &rewrite);
    CloseFile();
    if (rewrite.Writing && EndInPlace(&rewrite.Write, run->Totals)) FinishRewrite(run, rewrite);
    if (processed && !run->Options->Quiet) PrintNameLine(State.NameBuffer, ProcessedText);
    if (State.InputBuffer) sys::GlobalFree(State.InputBuffer);
    if (State.OutputBuffer) sys::GlobalFree(State.OutputBuffer);
}

static void TakeEntryName() { CopyBounded(State.FindRecord.Name, State.NameBuffer, NameBufferSize); }

bool ProcessFiles(const char* pattern, RewriteRun* run) {
    State.SearchHandle = sys::FindFirstFileA(pattern, &State.FindRecord);
    if (State.SearchHandle == sys::InvalidHandle) return false;
    do {
        TakeEntryName();
        ProcessEntry(run);
    } while (sys::FindNextFileA(State.SearchHandle, &State.FindRecord));
    sys::FindClose(State.SearchHandle);
    FlushOutput();
    return true;
}
