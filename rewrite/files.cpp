// A file is opened for reading and writing, read whole, and kept open: its
// new content goes back through a second handle of that very file, never
// through its name again, so it can only reach the file that was read, and
// nothing is ever created. A file whose content does not change is not
// written at all: its bytes, size, blocks and modification time stay as
// they were, and bytes another process appends meanwhile are kept. How a
// changed file is written is rewrite/in_place.cpp's.
#include "rewrite/files.h"

#include <string.h>

#include "base/blocks.h"
#include "base/read_file.h"
#include "base/run_state.h"
#include "console/console.h"
#include "console/memory.h"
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
        if (SameFile(run->OwnOutputs[i], identity)) return true;
    return false;
}

static bool WillRewrite(const RewriteRun* run) {
    if (run->Pairs) return State.FileSize != 0;
    return State.SearchText.Length != 0 && State.FileSize >= State.SearchText.Length;
}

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

// The file stays open for its rewrite. A read that returns fewer bytes
// than measured (the file shrank in the meantime) fails: the missing bytes
// would be written back undefined. A file that cannot be held in the
// address space is too large; past that, only memory limits the size.
static bool LoadFile(const char* name, const RewriteRun* run) {
    if (!OpenInput(name)) return ReportError(name, MessageCantOpenFile);
    if (IsOwnOutput(run)) return ReportError(name, MessageRunsOwnOutput);
    uint64_t size = 0;
    if (!SizeOfOpenFile(State.FileHandle, &size)) return ReportError(name, MessageCantAccessFile);
    if (!FitsInAddressSpace(size)) return ReportError(name, MessageFileTooLarge);
    State.FileSize = static_cast<size_t>(size);
    State.InputBuffer = AllocateBlock(State.FileSize);
    if (!ReadWhole(State.FileHandle, State.InputBuffer, State.FileSize))
        return ReportError(name, MessageDiskReadingError);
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

// Occurrences change the content unless the replacement is the search text
// itself.
static bool ReplacementChangesContent() {
    return State.ReplaceText.Length != State.SearchText.Length ||
           memcmp(State.ReplaceText.Start, State.SearchText.Start, State.SearchText.Length) != 0;
}

// A file's new content, made by the plain engine or, with pairs, through
// the matcher, from its first occurrence on: the bytes before it do not
// change and are not written.
struct ContentMaker {
    Replacer Plain;
    PairReplacer ByPairs;
    const PairSet* Pairs;  // null: the plain engine
    size_t First;
};

// False when no occurrence changes the content.
static bool StartMaker(const RewriteRun* run, ContentMaker* maker) {
    maker->Pairs = run->Pairs;
    if (run->Pairs) {
        Match first;
        if (!FindNextMatch(run->Pairs->Finder, State.InputBuffer, State.FileSize, 0, &first) ||
            !PairsChangeContent(run->Pairs, State.InputBuffer, State.FileSize, first))
            return false;
        StartPairReplacer(&maker->ByPairs, run->Pairs, State.InputBuffer, State.FileSize, first,
                          run->Pairs->FileCounts);
        maker->First = first.Offset;
        return true;
    }
    maker->First = FindFirstOccurrence(State.InputBuffer, State.FileSize, State.SearchText);
    if (maker->First == State.FileSize || !ReplacementChangesContent()) return false;
    StartReplacer(&maker->Plain, State.InputBuffer, State.FileSize, maker->First, State.SearchText,
                  State.ReplaceText);
    return true;
}

static size_t MakeSome(ContentMaker* maker) {
    return maker->Pairs ? ReplacePairsSome(&maker->ByPairs, State.OutputBuffer, State.OutputCapacity)
                        : ReplaceSome(&maker->Plain, State.OutputBuffer, State.OutputCapacity);
}

// The window the new content is made in: a few MiB at most, reused from
// piece to piece, so that memory stays the file plus a constant whatever
// the replacement's length; for a small file about its size. It is taken
// before the file is opened for writing: a failed allocation ends the run
// with the file untouched.
static void AllocateWindow(const RewriteRun* run) {
    const size_t Window = 4u << 20;
    size_t least = run->Pairs ? run->Pairs->LongestReplacement + size_t{1}
                              : 2 * ReplacerRoom(State.SearchText.Length, State.ReplaceText.Length) +
                                    State.SearchText.Length;
    State.OutputCapacity = (State.FileSize < Window ? State.FileSize : Window) + least;
    State.OutputBuffer = AllocateBlock(State.OutputCapacity);
}

// Makes the new content one window at a time and hands each to the
// in-place write.
static void WriteThroughWindow(FileRewrite* rewrite, ContentMaker* maker) {
    uint64_t at = maker->First;
    for (;;) {
        size_t made = MakeSome(maker);
        if (made == 0 || !WriteNewBytes(&rewrite->Write, at, State.OutputBuffer, made)) break;
        at += made;
    }
    rewrite->Occurrences = maker->Pairs ? maker->ByPairs.Count : maker->Plain.Count;
    FinishInPlace(&rewrite->Write, at);
}

static bool KeepsLength(const RewriteRun* run) {
    return run->Pairs ? run->Pairs->SameLengths != 0 : State.SearchText.Length == State.ReplaceText.Length;
}

// A file without an occurrence needs no window and is not opened for
// writing.
static void Rewrite(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    ContentMaker maker;
    if (!StartMaker(run, &maker)) return;
    if (!TakeIdentity(name, rewrite) || IsRecorded(run->Rewritten, rewrite->Identity)) return;
    AllocateWindow(run);
    rewrite->Writing = 1;
    if (BeginInPlace(&rewrite->Write, State.FileHandle, name, State.InputBuffer, State.FileSize, KeepsLength(run)))
        WriteThroughWindow(rewrite, &maker);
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

// What replacing would do to the file in hand; with pairs, counted by pair
// into the set's FileCounts when kept.
struct ContentChange {
    uint64_t Occurrences;
    uint64_t Length;
    bool Changes;
};

static ContentChange MeasureChange(const RewriteRun* run) {
    if (run->Pairs) {
        PairsMeasure measure = MeasurePairs(run->Pairs, State.InputBuffer, State.FileSize, run->Pairs->FileCounts);
        return ContentChange{measure.Count, measure.Length, measure.Changes};
    }
    uint64_t occurrences = CountOccurrences(State.InputBuffer, State.FileSize, State.SearchText);
    uint64_t length = ReplacedLength(State.FileSize, occurrences, State.SearchText.Length, State.ReplaceText.Length);
    return ContentChange{occurrences, length, occurrences != 0 && ReplacementChangesContent()};
}

// The new content whole, length bytes, into OutputBuffer.
static void MakeWholeContent(const RewriteRun* run, size_t length) {
    if (!run->Pairs) {
        ReplaceAll(State.InputBuffer, State.FileSize, State.SearchText, State.ReplaceText, State.OutputBuffer);
        return;
    }
    Match first;
    FindNextMatch(run->Pairs->Finder, State.InputBuffer, State.FileSize, 0, &first);
    memcpy(State.OutputBuffer, State.InputBuffer, first.Offset);
    PairReplacer replacer;
    StartPairReplacer(&replacer, run->Pairs, State.InputBuffer, State.FileSize, first, nullptr);
    ReplacePairsSome(&replacer, State.OutputBuffer + first.Offset, length - first.Offset);
}

// A file holding a zero byte is not shown line by line. The new content is
// made whole, its first bytes included, to be compared with the old.
static void ShowDiff(const char* name, const RewriteRun* run, const ContentChange& change) {
    if (memchr(State.InputBuffer, 0, State.FileSize)) {
        PrintText("Binary file ");
        PrintDiffPath(run, name);
        PrintOccurrences(BinaryWouldChangeText, change.Occurrences, "\n");
        return;
    }
    // The diff counts lines and bytes in 32 bits.
    if (!FitsInAddressSpace(change.Length) || change.Length > UINT32_MAX || State.FileSize > UINT32_MAX) {
        ReportError(name, MessageFileTooLarge);
        return;
    }
    State.OutputCapacity = static_cast<size_t>(OutputRoom(State.FileSize, change.Length));
    State.OutputBuffer = AllocateBlock(State.OutputCapacity);
    MakeWholeContent(run, static_cast<size_t>(change.Length));
    PrintDiffHeader(run, name, "--- a/");
    PrintDiffHeader(run, name, "+++ b/");
    PrintDiffHunks({State.InputBuffer, static_cast<uint32_t>(State.FileSize)},
                   {State.OutputBuffer, static_cast<uint32_t>(change.Length)});
}

// A dry run or a diff counts what the rewrite would replace, and writes
// nothing. A file reached under several names counts once, as it would be
// rewritten once.
static void ShowWouldChange(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    ContentChange change = MeasureChange(run);
    if (change.Occurrences == 0) return;
    bool counted = change.Changes && TakeIdentity(name, rewrite) &&
                   RecordRewrittenFile(run->Rewritten, rewrite->Identity);
    SettlePairCounts(run->Pairs, counted);
    if (!counted) return;
    CountRewrite(run->Totals, change.Occurrences);
    if (run->Options->ShowDiff) {
        ShowDiff(name, run, change);
        return;
    }
    PrintPath(run, name);
    PrintOccurrences(WouldChangeText, change.Occurrences, "\r\n");
}

// True when the file's " Processed" line is due.
static bool HandleLoadedFile(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    ++run->Totals->FilesRead;
    if (run->Options->DryRun || run->Options->ShowDiff) {
        ShowWouldChange(name, run, rewrite);
        return false;
    }
    if (WillRewrite(run)) Rewrite(name, run, rewrite);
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
    if (rewrite.Writing) {
        bool written = EndInPlace(&rewrite.Write, run->Totals);
        if (written) FinishRewrite(run, rewrite);
        SettlePairCounts(run->Pairs, written);
    }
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
